/*
 * Keeps, for each row, what its pickers show beside what the program last put there, and
 * separately what the unit is known to hold. Reply records a reading and marks its invalid parts
 * but leaves the pickers' values alone. Settle turns the shown values into the new baseline for
 * edits and relies on those marks, so it has to come after both are up to date.
 */
#include "row_model.h"

DeviceTimestamp CRowModel::Value(int row) const
{
    const WindowRow& r = Row(row);
    const QDate& d = r.date.shown;
    const QTime& t = r.time.shown;
    return {d.day(), d.month(), d.year(), t.hour(), t.minute(), t.second()};
}

void CRowModel::TakeDate(int row, const QDate& value, bool byUser)
{
    WindowRow& r = m_rows[Index(row)];
    r.date.Take(value, byUser);
    // Take ends the mark only when the value differs from put; giving the picker its old value
    // again is no edit, yet it settles the impossible date.
    if (byUser && !r.typedDate.isEmpty()) {
        r.typedDate.clear();
        r.date.invalid = false;
    }
}

void CRowModel::TypedImpossibleDate(int row, const QString& text)
{
    WindowRow& r = m_rows[Index(row)];
    r.typedDate = text;
    r.date.invalid = true;
}

void CRowModel::Reply(int row, const DeviceTimestamp& value, const QString& text)
{
    WindowRow& r = m_rows[Index(row)];
    r.typedDate.clear();
    r.date.invalid = !IsValidDate(value.year, value.month, value.day);
    r.time.invalid = !IsValidTime(value.hour, value.minute, value.second);
    r.replyText = text;
    Written(row, value);
    if (row == kClockRow && (r.date.invalid || r.time.invalid))
        m_unit.clockOffset.reset();
}

void CRowModel::Written(int row, const DeviceTimestamp& value)
{
    if (row != kClockRow)
        m_unit.starts[Index(row)] = value;
}

CRowModel::Edits CRowModel::UserEdits() const
{
    Edits edits;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].date.edited)
            edits[i].date = m_rows[i].date.shown;
        if (m_rows[i].time.edited)
            edits[i].time = m_rows[i].time.shown;
    }
    return edits;
}

void CRowModel::Put(int row, const QDate& date, const QTime& time)
{
    WindowRow& r = m_rows[Index(row)];
    r.date.put = r.date.shown = date;
    r.time.put = r.time.shown = time;
}

void CRowModel::Fill(int row)
{
    WindowRow& r = m_rows[Index(row)];
    r.date.edited = r.time.edited = true;
    // Null differs from every valid date, so a user value equal to the shown one still counts as
    // an edit.
    r.date.put = QDate();
    r.time.put = QTime();
    r.date.invalid = r.time.invalid = false;
    r.typedDate.clear();
}

bool CRowModel::Settle(int row)
{
    WindowRow& r = m_rows[Index(row)];
    // A null baseline lets the user confirm the value still shown: Take sees an edit and ends the
    // mark.
    r.date.put = r.date.invalid ? QDate() : r.date.shown;
    r.time.put = r.time.invalid ? QTime() : r.time.shown;
    const bool wasEdited = r.Edited();
    r.date.edited = r.time.edited = false;
    return wasEdited;
}

std::vector<int> CRowModel::Rows(Predicate which, bool withClock) const
{
    static constexpr std::array<int, kCount> kScreenOrder{kClockRow, 0, 1, 2, 3, 4, 5, 6};
    std::vector<int> rows;
    for (int row : kScreenOrder) {
        if ((withClock || row != kClockRow) && (Row(row).*which)())
            rows.push_back(row);
    }
    return rows;
}

bool SameUnit(const UnitValues& known, const UnitValues& found)
{
    for (size_t slot = 0; slot < known.starts.size(); ++slot) {
        if (!known.starts[slot] || known.starts[slot] != found.starts[slot])
            return false;
    }
    if (!known.clockOffset || !found.clockOffset)
        return !known.clockOffset && !found.clockOffset;
    const std::chrono::seconds apart = *known.clockOffset - *found.clockOffset;
    // Offsets of 5 s and 7 s give -2 and pass; 5 s and 8 s give -3, which only the second test
    // rejects.
    return apart <= kSameClockTolerance && -apart <= kSameClockTolerance;
}
