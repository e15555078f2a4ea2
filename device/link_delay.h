#pragma once

// How long the link to the unit takes, learnt from the exchanges made on it.
//
// On the cable every byte takes its line time at 19200 baud 8N1 (kByteTime).
// A link that delivers a line at once (a unit with its own USB interface, an
// adapter that buffers) is faster, and a timing that assumed the cable would
// set the unit early by about the command's line time. Each exchange gives a
// round trip: from the start of the command's send until the reply's last
// byte was seen, and whether the reply came in byte by byte.
//
// The one-way delay of a command is bounded from both sides. From above: no
// command takes longer than the quickest exchange's round trip less what its
// other bytes take at least (scaled up, for a command longer than that
// exchange). From below: on a link whose replies come in byte by byte, the
// bytes take at least their line time at the quickest rate seen; on any other
// link nothing is assumed. The delay used is the middle of the bounds, and
// half their width is its uncertainty. A round trip slowed by load or a late
// reply changes nothing: the quickest exchange decides.

#include "byte_channel.h"
#include "wait_clock.h"

#include <chrono>
#include <optional>

// What the cable adds to the line time, from the start of a send until the
// unit has the last byte, before any exchange has told the link's own. Found
// with `bench_clock` ("link addition"): the arrival of the line feed in the
// paced simulated unit's wire log, less the start of the send of a set-clock
// command through CSerialLink on the unit's pseudo-terminal, less the 23
// bytes' line time. Over seven runs of 100 sends on a busy two-core machine
// the median was 0.03 to 0.14 ms; 0.1 ms taken.
constexpr std::chrono::nanoseconds kLinkAddition{100'000};

class CLinkDelay {
public:
    // Counts an exchange of `commandBytes` sent and `replyBytes` received,
    // `roundTrip` from the start of the send until the reply was complete;
    // `trickled`: part of the reply was seen before the rest.
    void AddExchange(int commandBytes, int replyBytes, std::chrono::nanoseconds roundTrip, bool trickled);

    // States the set-clock command's delay by hand, for a link whose timing
    // the exchanges cannot tell (other commands scale with their length);
    // nullopt returns to what the exchanges tell.
    void SetManualDelay(std::optional<std::chrono::nanoseconds> setClockDelay);
    std::optional<std::chrono::nanoseconds> ManualDelay() const { return m_manual; }

    // From the start of the send of a command of `bytes` until the unit has
    // its line feed: the middle of the bounds. Before any exchange: the
    // cable's line time.
    std::chrono::nanoseconds CommandDelay(int bytes) const;

    // At least this long `bytes` take on the link in either direction, so
    // that bounds drawn with it hold. Before any exchange: the cable's line
    // time.
    std::chrono::nanoseconds LeastTransit(int bytes) const;

    // How far CommandDelay(bytes) may be off: half the width of its bounds,
    // and at least kDelayFloor for the thread's wake-up.
    std::chrono::nanoseconds Uncertainty(int bytes) const;

    static constexpr std::chrono::nanoseconds kDelayFloor{500'000};

private:
    struct Exchange {
        int bytes = 0;
        std::chrono::nanoseconds roundTrip{0};
    };
    std::chrono::nanoseconds LineLeast(int bytes) const;
    std::chrono::nanoseconds MostTransit(int bytes) const;

    std::optional<double> m_rate;                  // least round trip over line time, at most 1
    std::optional<Exchange> m_quickest;            // the least round trip per byte
    std::optional<std::chrono::nanoseconds> m_manual;
    bool m_trickles = false;  // replies came in byte by byte: the link runs at a line rate
};

// A channel that times every exchange made through it into a CLinkDelay: a
// send starts one, and the first read that takes a complete reply (ending in
// a line feed, of an acknowledgement's or a timestamp's length) ends it; a
// count of waiting bytes that grew between two looks tells a reply that came
// in byte by byte. Replies that miss the reply limit are not counted.
class CLinkTimingChannel final : public CByteChannel {
public:
    CLinkTimingChannel(CByteChannel& inner, CLinkDelay& delay, CWaitClock& clock)
        : m_inner(inner), m_delay(delay), m_clock(clock)
    {
    }

    bool IsOpen() const override { return m_inner.IsOpen(); }
    int Send(const void* data, int length) override;
    int BytesWaiting() override;
    int Read(void* buffer, int limit) override;
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override { return m_inner.WaitReadable(timeout); }
    // Dropped bytes are no reply: passed on untimed, so that a channel below
    // records them as dropped.
    std::string Discard() override { return m_inner.Discard(); }
    int ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped) override;

private:
    // Ends the exchange in progress with the `n` bytes just read into `buffer`.
    void Took(const void* buffer, int n);

    CByteChannel& m_inner;
    CLinkDelay& m_delay;
    CWaitClock& m_clock;
    std::optional<CWaitClock::Clock::time_point> m_sentAt;
    int m_sentBytes = 0;
    int m_seenWaiting = 0;  // the last count of waiting bytes seen in this exchange
    bool m_trickled = false;
};
