#pragma once

// What is known of the unit's clock against the computer's, kept from one
// exchange to the next on the thread that talks to the unit.
//
// After a set on the edge the offset (unit minus computer) is known to within
// the set's error. A single reading tells far less: the unit's second began up
// to a second before it, so a reading taken near the unit's tick fits two
// whole-second offsets. A reading therefore only narrows what is known, and
// replaces it only when its bounds rule the known offset out: then the unit's
// clock was changed (by another program, a battery change, by hand), and the
// reading starts afresh. What is known widens with time by the drift a unit's
// clock may have.

#include "clock_sync.h"

#include <chrono>
#include <optional>

class CUnitClockTracker {
public:
    // A clock of a unit may run this much fast or slow.
    static constexpr double kDriftAllowance = 100e-6;

    // Nothing is known (a new link, a failed exchange).
    void Forget() { m_known.reset(); }

    // The unit was set on an edge to `value` when the computer's clock read
    // `edge` (both whole seconds), sending `report.late` late: its offset is
    // `value - edge - late`, within `report.error`.
    void Set(std::chrono::local_seconds value, std::chrono::local_seconds edge, const EdgeSetReport& report);

    // A reading of the unit's clock. Returns false when it ruled out what was
    // known (a step of the unit's clock); an invalid reading changes nothing
    // and returns true.
    bool Read(const ClockReading& reading);

    // The whole seconds to add to the computer's clock to show the unit's;
    // nullopt when nothing is known.
    std::optional<std::chrono::seconds> WholeSeconds() const;

    // The offset's bounds relative to WholeSeconds(), for tests and reports.
    std::chrono::nanoseconds Low() const { return m_known ? m_known->lo : std::chrono::nanoseconds{0}; }
    std::chrono::nanoseconds High() const { return m_known ? m_known->hi : std::chrono::nanoseconds{0}; }

private:
    // The offset is base + [lo, hi], on the computer's clock at `at`; the
    // whole seconds keep far-off units clear of the nanoseconds' range.
    struct Known {
        std::chrono::seconds base{0};
        std::chrono::nanoseconds lo{0}, hi{0};
        CWaitClock::LocalTime at;
    };
    std::optional<Known> m_known;
};
