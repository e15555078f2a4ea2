/*
 * Waits on the real clock and turns local times into UTC, sleeping by the monotonic clock and
 * using LocalAt to tie it to the computer's clock.
 */
#include "wait_clock.h"

#include <thread>

namespace {

class CSteadyWaitClock final : public CWaitClock {
public:
    Clock::time_point Now() override { return Clock::now(); }
    void SleepFor(Clock::duration d) override
    {
        if (d > Clock::duration::zero())
            std::this_thread::sleep_for(d);
    }
};

}  // namespace

CWaitClock::LocalTime CWaitClock::WaitUntilLocal(LocalTime target, std::chrono::nanoseconds maxWait)
{
    for (;;) {
        // Read afresh after each sleep, since a step of the computer's clock meanwhile changes
        // what is left.
        const LocalTime now = LocalAt(Now());
        const std::chrono::nanoseconds left = target - now;
        if (left <= std::chrono::nanoseconds::zero() || left > maxWait)
            return now;
        SleepFor(std::chrono::duration_cast<Clock::duration>(left));
    }
}

CWaitClock& CWaitClock::Monotonic()
{
    static CSteadyWaitClock clock;
    return clock;
}

std::chrono::sys_time<std::chrono::milliseconds> UtcOf(CWaitClock::LocalTime t)
{
    using namespace std::chrono;
    const nanoseconds local = CWaitClock::Monotonic().LocalAt(CWaitClock::Clock::now()).time_since_epoch();
    // Rounding removes the small gap between the two clock readings: 7200.000003 s becomes 7200 s.
    const seconds zone = round<seconds>(local - system_clock::now().time_since_epoch());
    return sys_time<milliseconds>(round<milliseconds>(t.time_since_epoch() - zone));
}
