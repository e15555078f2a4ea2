// The main window's row model without widgets: which values are the user's
// edits, when an invalid value the unit reported stops counting, what a read
// or write leaves behind, and whether a unit read again is the same one.

#include "row_model.h"

#include <QtTest>

#include <climits>

namespace {

constexpr int kRow = 3;
const QDate kUnitDate(2027, 3, 5);
const QTime kUnitTime(8, 15, 0);
const QDate kOtherDate(2027, 3, 6);
const QTime kOtherTime(9, 15, 0);

// Runs one step of a test's script on `model`'s row kRow.
void Run(CRowModel& model, const QString& step)
{
    if (step == "read") {  // the unit's valid value, as a read shows it
        model.Reply(kRow, {5, 3, 2027, 8, 15, 0}, QStringLiteral("05.03.2027 08:15:00"));
        model.TakeDate(kRow, kUnitDate, false);
        model.TakeTime(kRow, kUnitTime, false);
    } else if (step == "read bad date") {  // the picker keeps its date
        model.Reply(kRow, {31, 2, 2027, 8, 15, 0}, QStringLiteral("31.02.2027 08:15:00"));
    } else if (step == "settle") {
        model.Settle(kRow);
    } else if (step == "fill") {  // a schedule file's row: the unit's own value
        model.TakeDate(kRow, kUnitDate, false);
        model.TakeTime(kRow, kUnitTime, false);
        model.Fill(kRow);
    } else if (step == "user same date") {  // Enter, or a value changed back
        model.TakeDate(kRow, kUnitDate, true);
    } else if (step == "user other date") {
        model.TakeDate(kRow, kOtherDate, true);
    } else if (step == "user other time") {
        model.TakeTime(kRow, kOtherTime, true);
    } else if (step == "user same time") {
        model.TakeTime(kRow, kUnitTime, true);
    } else if (step == "program other date") {
        model.TakeDate(kRow, kOtherDate, false);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

constexpr int kUnknown = INT_MIN;  // an offset the window does not know

std::optional<std::chrono::seconds> Offset(int seconds)
{
    return seconds == kUnknown ? std::nullopt : std::optional(std::chrono::seconds(seconds));
}

UnitValues Unit(int clockOffset)
{
    UnitValues unit;
    for (int slot = 0; slot < kSlotCount; ++slot)
        unit.starts[static_cast<size_t>(slot)] = DeviceTimestamp{1, 1, 2030, 6 + slot, 0, 0};
    unit.clockOffset = Offset(clockOffset);
    return unit;
}

}  // namespace

class TestRowModel : public QObject {
    Q_OBJECT

private slots:
    void editedAndInvalid_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("invalid");
        const auto row = [](const char* name, const char* script, bool edited, bool invalid) {
            QTest::newRow(name) << QString::fromUtf8(script).split(QStringLiteral(", ")) << edited << invalid;
        };
        row("read", "read, settle", false, false);
        row("the same value taken again", "read, settle, user same date", false, false);
        row("another value", "read, settle, user other date", true, false);
        row("changed and changed back", "read, settle, user other time, user same time", false, false);
        row("the program's own value", "read, settle, program other date", false, false);
        row("read again after an edit", "read, settle, user other date, read, settle", false, false);
        row("written as the user set it", "read, settle, user other date, settle, user other date", false, false);
        row("invalid date reported", "read, settle, read bad date, settle", false, true);
        // The picker kept the old value, which the unit no longer holds.
        row("invalid date, the old value taken again", "read, settle, read bad date, settle, user same date", true,
            false);
        row("invalid date, only the time set", "read, settle, read bad date, settle, user other time", true, true);
        row("invalid date, then a file", "read, settle, read bad date, settle, fill", true, false);
        row("a file's value equal to the unit's", "read, settle, fill, user same date, user same time", true, false);
        row("a file's rows written", "read, settle, fill, settle", false, false);
    }
    void editedAndInvalid()
    {
        QFETCH(QStringList, script);
        QFETCH(bool, edited);
        QFETCH(bool, invalid);
        CRowModel model;
        for (const QString& step : script)
            Run(model, step);
        QCOMPARE(model.Row(kRow).Edited(), edited);
        QCOMPARE(model.Row(kRow).Invalid(), invalid);
        for (int other = 0; other < CRowModel::kCount; ++other) {
            if (other != kRow)
                QVERIFY(!model.Row(other).Edited() && !model.Row(other).Invalid());
        }
    }

    // What a row is sent as, and the rows named in the order the window shows
    // them: the clock row first.
    void valuesAndOrder()
    {
        CRowModel model;
        model.Put(CRowModel::kClockRow, QDate(2026, 12, 15), QTime(10, 21, 7));
        const DeviceTimestamp clock = model.Value(CRowModel::kClockRow);
        QCOMPARE((std::array{clock.day, clock.month, clock.year, clock.hour, clock.minute, clock.second}),
                 (std::array{15, 12, 2026, 10, 21, 7}));
        for (int row : {5, CRowModel::kClockRow, 0})
            model.TakeTime(row, QTime(1, 2, 3), true);
        QCOMPARE(model.Rows(&WindowRow::Edited), (std::vector<int>{CRowModel::kClockRow, 0, 5}));
        QCOMPARE(model.Rows(&WindowRow::Edited, false), (std::vector<int>{0, 5}));
        QVERIFY(model.Rows(&WindowRow::Invalid).empty());
    }

    // A unit read after its link came back is the one the rows are of only
    // with every start time the same and its clock where it was.
    void sameUnit_data()
    {
        QTest::addColumn<int>("knownOffset");
        QTest::addColumn<int>("foundOffset");
        QTest::addColumn<QString>("starts");  // how the found unit's starts differ
        QTest::addColumn<bool>("same");
        QTest::newRow("all the same") << 0 << 0 << "" << true;
        QTest::newRow("clock 2 s ahead") << 0 << 2 << "" << true;
        QTest::newRow("clock 2 s behind") << 3600 << 3598 << "" << true;
        QTest::newRow("clock 3 s ahead") << 0 << 3 << "" << false;
        QTest::newRow("clock an hour ahead") << 0 << 3600 << "" << false;
        QTest::newRow("a start a second later") << 0 << 0 << "later" << false;
        QTest::newRow("a start never known") << 0 << 0 << "unknown" << false;
        QTest::newRow("the same invalid start") << 0 << 0 << "invalid" << true;
        QTest::newRow("no valid clock either time") << kUnknown << kUnknown << "" << true;
        QTest::newRow("no valid clock now") << 0 << kUnknown << "" << false;
        QTest::newRow("a valid clock now") << kUnknown << 0 << "" << false;
    }
    void sameUnit()
    {
        QFETCH(int, knownOffset);
        QFETCH(int, foundOffset);
        QFETCH(QString, starts);
        QFETCH(bool, same);
        UnitValues known = Unit(knownOffset);
        UnitValues found = Unit(foundOffset);
        if (starts == "later")
            found.starts[6]->second += 1;
        else if (starts == "unknown")
            known.starts[2].reset();
        else if (starts == "invalid")
            known.starts[4] = found.starts[4] = DeviceTimestamp{31, 2, 2005, 8, 0, 0};
        QCOMPARE(SameUnit(known, found), same);
    }

    // What the unit holds follows reads and writes, and not the user's or a
    // file's values; an invalid clock reading leaves its offset unknown.
    void unitFollowsReadsAndWrites()
    {
        CRowModel model;
        model.SetClockOffset(std::chrono::seconds(37));
        Run(model, "read");
        Run(model, "settle");
        Run(model, "user other date");
        Run(model, "fill");
        QCOMPARE(model.Unit().starts[kRow], (DeviceTimestamp{5, 3, 2027, 8, 15, 0}));
        QVERIFY(!model.Unit().starts[0]);
        model.Written(kRow, {6, 3, 2027, 9, 15, 0});
        QCOMPARE(model.Unit().starts[kRow], (DeviceTimestamp{6, 3, 2027, 9, 15, 0}));
        QCOMPARE(model.Unit().clockOffset, std::optional(std::chrono::seconds(37)));
        model.Reply(CRowModel::kClockRow, {10, 1, 2030, 25, 0, 0}, QStringLiteral("10.01.2030 25:00:00"));
        QVERIFY(!model.Unit().clockOffset);
    }

    // The user's values of the edited parts only.
    void userEditsKept()
    {
        CRowModel model;
        Run(model, "read");
        Run(model, "settle");
        Run(model, "user other time");
        const CRowModel::Edits edits = model.UserEdits();
        for (int row = 0; row < CRowModel::kCount; ++row) {
            const CRowModel::RowEdit& edit = edits[static_cast<size_t>(row)];
            QVERIFY(!edit.date);
            QCOMPARE(edit.time.has_value(), row == kRow);
        }
        QCOMPARE(*edits[kRow].time, kOtherTime);
    }
};

QTEST_GUILESS_MAIN(TestRowModel)
#include "test_row_model.moc"
