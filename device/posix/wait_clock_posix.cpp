/*
 * Converts a Clock time point to local wall time by offsetting the present local time.
 */
#include "wait_clock.h"

#include <ctime>

CWaitClock::LocalTime CWaitClock::LocalAt(Clock::time_point t)
{
    timespec real{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    // Read right after the wall clock, so that both readings name nearly the same instant.
    const Clock::time_point steady = Clock::now();
    tm local{};
    ::localtime_r(&real.tv_sec, &local);
    const LocalTime localNow{std::chrono::seconds(real.tv_sec + local.tm_gmtoff) +
                             std::chrono::nanoseconds(real.tv_nsec)};
    return localNow + (t - steady);
}

CTimerResolution::CTimerResolution() = default;

CTimerResolution::~CTimerResolution() = default;
