#pragma once

#include <chrono>

// Time source for the reply waits and for timing commands against the
// computer's clock. Exchanges take one by reference so that tests can run the
// 2-second rule and the second edges on a fake clock without real waiting.
class CWaitClock {
public:
    using Clock = std::chrono::steady_clock;
    // The computer's civil time as the user sees it (local time zone).
    using LocalTime = std::chrono::local_time<std::chrono::nanoseconds>;

    virtual ~CWaitClock() = default;

    // A monotonic reading; unaffected by changes to the computer's clock.
    virtual Clock::time_point Now() = 0;

    // Blocks the calling thread for `d` (nothing happens for d <= 0).
    virtual void SleepFor(Clock::duration d) = 0;

    // The computer's local time at the monotonic instant `t`, which should lie
    // within a few seconds of Now(). The tie between the two clocks is read
    // afresh on every call, so a step or slew of the computer's clock shows in
    // the next call. The default reads the real computer clock: a clock with
    // a monotonic time of its own must override it.
    virtual LocalTime LocalAt(Clock::time_point t);

    // Blocks until the computer's clock reads `target` and returns its reading
    // then (`target` or a little later, by how late the thread woke). Returns
    // at once with the current reading, which lies before `target`, when
    // `target` is more than `maxWait` ahead: the computer's clock was set back
    // meanwhile, and the caller should choose its target again. The default
    // sleeps on the monotonic clock; a test clock may instead move its
    // computer's clock on to `target`.
    virtual LocalTime WaitUntilLocal(LocalTime target, std::chrono::nanoseconds maxWait);

    // The process-wide real clock (std::chrono::steady_clock).
    static CWaitClock& Monotonic();
};

// While it lives, the system's sleeps end within about a millisecond of when
// they are due: the unit's clock is set on the edge of a second. On Windows
// the timer's period is set to 1 ms (instead of the default 15.6-ms tick) and
// ended when it dies; elsewhere sleeps are that fine already and nothing is
// done. A program makes one in its main, before any wait.
class CTimerResolution {
public:
    CTimerResolution();
    ~CTimerResolution();
    CTimerResolution(const CTimerResolution&) = delete;
    CTimerResolution& operator=(const CTimerResolution&) = delete;
};

// The UTC time of the local time `t` of any CWaitClock, by the computer's
// time zone as it is now (local time minus UTC, read from the real clock).
std::chrono::sys_time<std::chrono::milliseconds> UtcOf(CWaitClock::LocalTime t);
