#include "wait_clock.h"

#include <ctime>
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

CWaitClock::LocalTime CWaitClock::LocalAt(Clock::time_point t)
{
    timespec real{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    const Clock::time_point steady = Clock::now();
    tm local{};
    ::localtime_r(&real.tv_sec, &local);
    const LocalTime localNow{std::chrono::seconds(real.tv_sec + local.tm_gmtoff) +
                             std::chrono::nanoseconds(real.tv_nsec)};
    return localNow + (t - steady);
}

CWaitClock::LocalTime CWaitClock::WaitUntilLocal(LocalTime target, std::chrono::nanoseconds maxWait)
{
    for (;;) {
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
