#pragma once

// How long the link to the unit takes, learnt from the exchanges made on it.
//
// On the cable every byte takes its line time at 19200 baud 8N1 (kByteTime).
// A link that delivers a line at once (a unit with its own USB interface, an
// adapter that buffers) is faster, and a timing that assumed the cable would
// set the unit early by about the command's line time. Each exchange gives a
// round trip: from the start of the command's send until the reply's last
// byte was seen. The link's rate is the smallest ratio of round trip to the
// bytes' line time seen, at most 1: time beyond the line time is latency or a
// late reply, which does not grow with the bytes. A round trip slowed by
// load or a late reply cannot make the rate smaller, so one outlier changes
// nothing.

#include "byte_channel.h"
#include "wait_clock.h"

#include <chrono>
#include <optional>

constexpr int kSetClockLength = 23;  // "SA dd.mm.yyyy hh:mm:ss\n"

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
    // `roundTrip` from the start of the send until the reply was complete.
    void AddExchange(int commandBytes, int replyBytes, std::chrono::nanoseconds roundTrip);

    // States the set-clock command's delay by hand, for a link whose timing
    // the exchanges cannot tell (other commands scale with their length);
    // nullopt returns to what the exchanges tell.
    void SetManualDelay(std::optional<std::chrono::nanoseconds> setClockDelay);

    // From the start of the send of a command of `bytes` until the unit has
    // its line feed. Before any exchange: the cable's line time.
    std::chrono::nanoseconds CommandDelay(int bytes) const;

    // At least this long `bytes` take on the link in either direction, so
    // that bounds drawn with it hold: the line time on a link that runs at
    // line rate, nothing on a faster one (its round trips are short anyway).
    std::chrono::nanoseconds LeastTransit(int bytes) const;

    // How far CommandDelay may be off: half the fixed part of the quickest
    // round trip (the link's latency, of which the command's share is not
    // known), and at least kDelayFloor for the thread's wake-up.
    std::chrono::nanoseconds Uncertainty() const;

    // The rate relative to line rate (1: the cable; near 0: at once); 1 before
    // any exchange.
    double Rate() const { return m_rate.value_or(1.0); }
    int Exchanges() const { return m_exchanges; }
    bool Manual() const { return m_manual.has_value(); }

    static constexpr std::chrono::nanoseconds kDelayFloor{500'000};

private:
    std::optional<double> m_rate;
    std::optional<std::chrono::nanoseconds> m_fixed;  // least round trip beyond the rate's line time
    std::optional<std::chrono::nanoseconds> m_manual;
    int m_exchanges = 0;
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

private:
    CByteChannel& m_inner;
    CLinkDelay& m_delay;
    CWaitClock& m_clock;
    std::optional<CWaitClock::Clock::time_point> m_sentAt;
    int m_sentBytes = 0;
};
