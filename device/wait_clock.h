#pragma once

#include <chrono>

// Time source for the reply waits. Exchanges take one by reference so that
// tests can run the 2-second rule on a fake clock without real waiting.
class CWaitClock {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CWaitClock() = default;

    // A monotonic reading; unaffected by changes to the computer's clock.
    virtual Clock::time_point Now() = 0;

    // Blocks the calling thread for `d` (nothing happens for d <= 0).
    virtual void SleepFor(Clock::duration d) = 0;

    // The process-wide real clock (std::chrono::steady_clock).
    static CWaitClock& Monotonic();
};
