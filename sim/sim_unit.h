#pragma once

#include "device_protocol.h"
#include "sim_link.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A fault the simulated unit applies to matching commands.
struct CSimFault {
    enum class Kind {
        NoReply,      // the command is taken but not answered
        Delay,        // the reply starts `delay` later
        Extra,        // `extra` is sent right after the reply
        Split,        // the reply is sent as two parts, `delay` apart, cut at `splitAt`
        NonDigit,     // timestamp replies carry 'x' in every digit position
        InvalidDate,  // timestamp replies report 31.02.2005 (time as usual)
        HangUp,       // the device vanishes instead of answering (the pty is closed)
        CrLf,         // replies end with a carriage return and a line feed
        LfCr,         // replies end with a line feed and a carriage return
        Replace,      // `extra` is sent instead of the reply
        Banner        // `extra` is sent `delay` after each open of the device by
                      // a client, as a unit that restarts when the port is
                      // opened greets (match and fromCommand do not apply)
    };
    Kind kind = Kind::NoReply;
    // Applies to commands whose text starts with this ("" = every command)...
    std::string match;
    // ...counted from this many received commands on (0 = from the first one).
    int fromCommand = 0;
    std::chrono::milliseconds delay{0};
    std::string extra;
    int splitAt = 1;
};

// One entry of the wire log: what the unit received (a complete line, with its
// line feed) or sent (a whole reply, including fault bytes).
struct CSimWireEvent {
    enum class Dir { Received, Sent };
    Dir dir = Dir::Received;
    std::chrono::steady_clock::time_point at;  // arrival of the last byte / start of sending
    std::string bytes;
};

// The timer unit, simulated on a pseudo-terminal pair.
//
// Start() opens the pair (both ends raw) and answers on a thread of its own
// until Stop() or destruction: "R\n" -> "0\n"; set clock -> "1\n" and the
// clock runs on from that value; set start n -> "1\n"; get start n -> slot n
// and "\n"; get clock -> the clock and "\n". Lines that are no valid command
// get no reply; a carriage return also ends a line, and empty lines are
// ignored. Set clock takes only valid dates and times; set start stores the
// digits as given. Clients open DevicePath() like any serial port. Paced mode
// holds both directions to 19200 baud 8N1 line time, as on the real cable: a
// command is handled when the line time of its last byte has passed, and each
// reply byte arrives one byte time after the one before.
//
// Clients may lock their own open (flock, TIOCEXCL). A pty keeps the TIOCEXCL
// flag after the client closes, so a client that sets it must clear it
// (TIOCNXCL) before closing, or nobody but root can open the device again.
//
// A client that writes faster than the unit answers, or never reads the
// replies, meets the limits below: the unit then takes no more input until the
// client reads, so the client's writes block (or fail with EAGAIN) as on a
// device with full buffers. Nothing received is lost.
//
// All methods are thread-safe.
class CSimUnit {
public:
    // A line longer than any command is cut here; it can no longer be valid.
    static constexpr std::size_t kMaxLineLength = 256;
    // Received bytes not yet handled (a partial line and complete lines
    // waiting for their line time); no more input is taken beyond this.
    static constexpr std::size_t kMaxInputBacklog = 1024;
    // Reply bytes the client has not read; no line is handled and no input
    // taken while this many wait, so it is exceeded by one reply at most.
    static constexpr std::size_t kMaxOutputBytes = 4096;
    // The oldest wire-log entries are dropped beyond this (a long-running unit).
    static constexpr std::size_t kMaxLogEvents = 100000;

    struct Options {
        bool paced = false;
        // Called on the unit's thread for every wire-log entry as it is made,
        // in order, with no lock held; it must not call Stop() on this unit.
        std::function<void(const CSimWireEvent&)> onWireEvent;
        // The clock starts this far ahead of the computer's local time
        // (behind when negative), to the nanosecond.
        std::chrono::nanoseconds clockOffset{0};
        // The clock runs this many parts per million fast (slow when negative).
        double driftPpm = 0;
        // Each reply starts a random time from 0 to this later (uniform), as
        // behind a link that buffers unevenly.
        std::chrono::nanoseconds replyJitter{0};
        // How the link hands bytes on (sim_link.h): when the computer's
        // bytes start on their way, and when the reply's can be read. The
        // line time itself is `paced`'s.
        CSimLink link{CSimLink::Kind::Pty};
    };

    // The kinds of link a unit is met on: the cable at line rate on the
    // pseudo-terminal as it is (Paced), a link that delivers a line at once
    // (Fast), the cable with replies that come up to 5 ms late at random
    // (Jitter); a built-in UART with its receive FIFO (Uart); a USB-serial
    // adapter whose latency timer holds replies back 16, 4 or 1 ms
    // (Adapter16, Adapter4, Adapter1: random phases); a unit with its own USB
    // interface (OwnUsb: whole lines at the USB frames).
    enum class LinkKind { Paced, Fast, Jitter, Uart, Adapter16, Adapter4, Adapter1, OwnUsb };
    // Every kind, and each one's name for `tiklo-unit --link-kind`.
    static const std::vector<LinkKind>& LinkKinds();
    static const char* LinkKindName(LinkKind kind);
    static constexpr std::chrono::milliseconds kJitterLinkSpread{5};
    // Options for a unit on a link of `kind`, the rest as given.
    static Options OnLink(LinkKind kind, Options options);
    static Options OnLink(LinkKind kind);

    CSimUnit();
    explicit CSimUnit(Options options);
    ~CSimUnit();
    CSimUnit(const CSimUnit&) = delete;
    CSimUnit& operator=(const CSimUnit&) = delete;

    // Creates the pty and starts answering; false when no pty could be made.
    // True at once when already running.
    bool Start();
    // Stops answering and closes the pty (clients see the device vanish).
    void Stop();

    // The slave side, e.g. /dev/pts/7; empty when not started.
    std::string DevicePath() const;

    void AddFault(const CSimFault& fault);
    void ClearFaults();

    // Slots start at 01.01.2027 with hours 06..12; the clock starts at the
    // computer's local time (plus Options::clockOffset) when the unit is made
    // and runs on from any value set (it must be a valid date and time). A
    // set-clock command starts the given second when its line feed arrives; a
    // get-clock reply reports the second current then, both exactly (in paced
    // mode by the line time of the bytes, not by when the unit's thread woke).
    DeviceTimestamp Slot(int slot) const;
    void SetSlot(int slot, const DeviceTimestamp& ts);
    DeviceTimestamp Clock() const;
    void SetClock(const DeviceTimestamp& ts);
    // Moves the clock on by `by` (back when negative), to the nanosecond, as
    // if it had run that much faster.
    void ShiftClock(std::chrono::nanoseconds by);
    // The unit's clock minus the computer's local time, now, to the
    // nanosecond (within the few microseconds it takes to read both).
    std::chrono::nanoseconds ClockOffset() const;

    // The unit's line handling without the pty, for driving it in-process
    // (fuzzing): only while not started; both do nothing while it runs.
    // Offer takes `bytes` as if they had been written to the device now,
    // handles every line that is due and returns how many bytes it took:
    // fewer than offered while the limits above are reached, none once the
    // unit has hung up. TakeOutput removes and returns the reply bytes due by
    // now, as a client reading the device gets them.
    std::size_t Offer(std::string_view bytes);
    std::string TakeOutput();

    // What the unit holds at this moment, to compare with the limits above.
    struct Backlog {
        std::size_t inputBytes = 0;    // received, not yet handled
        std::size_t pendingLines = 0;  // complete lines among them
        std::size_t outputBytes = 0;   // replies not yet read by the client
        std::size_t logEvents = 0;
    };
    Backlog CurrentBacklog() const;

    std::vector<CSimWireEvent> WireLog() const;
    void ClearWireLog();
    // Commands received so far (including those not answered).
    int CommandCount() const;
    // True once a HangUp fault has closed the device.
    bool HungUp() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Renders a wire log as a reviewable text: one line per event, "> " for bytes
// the unit received, "< " for bytes it sent, with \n and other control bytes
// escaped. Times are left out so that the text compares across runs.
std::string FormatWireLog(const std::vector<CSimWireEvent>& log);

// `ts` moved on by `seconds` (may be negative) in the proleptic Gregorian
// calendar, without time zones. `ts` should be a valid date and time; an
// out-of-range day or time field carries over into the next field.
DeviceTimestamp AdvanceTimestamp(const DeviceTimestamp& ts, std::int64_t seconds);
