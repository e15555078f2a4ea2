/*
 * Queues sets and measurements in memory as they happen, keeps the known state of the unit's clock
 * in step with them, and writes the queue out on request. Load comes first, as it replaces the
 * state that measurements are judged against. An entry's row id and changed flag tell Save whether
 * to insert, update or skip it.
 */
#include "clock_log.h"

using namespace std::chrono;

namespace {

HistoryRecord MeasurementRecord(const std::string& port, CClockLog::UtcMs at, microseconds offset, microseconds uncertainty)
{
    HistoryRecord m;
    m.kind = HistoryKind::Measurement;
    m.time = at;
    m.port = port;
    m.offset = offset;
    m.uncertainty = uncertainty;
    return m;
}

}  // namespace

CClockLog::CClockLog(const std::string& devicePath) : m_port(HistoryPortName(devicePath))
{
}

HistoryCause CClockLog::Load(CHistory& history)
{
    HistoryCause cause;
    m_known = history.Unit(m_port, cause);
    // Unit can fail on its second query with the last set already filled in; such a half answer is
    // dropped.
    if (cause)
        m_known = {};
    return cause;
}

void CClockLog::SetAcknowledged(UtcMs at, std::optional<seconds> offsetBefore, microseconds bound)
{
    HistoryRecord set;
    set.kind = HistoryKind::Set;
    set.time = at;
    set.port = m_port;
    set.offsetBefore = offsetBefore;
    set.setError = bound;
    // Taken before the push, so it is the new entry's index; unlike a pointer, it survives the
    // vector growing.
    m_lastSet = m_entries.size();
    m_entries.push_back({set});
    m_known.lastSet = set;
    m_known.lastMeasured.reset();
}

void CClockLog::SetElsewhere(UtcMs at)
{
    SetAcknowledged(at, std::nullopt, microseconds(0));
    m_lastSet.reset();  // no reading back confirms it
}

void CClockLog::SetChecked(microseconds bound, bool confirmed, std::optional<std::pair<microseconds, microseconds>> measured,
                           UtcMs at)
{
    if (!m_lastSet)
        return;
    Entry& entry = m_entries[*m_lastSet];
    m_lastSet.reset();
    HistoryRecord& set = entry.record;
    set.setError = bound;
    set.confirmed = confirmed;
    // With id 0 there is no row to update: the next Save inserts the amended record whole.
    entry.changed = entry.id != 0;
    m_known.lastSet = set;
    if (measured) {
        // Never earlier than the set, or Unit's time_ms >= ?2 would pass it over: a set at 5000 ms
        // read back at 4990 is kept as 5000.
        const HistoryRecord m = MeasurementRecord(m_port, std::max(at, set.time), measured->first, measured->second);
        m_entries.push_back({m});
        if (confirmed)
            m_known.lastMeasured = m;
    }
}

MeasurementJudgement CClockLog::Measured(UtcMs at, microseconds offset, microseconds uncertainty, microseconds tolerance)
{
    HistoryRecord m = MeasurementRecord(m_port, at, offset, uncertainty);
    const MeasurementJudgement judged = JudgeMeasurement(m_known, m, tolerance);
    m.otherUnit = judged.otherUnit;
    m_entries.push_back({m});
    if (!m.otherUnit && (!m_known.lastSet || m.time >= m_known.lastSet->time))
        m_known.lastMeasured = m;
    return judged;
}

HistoryCause CClockLog::Save(CHistory& history, bool wait)
{
    history.WaitForWriters(wait);
    HistoryCause cause;
    for (Entry& entry : m_entries) {
        if (entry.id == 0)
            cause = history.Record(entry.record, &entry.id);
        else if (entry.changed)
            cause = history.ConfirmSet(entry.id, entry.record.confirmed, entry.record.setError);
        // Entries before the failure have their id and a cleared flag, so a retry doesn't write
        // them twice.
        if (cause)
            break;
        entry.changed = false;
    }
    history.WaitForWriters(true);
    return cause;
}

bool CClockLog::Pending() const
{
    for (const Entry& entry : m_entries) {
        if (entry.id == 0 || entry.changed)
            return true;
    }
    return false;
}
