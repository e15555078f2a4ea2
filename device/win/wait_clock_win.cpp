#include "wait_clock.h"

#include <windows.h>
#include <timeapi.h>

#include <cstdint>

CWaitClock::LocalTime CWaitClock::LocalAt(Clock::time_point t)
{
    FILETIME utc{};
    ::GetSystemTimePreciseAsFileTime(&utc);
    const Clock::time_point steady = Clock::now();
    FILETIME local{};
    if (!::FileTimeToLocalFileTime(&utc, &local))
        local = utc;
    // FILETIME counts 100 ns since 1601-01-01; the local clock counts from 1970.
    constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t {local.dwHighDateTime} << 32) | local.dwLowDateTime) -
        kTicksFrom1601To1970;
    const LocalTime localNow{std::chrono::nanoseconds(ticks * 100)};
    return localNow + (t - steady);
}

CTimerResolution::CTimerResolution()
{
    ::timeBeginPeriod(1);
}

CTimerResolution::~CTimerResolution()
{
    // Ends the period begun above; had it been refused, this is refused too.
    ::timeEndPeriod(1);
}
