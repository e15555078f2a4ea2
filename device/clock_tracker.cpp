#include "clock_tracker.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono;

void CUnitClockTracker::Set(local_seconds value, local_seconds edge, const EdgeSetReport& report)
{
    const nanoseconds error = std::max(report.error, nanoseconds::zero());
    m_known = Known{value - edge, -report.late - error, -report.late + error, edge};
}

bool CUnitClockTracker::Read(const ClockReading& reading)
{
    const std::optional<local_seconds> unit = ToLocalSeconds(reading.value);
    if (!unit)
        return true;
    // The unit read `unit` at some t in [earliest, latest]: its second began
    // at or before t and ends after it, so the offset lies in
    // [unit - latest, unit + 1 s - earliest].
    const auto bounds = [&](seconds base) {
        const local_seconds shown = *unit - base;
        return Known{base, shown - reading.latest, shown + 1s - reading.earliest, reading.latest};
    };
    if (m_known) {
        const nanoseconds drift{std::llround(
            kDriftAllowance * static_cast<double>(std::chrono::abs(reading.latest - m_known->at).count()))};
        const Known now = bounds(m_known->base);
        const nanoseconds lo = std::max(now.lo, m_known->lo - drift);
        const nanoseconds hi = std::min(now.hi, m_known->hi + drift);
        if (lo <= hi) {
            m_known = Known{m_known->base, lo, hi, reading.latest};
            return true;
        }
    }
    const bool fresh = !m_known;
    m_known = bounds(*unit - floor<seconds>(reading.takenAt));
    return fresh;
}

std::optional<seconds> CUnitClockTracker::WholeSeconds() const
{
    if (!m_known)
        return std::nullopt;
    // Nearest to the middle of what is known; a fresh reading's second-wide
    // bounds give its whole-second offset as taken.
    const nanoseconds mid = m_known->lo + (m_known->hi - m_known->lo) / 2;
    return m_known->base + round<seconds>(mid);
}
