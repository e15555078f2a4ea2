#pragma once

// One unit's clock as a program learns of it while it holds the unit's
// port, kept for the history. The window and tiklo-cli record through it
// alike: what the history knew of the unit is read before the work
// (Load), sets and measurements are kept here as they happen and judged
// against what is known, and they are written to the history afterwards
// (Save), once the port no longer waits on it.

#include "history.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class CClockLog {
public:
    using UtcMs = std::chrono::sys_time<std::chrono::milliseconds>;

    // The unit on `devicePath`, its records under HistoryPortName.
    explicit CClockLog(const std::string& devicePath);
    // The port's key in the history.
    const std::string& Port() const { return m_port; }

    // What `history` knows of the port's unit (before the work starts). A
    // cause when it could not be read; then nothing is known.
    HistoryCause Load(CHistory& history);
    // The last set and the last measurement of the unit since it, this
    // program's own included.
    const CHistory::UnitClock& Known() const { return m_known; }

    // The unit acknowledged a set to the computer's clock on the edge `at`
    // within `bound`; it was `offsetBefore` off before (nullopt: not known).
    // Kept unconfirmed until SetChecked says otherwise.
    void SetAcknowledged(UtcMs at, std::optional<std::chrono::seconds> offsetBefore, std::chrono::microseconds bound);
    // The unit acknowledged a set to another time than the computer's: its
    // clock is elsewhere on purpose, so no drift is told from before it.
    void SetElsewhere(UtcMs at);
    // The last set read back: within `bound` (confirmed) or not, and when
    // the reading measured, the unit's offset then (kept as a measurement).
    void SetChecked(std::chrono::microseconds bound, bool confirmed,
                    std::optional<std::pair<std::chrono::microseconds, std::chrono::microseconds>> measured, UtcMs at);
    // A measurement of the unit's offset (within +-uncertainty) at `at`,
    // judged against what is known (JudgeMeasurement) and kept so.
    MeasurementJudgement Measured(UtcMs at, std::chrono::microseconds offset, std::chrono::microseconds uncertainty,
                                  std::chrono::microseconds tolerance);

    // Writes what was kept and not yet written (a set written before its
    // reading back is brought up to date), in order; a cause at the first
    // that failed (it and the rest stay kept for the next Save). `wait`:
    // whether to wait for another writer (CHistory::WaitForWriters); while
    // the unit's port is held, Save without waiting, and again with it once
    // the port is let go.
    HistoryCause Save(CHistory& history, bool wait);
    bool Pending() const;

private:
    struct Entry {
        HistoryRecord record;
        std::int64_t id = 0;  // its row once written
        bool changed = false; // written, and changed since
    };

    std::string m_port;
    CHistory::UnitClock m_known;
    std::vector<Entry> m_entries;
    std::optional<std::size_t> m_lastSet;  // in m_entries, while its reading back may come
};
