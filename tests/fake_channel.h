#pragma once

// In-process stand-ins for the serial link and the clock, so that the reply
// rules can be run on fake time: nothing here ever sleeps for real.

#include "byte_channel.h"
#include "wait_clock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Time moves only through SleepFor (and CFakeChannel::WaitReadable). A caller
// that spins on Now() without ever sleeping would hang a test; after
// kSpinGuard readings each further reading moves the clock on by 1 ms so that
// such a loop ends, and the counters show it. The computer's local time moves
// with the monotonic time from `localAtStart`, which a test may set to any
// sub-second phase before the clock is used.
class CFakeClock final : public CWaitClock {
public:
    static constexpr int kSpinGuard = 10000;

    Clock::time_point Now() override
    {
        if (++nowCalls > kSpinGuard)
            now += 1ms;
        return now;
    }
    void SleepFor(Clock::duration d) override
    {
        ++sleepCalls;
        if (d <= Clock::duration::zero())
            return;
        now += d;
        if (oversleeps > 0) {
            --oversleeps;
            now += oversleep;
        }
    }
    LocalTime LocalAt(Clock::time_point t) override
    {
        return localAtStart + (t - start) + (t >= localStepAt ? localStep : Clock::duration::zero());
    }

    // Time passed since construction.
    Clock::duration Elapsed() const { return now - start; }

    const Clock::time_point start = Clock::time_point{} + 1000h;
    Clock::time_point now = start;
    LocalTime localAtStart = LocalTime{std::chrono::local_days{std::chrono::year{2027} / 3 / 7}} + 6h + 30min;
    // From `localStepAt` on, the computer's clock reads `localStep` more (it was set).
    Clock::time_point localStepAt = Clock::time_point::max();
    Clock::duration localStep{0};
    // The next `oversleeps` sleeps last `oversleep` longer: a process that wakes late.
    Clock::duration oversleep{0};
    int oversleeps = 0;
    int nowCalls = 0;
    int sleepCalls = 0;
};

// A byte channel whose input is a script of arrivals on a CFakeClock.
class CFakeChannel final : public CByteChannel {
public:
    explicit CFakeChannel(CFakeClock& clock) : m_clock(clock) {}

    // `bytes` arrive `after` the start of the fake clock.
    void ArriveAt(std::chrono::nanoseconds after, std::string bytes)
    {
        m_arrivals.push_back({m_clock.start + after, std::move(bytes)});
    }
    // `bytes` arrive `after` the next Send (a unit's reply to the command).
    void ReplyAfterSend(std::chrono::nanoseconds after, std::string bytes)
    {
        m_replies.push_back({after, std::move(bytes)});
    }
    // `bytes` arrive at the moment the next Read starts: after any count seen
    // by the waiting, before the bytes are taken.
    void ArriveOnRead(std::string bytes) { m_onRead += bytes; }

    // The device vanishes `after` the start of the fake clock, also in the
    // middle of a WaitReadable, which then returns Gone at that moment.
    void HangUpAt(std::chrono::nanoseconds after) { m_hangUpAt = m_clock.start + after; }

    bool open = true;   // IsOpen(); Send does nothing when false
    bool gone = false;  // the device vanished: no input, WaitReadable says Gone

    std::string sent;   // every byte sent, in order
    std::vector<CWaitClock::Clock::time_point> sendTimes;  // of each Send
    // Called after each Send with its bytes, e.g. by a fake unit that schedules
    // its reply with ArriveAt.
    std::function<void(const std::string&)> onSend;
    // Each Send returns this long after it began, and its bytes leave only
    // then: a write the computer held back.
    std::chrono::nanoseconds sendTakes{0};
    int sendCalls = 0;
    int waitingCalls = 0;
    int readCalls = 0;
    int waitCalls = 0;

    bool IsOpen() const override { return open; }

    int Send(const void* data, int length) override
    {
        ++sendCalls;
        if (!open || length <= 0)
            return 0;
        const std::string bytes(static_cast<const char*>(data), static_cast<size_t>(length));
        m_clock.now += sendTakes;
        sent += bytes;
        sendTimes.push_back(m_clock.now);
        for (const Arrival& r : m_replies)
            m_arrivals.push_back({m_clock.now + r.after, r.bytes});
        m_replies.clear();
        if (onSend)
            onSend(bytes);
        return length;
    }

    int BytesWaiting() override
    {
        ++waitingCalls;
        Deliver();
        return Available() ? static_cast<int>(m_queue.size()) : 0;
    }

    int Read(void* buffer, int limit) override
    {
        ++readCalls;
        Deliver();
        m_queue += m_onRead;
        m_onRead.clear();
        if (!Available() || limit <= 0)
            return 0;
        const size_t n = std::min(m_queue.size(), static_cast<size_t>(limit));
        std::copy_n(m_queue.data(), n, static_cast<char*>(buffer));
        m_queue.erase(0, n);
        return static_cast<int>(n);
    }

    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override
    {
        ++waitCalls;
        if (!Available())
            return WaitResult::Gone;
        Deliver();
        if (!m_queue.empty())
            return WaitResult::Readable;
        const auto deadline = m_clock.now + std::chrono::duration_cast<CWaitClock::Clock::duration>(timeout);
        const std::optional<CWaitClock::Clock::time_point> next = NextArrival();
        if (m_hangUpAt && *m_hangUpAt <= deadline && (!next || *m_hangUpAt < *next)) {
            m_clock.now = std::max(m_clock.now, *m_hangUpAt);
            return WaitResult::Gone;
        }
        if (next && *next <= deadline) {
            m_clock.now = std::max(m_clock.now, *next);
            Deliver();
            return WaitResult::Readable;
        }
        m_clock.now = std::max(m_clock.now, deadline);
        return WaitResult::TimedOut;
    }

    // Bytes queued and not yet read (whatever the channel's state).
    std::string Queued()
    {
        Deliver();
        return m_queue;
    }

private:
    struct Timed {
        CWaitClock::Clock::time_point at;
        std::string bytes;
    };
    struct Arrival {
        std::chrono::nanoseconds after;
        std::string bytes;
    };

    bool Available() const { return open && !gone && !(m_hangUpAt && m_clock.now >= *m_hangUpAt); }

    void Deliver()
    {
        std::stable_sort(m_arrivals.begin(), m_arrivals.end(),
                         [](const Timed& a, const Timed& b) { return a.at < b.at; });
        while (!m_arrivals.empty() && m_arrivals.front().at <= m_clock.now) {
            m_queue += m_arrivals.front().bytes;
            m_arrivals.erase(m_arrivals.begin());
        }
    }

    std::optional<CWaitClock::Clock::time_point> NextArrival() const
    {
        const auto it = std::min_element(m_arrivals.begin(), m_arrivals.end(),
                                         [](const Timed& a, const Timed& b) { return a.at < b.at; });
        if (it == m_arrivals.end())
            return std::nullopt;
        return it->at;
    }

    CFakeClock& m_clock;
    std::optional<CWaitClock::Clock::time_point> m_hangUpAt;
    std::vector<Timed> m_arrivals;
    std::vector<Arrival> m_replies;
    std::string m_onRead;
    std::string m_queue;
};
