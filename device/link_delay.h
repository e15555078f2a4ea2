#pragma once

// How long the link to the unit takes, learnt from the exchanges made on it.
//
// Users meet the unit on three kinds of link, and each carries a command
// differently:
//
//   - a line: a UART on the way, built into the computer or in a USB-serial
//     adapter. Every byte takes its line time at 19200 baud 8N1 (kByteTime)
//     to reach the unit; an adapter sends the computer's bytes at the next
//     USB frame (at most kTxLatencyMost later). Its replies may be handed
//     over late: a UART's receive FIFO waits for a trigger level or a pause
//     of four byte times, an adapter's latency timer holds them up to 16 ms
//     and hands them over in one piece. None of that delays a command.
//   - direct: no UART at all (a unit with its own USB interface, a
//     pseudo-terminal): a line arrives in one piece, well within its line
//     time.
//   - stated: the set-clock command's delay given by hand (`--delay`).
//
// Each exchange gives a round trip: from the start of the command's send
// until the reply's last byte was seen. The quickest round trip decides the
// kind: no line carries both directions faster than their line time, so a
// quicker one proves a direct link. A late or held-back reply changes
// nothing of what a line's command takes.
//
// The one-way delay of a command is bounded from both sides:
//   - a line: at least its bytes' line time (at the slowest baud error a
//     UART may have), at most that plus kTxLatencyMost (a quick round trip
//     does not narrow it: an adapter's frame falls differently each send);
//   - direct: at least nothing, at most a USB frame (kTxLatencyMost); where
//     every round trip stayed below kNoFramesBelow (a pseudo-terminal), at
//     most the slowest of them.
// The delay used is the middle of the bounds (Window()); half their width is
// its uncertainty.
//
// The unit reads its clock for a get-clock reply somewhere between the
// command's line feed and the start of its reply. The quickest exchange
// bounds that answer time (AnswerMost): its round trip less both directions'
// least transit. The unit's answer time is its own and steady; how late the
// link then hands the reply over varies, and is left out of it.

#include "byte_channel.h"
#include "wait_clock.h"

#include <chrono>
#include <functional>
#include <optional>

// An adapter sends the computer's bytes at the next 1-ms USB frame at the
// latest; a quarter of a millisecond more for the host controller's and the
// adapter's own handling of the transfer.
constexpr std::chrono::nanoseconds kTxLatencyMost{1'250'000};

enum class LinkKind {
    Unknown,  // no exchange seen yet: timed as a line
    Line,     // a UART on the way: the cable, a built-in port, a USB-serial adapter
    Direct,   // no UART: a unit with its own USB interface, a pseudo-terminal
    Stated    // the set-clock command's delay was given by hand
};

// The kind's name as `--trace` and `sync --json` give it ("line", "direct",
// "stated"; "unknown" before any exchange).
const char* LinkKindName(LinkKind kind);

// From the start of a send until the unit has the command's line feed, it
// took at least `least` and at most `most`; `aim` is the middle.
struct DelayWindow {
    std::chrono::nanoseconds least{0};
    std::chrono::nanoseconds most{0};
    std::chrono::nanoseconds Aim() const { return least + (most - least) / 2; }
    std::chrono::nanoseconds HalfWidth() const { return (most - least) / 2; }
};

class CLinkDelay {
public:
    // Counts an exchange of `commandBytes` sent and `replyBytes` received,
    // `roundTrip` from the start of the send until the reply was complete.
    void AddExchange(int commandBytes, int replyBytes, std::chrono::nanoseconds roundTrip);

    // States the set-clock command's delay by hand, for a link whose timing
    // the exchanges cannot tell (other commands scale with their length);
    // nullopt returns to what the exchanges tell.
    void SetManualDelay(std::optional<std::chrono::nanoseconds> setClockDelay);
    std::optional<std::chrono::nanoseconds> ManualDelay() const { return m_manual; }

    LinkKind Kind() const;

    // Where the delay of a command of `bytes` lies (see above). A stated
    // delay is a window of its own width zero.
    DelayWindow Window(int bytes) const;
    // The same as the exchanges tell it, whatever delay was stated: what
    // bounds drawn from the replies (a reading of the clock) must use.
    DelayWindow MeasuredWindow(int bytes) const;

    // The middle of Window(bytes).
    std::chrono::nanoseconds CommandDelay(int bytes) const { return Window(bytes).Aim(); }

    // At least this long `bytes` take on the link in either direction, so
    // that bounds drawn with it hold. Before any exchange: the line's.
    std::chrono::nanoseconds LeastTransit(int bytes) const;

    // Window(bytes) as a send is aimed with: widened around its aim to at
    // least kDelayFloor either side, for the moments between a reading of
    // the clock and the system call. Its half width is how far
    // CommandDelay(bytes) may be off.
    DelayWindow AimWindow(int bytes) const;

    // The most the unit takes from a command's line feed until its reply
    // starts (see above); nullopt before any exchange.
    std::optional<std::chrono::nanoseconds> AnswerMost() const;

    // True once the replies of a line show the hold-back of an adapter's
    // latency timer: kHeldBackReplies of them came kHeldBackLeast or more
    // past their line time (a receive FIFO adds about 2 ms, a 4-ms timer at
    // most 5 ms with the USB frame; a 16-ms one up to 17 ms).
    bool HeldBack() const;

    static constexpr std::chrono::nanoseconds kDelayFloor{200'000};
    // The slowest baud rate a UART may run at and still be read: 2 % slow.
    static constexpr double kLineRateLeast = 0.98;
    // A quickest round trip below this share of both directions' line time
    // proves a direct link.
    static constexpr double kDirectBelow = 0.9;
    static constexpr std::chrono::nanoseconds kNoFramesBelow{250'000};
    static constexpr std::chrono::nanoseconds kHeldBackLeast{6'000'000};
    static constexpr int kHeldBackReplies = 2;

private:
    std::optional<double> m_rate;        // least round trip over both directions' line time
    std::optional<std::chrono::nanoseconds> m_leastExcess;  // least round trip less line time
    int m_heldReplies = 0;  // replies kHeldBackLeast or more past their line time
    std::optional<std::chrono::nanoseconds> m_leastRoundTrip;
    std::optional<std::chrono::nanoseconds> m_mostRoundTrip;
    int m_exchanges = 0;
    std::optional<std::chrono::nanoseconds> m_manual;
};

// A channel that times every exchange made through it into a CLinkDelay: a
// send starts one, and the first read that takes a complete reply (ending in
// a line feed, of an acknowledgement's or a timestamp's length) ends it.
// Replies that miss the reply limit are not counted.
class CLinkTimingChannel final : public CByteChannel {
public:
    CLinkTimingChannel(CByteChannel& inner, CLinkDelay& delay, CWaitClock& clock)
        : m_inner(inner), m_delay(delay), m_clock(clock)
    {
    }

    bool IsOpen() const override { return m_inner.IsOpen(); }
    int Send(const void* data, int length) override;
    int BytesWaiting() override { return m_inner.BytesWaiting(); }
    int Read(void* buffer, int limit) override;
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override { return m_inner.WaitReadable(timeout); }
    // Dropped bytes are no reply: passed on untimed, so that a channel below
    // records them as dropped.
    std::string Discard() override { return m_inner.Discard(); }
    int ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped) override;

    // Called after an exchange whenever what the link is timed as changed:
    // its kind, or that its replies are held back (CLinkDelay::HeldBack).
    void OnKindChanged(std::function<void(LinkKind kind, bool heldBack)> changed) { m_changed = std::move(changed); }

private:
    // Ends the exchange in progress with the `n` bytes just read into `buffer`.
    void Took(const void* buffer, int n);

    CByteChannel& m_inner;
    CLinkDelay& m_delay;
    CWaitClock& m_clock;
    std::optional<CWaitClock::Clock::time_point> m_sentAt;
    int m_sentBytes = 0;
    std::function<void(LinkKind, bool)> m_changed;
    LinkKind m_toldKind = LinkKind::Unknown;
    bool m_toldHeldBack = false;
};
