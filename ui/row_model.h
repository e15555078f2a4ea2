#pragma once

#include "device_protocol.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

// One picker of a row, its date or its time, as the window knows it.
template <class T>
struct RowPart {
    T shown;  // what the picker holds now
    // What the program last put there (read, written, ticked); the user's
    // edits are measured against it. Null where the unit holds no valid value
    // or a schedule file filled the row.
    T put;
    bool edited = false;  // the user's value differs from `put`
    // The unit reported no valid value here and the user has not set one
    // since; the picker kept its old value.
    bool invalid = false;

    // The picker now holds `value`; only the user's own values are edits.
    void Take(const T& value, bool byUser)
    {
        shown = value;
        if (!byUser)
            return;
        edited = value != put;
        if (edited)
            invalid = false;
    }
};

// One row of the main window: a date and a time picker, and the unit's own
// text of its last reply (shown when the reply held no valid value).
struct WindowRow {
    RowPart<QDate> date;
    RowPart<QTime> time;
    QString replyText;
    // A date the user typed that does not exist ("31.02.2027"): the date is
    // then marked invalid, its picker kept its value. Empty when none.
    QString typedDate;

    // Edited by the user since the last read or write: a picker holds another
    // value than the one the program put there, or a schedule file filled
    // the row.
    bool Edited() const { return date.edited || time.edited; }
    // Holds a value the unit reported that is no valid date or time, and the
    // user has not set that part yet.
    bool Invalid() const { return date.invalid || time.invalid; }
};

// What the window knows the unit on the cable holds: the start times last
// read from it or written to it, as they came (none before the first), and
// its clock minus the computer's in whole seconds (none while its clock gave
// no valid reading).
struct UnitValues {
    std::array<std::optional<DeviceTimestamp>, kSlotCount> starts{};
    std::optional<std::chrono::seconds> clockOffset;
};

// A unit's clock read again is still the same clock within this.
constexpr std::chrono::seconds kSameClockTolerance{2};

// Whether `found` (a unit read after its link came back) may be the unit
// `known` describes: every start time the same, and both clocks known and
// within kSameClockTolerance of each other, or both unknown. Anything the
// window does not know counts as a difference.
bool SameUnit(const UnitValues& known, const UnitValues& found);

// The main window's eight rows, without their widgets: rows 0..6 are the
// unit's start slots, row 7 (kClockRow) its clock. The window tells the model
// every value its pickers take and shows what the model says of each row.
class CRowModel {
public:
    static constexpr int kClockRow = 7;
    static constexpr int kCount = 8;
    using Predicate = bool (WindowRow::*)() const;

    const WindowRow& Row(int row) const { return m_rows[Index(row)]; }
    // What the row's pickers hold, as the unit would be sent it.
    DeviceTimestamp Value(int row) const;

    // A picker of the row now holds `value`. The program's own values
    // (`byUser` false) are only recorded. The user's value is an edit when it
    // differs from what the program put there (so Enter, which makes a picker
    // take its value again, or a value changed back, is none), and it ends the
    // part's invalid mark.
    void TakeDate(int row, const QDate& value, bool byUser);
    // The user typed `text`, a date that does not exist, into the row's date
    // picker, which kept its value: the date is invalid until the user gives
    // the picker a value.
    void TypedImpossibleDate(int row, const QString& text);
    void TakeTime(int row, const QTime& value, bool byUser) { m_rows[Index(row)].time.Take(value, byUser); }

    // The unit reported `value`, its text `text`: a part that is no valid date
    // or time is marked invalid, and its picker is to be left as it was. The
    // unit is known to hold `value`; a clock row that is no valid date and
    // time leaves its clock unknown.
    void Reply(int row, const DeviceTimestamp& value, const QString& text);
    // The unit took `value` for the row.
    void Written(int row, const DeviceTimestamp& value);
    // The unit's clock minus the computer's, from a valid reading or a write.
    void SetClockOffset(std::chrono::seconds offset) { m_unit.clockOffset = offset; }
    // What the unit is known to hold.
    const UnitValues& Unit() const { return m_unit; }
    // The program put `date` and `time` in the row (the clock row's tick).
    void Put(int row, const QDate& date, const QTime& time);
    // A schedule file filled the row: an edit whatever the user does next,
    // until the row is read or written.
    void Fill(int row);
    // After a read or write: the row shows what the unit holds and is no
    // longer edited. True when it was edited.
    bool Settle(int row);

    // The user's own values of the edited parts of every row (a part not
    // edited: none); the window's RestoreEdits makes them edits again, measured against what
    // the rows hold then.
    struct RowEdit {
        std::optional<QDate> date;
        std::optional<QTime> time;
    };
    using Edits = std::array<RowEdit, kCount>;
    Edits UserEdits() const;

    // The rows `which` picks, in the order the window shows them (the clock
    // row on top); the clock row only `withClock`.
    std::vector<int> Rows(Predicate which, bool withClock = true) const;

private:
    static size_t Index(int row) { return static_cast<size_t>(row); }

    std::array<WindowRow, kCount> m_rows{};
    UnitValues m_unit;
};
