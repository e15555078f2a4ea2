// The main window with several units: the units view's rows, "Nastavit vše"
// on one second's edge, "Změřit vše", and one unit failing or pulled while
// the others go on. Simulated units on pseudo-terminals, opened as
// `tiklo --port` opens them.

#include "computer_clock.h"
#include "main_window.h"
#include "port_map.h"
#include "sim_unit.h"
#include "units_model.h"

#include <QAccessible>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QFile>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 60000;  // start-ups and sets on the paced cable, on a loaded machine

struct Units {
    std::vector<std::unique_ptr<CSimUnit>> sims;
    QStringList Ports() const
    {
        QStringList ports;
        for (const auto& sim : sims)
            ports << QString::fromStdString(sim->DevicePath());
        return ports;
    }
};

// `count` units on the paced cable, their clocks set off by seconds.
Units StartUnits(int count)
{
    Units units;
    for (int i = 0; i < count; ++i) {
        CSimUnit::Options options = CSimUnit::OnLink(CSimUnit::LinkKind::Paced);
        options.clockOffset = std::chrono::seconds(7 * i - 5);
        units.sims.push_back(std::make_unique<CSimUnit>(options));
        if (!units.sims.back()->Start())
            return {};
    }
    return units;
}

double Ms(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

class TestUnitsView : public QObject {
    Q_OBJECT

private:
    // The window on `units`, every unit connected, set and read.
    std::unique_ptr<CStartTimerDlg> OpenWindow(const Units& units, const QString& history = {})
    {
        auto dlg = std::make_unique<CStartTimerDlg>();
        dlg->SetPorts(m_map);
        if (!history.isEmpty())
            dlg->SetHistoryFile(QFile::encodeName(history).toStdString());
        dlg->SetComputerClock(m_computer);
        dlg->SetStartPorts(units.Ports());
        dlg->show();
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(dlg->UnitsModel()->rowCount() == int(units.sims.size()) && AllReady(*dlg), kWaitMs);
        }();
        return dlg;
    }

    static bool AllReady(CStartTimerDlg& dlg)
    {
        for (CUnitSession* s : dlg.UnitsModel()->Sessions()) {
            if (s->CurrentState() != CUnitSession::State::Ready || !s->ReadOnce())
                return false;
        }
        return !dlg.Busy();
    }

    // Alt+`key`, as the user presses a button's mnemonic.
    static void Press(CStartTimerDlg& dlg, Qt::Key key)
    {
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QTest::keyClick(&dlg, key, Qt::AltModifier);
        // A mnemonic clicks its button a moment later, as it shows it pressed.
        QTRY_VERIFY(dlg.UnitsJobRunning());
    }

    static QString Cell(CStartTimerDlg& dlg, int row, CUnitsModel::Column column)
    {
        return dlg.UnitsModel()->Text(row, column);
    }

    CPortMap m_map;
    CFixedComputerClock m_computer{ParseComputerClockStatus("synchronized:2000:1000").value()};

private slots:
    // A row per unit, with named columns a screen reader reads as a table;
    // reached by Alt+J.
    void rowsAndAccess()
    {
        Units units = StartUnits(3);
        QVERIFY(units.sims.size() == 3);
        auto dlg = OpenWindow(units);
        QTableView* view = dlg->UnitsView();
        QVERIFY(view && view->isVisible());
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(Cell(*dlg, row, CUnitsModel::kPort), units.Ports()[row]);
            // The start-up's comparison before its set: 7 s apart each.
            QCOMPARE(Cell(*dlg, row, CUnitsModel::kOffsetAtConnect),
                     QString::asprintf("%+d s", 7 * row - 5));
            QCOMPARE(Cell(*dlg, row, CUnitsModel::kSchedule), QStringLiteral("souhlasí"));
            QVERIFY2(Cell(*dlg, row, CUnitsModel::kState).startsWith(QStringLiteral("nastaveno")),
                     qPrintable(Cell(*dlg, row, CUnitsModel::kState)));
        }
        // An edit in the rows is what the units no longer match.
        dlg->DateCtrl(2)->setDate(dlg->DateCtrl(2)->date().addDays(1));
        QCOMPARE(Cell(*dlg, 1, CUnitsModel::kSchedule), QStringLiteral("liší se: Start 3"));

        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
        QVERIFY(table && table->tableInterface());
        QCOMPARE(table->role(), QAccessible::Table);
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Jednotky"));
        QCOMPARE(table->tableInterface()->columnCount(), int(CUnitsModel::kColumnCount));
        QCOMPARE(table->tableInterface()->rowCount(), 3);
        QStringList headers;
        for (int c = 0; c < CUnitsModel::kColumnCount; ++c)
            headers << table->tableInterface()->columnDescription(c);
        QCOMPARE(headers, (QStringList {QStringLiteral("Port"), QStringLiteral("Odchylka při připojení"),
                                        QStringLiteral("Drift od nastavení"), QStringLiteral("Rozvrh"),
                                        QStringLiteral("Stav")}));
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        QTest::keyClick(dlg.get(), Qt::Key_J, Qt::AltModifier);
        QTRY_VERIFY(view->hasFocus());
    }

    // A unit set before, as its history tells: the next connecting measures
    // its clock to the millisecond before setting it, and its row shows that
    // instead of the whole-second comparison; the drift since the set too.
    // "Nastavit vše" measures each unit before it writes anything.
    void measuredBeforeSet()
    {
        Units units = StartUnits(3);
        QVERIFY(units.sims.size() == 3);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString history = dir.filePath(QStringLiteral("history.sqlite"));
        OpenWindow(units, history).reset();
        auto dlg = OpenWindow(units, history);
        const QRegularExpression ms(QStringLiteral("^[+−-]\\d+ ms \\(±\\d+ ms\\)$"));
        for (int row = 0; row < 3; ++row) {
            const QString offset = Cell(*dlg, row, CUnitsModel::kOffsetAtConnect);
            QVERIFY2(ms.match(offset).hasMatch(), qPrintable(QStringLiteral("row %1: %2").arg(row).arg(offset)));
            QVERIFY2(Cell(*dlg, row, CUnitsModel::kDrift) != QStringLiteral("—"),
                     qPrintable(QStringLiteral("row %1").arg(row)));
        }

        for (const auto& sim : units.sims)
            sim->ClearWireLog();
        Press(*dlg, Qt::Key_V);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->UnitsJobRunning(), kWaitMs);
        QVERIFY2(dlg->UnitsSummary().startsWith(QStringLiteral("Nastaveno: 3 z 3")), qPrintable(dlg->UnitsSummary()));
        for (const auto& sim : units.sims) {
            int readings = 0;  // before the first start time is written
            for (const CSimWireEvent& e : sim->WireLog()) {
                if (e.dir != CSimWireEvent::Dir::Received)
                    continue;
                if (e.bytes.starts_with("SS "))
                    break;
                readings += e.bytes.starts_with("GA") ? 1 : 0;
            }
            QVERIFY2(readings >= 3, qPrintable(QByteArray::fromStdString(FormatWireLog(sim->WireLog()))));
        }
    }

    // "Nastavit vše": the rows written to every unit and read back, every
    // clock set on the same second's edge (so within a few milliseconds of
    // each other), the spread told. A row's state says how the set went
    // ("nastaveno ±1.8 ms"; on a loaded machine the simulated units, threads
    // of this process, may take a set late: "nastaveno, ale … mimo").
    void setAllOnOneEdge()
    {
        Units units = StartUnits(3);
        QVERIFY(units.sims.size() == 3);
        auto dlg = OpenWindow(units);
        const QDate date = dlg->DateCtrl(4)->date().addDays(3);
        dlg->DateCtrl(4)->setDate(date);
        QVERIFY(dlg->RowEdited(4));
        for (const auto& sim : units.sims)
            sim->ClearWireLog();
        Press(*dlg, Qt::Key_V);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->UnitsJobRunning(), kWaitMs);

        QVERIFY2(dlg->UnitsSummary().startsWith(QStringLiteral("Nastaveno: 3 z 3, rozptyl ")),
                 qPrintable(dlg->UnitsSummary()));
        QCOMPARE(dlg->StatusText().contains(dlg->UnitsSummary()), true);
        QVERIFY(!dlg->RowEdited(4));  // in the window's unit now
        QVERIFY(dlg->isVisible() && !dlg->EndedOnFailure());
        std::vector<std::string> sets;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(units.sims[i]->Slot(4).day, date.day());
            QCOMPARE(Cell(*dlg, i, CUnitsModel::kSchedule), QStringLiteral("souhlasí"));
            QVERIFY2(Cell(*dlg, i, CUnitsModel::kState).startsWith(QStringLiteral("nastaveno")),
                     qPrintable(Cell(*dlg, i, CUnitsModel::kState)));
            for (const CSimWireEvent& e : units.sims[i]->WireLog()) {
                if (e.dir == CSimWireEvent::Dir::Received && e.bytes.starts_with("SA "))
                    sets.push_back(e.bytes.substr(3, 19));
            }
        }
        // One set each, all carrying the same second.
        QCOMPARE(sets.size(), std::size_t(3));
        QCOMPARE(sets[1], sets[0]);
        QCOMPARE(sets[2], sets[0]);
        for (int i = 1; i < 3; ++i) {
            const double apart = std::abs(Ms(units.sims[i]->ClockOffset() - units.sims[0]->ClockOffset()));
            QVERIFY2(apart < 10.0, qPrintable(QStringLiteral("unit %1 is %2 ms from the first").arg(i).arg(apart)));
        }
    }

    // "Změřit vše": every unit's clock measured at once.
    void measureAll()
    {
        Units units = StartUnits(2);
        QVERIFY(units.sims.size() == 2);
        auto dlg = OpenWindow(units);
        Press(*dlg, Qt::Key_Z);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->UnitsJobRunning(), kWaitMs);
        QVERIFY2(dlg->UnitsSummary().startsWith(QStringLiteral("Změřeno: 2 z 2, rozptyl ")),
                 qPrintable(dlg->UnitsSummary()));
        for (int i = 0; i < 2; ++i)
            QVERIFY2(Cell(*dlg, i, CUnitsModel::kState).startsWith(QStringLiteral("změřeno ")),
                     qPrintable(Cell(*dlg, i, CUnitsModel::kState)));
    }

    // One unit that stops answering, or is pulled, while "Nastavit vše"
    // runs: its row says so, the others are set, the window goes on. The
    // window's own unit failing leaves "Načti" and "Nastav" off.
    void oneUnitFails_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("pulled");
        QTest::newRow("added unit silent") << 1 << false;
        QTest::newRow("added unit pulled") << 2 << true;
        QTest::newRow("window's unit silent") << 0 << false;
    }
    void oneUnitFails()
    {
        QFETCH(int, failing);
        QFETCH(bool, pulled);
        Units units = StartUnits(3);
        QVERIFY(units.sims.size() == 3);
        auto dlg = OpenWindow(units);
        CSimUnit& bad = *units.sims[static_cast<std::size_t>(failing)];
        CSimFault fault;
        // Pulled mid-way: the device vanishes once the fourth start time
        // has gone to it.
        fault.kind = pulled ? CSimFault::Kind::HangUp : CSimFault::Kind::NoReply;
        fault.match = "SS 3 ";
        bad.AddFault(fault);
        bad.ClearWireLog();
        // The row as the unit's job ends: a pulled unit's name may come back
        // at once (another pseudo-terminal), and is then looked at again.
        QString state;
        CUnitSession* session = dlg->UnitsModel()->Sessions()[static_cast<std::size_t>(failing)];
        connect(session, &CUnitSession::Finished, this,
                [&, failing] { state = Cell(*dlg, failing, CUnitsModel::kState); });
        Press(*dlg, Qt::Key_V);
        QVERIFY(dlg->UnitsJobRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->UnitsJobRunning(), kWaitMs);
        QVERIFY2(dlg->UnitsSummary().startsWith(QStringLiteral("Nastaveno: 2 z 3, rozptyl ")) &&
                     dlg->UnitsSummary().endsWith(QStringLiteral(" (s chybou: 1)")),
                 qPrintable(dlg->UnitsSummary()));
        QCOMPARE(state, pulled ? QStringLiteral("odpojena") : QStringLiteral("chyba při komunikaci"));
        for (int i = 0; i < 3; ++i) {
            if (i != failing)
                QVERIFY2(Cell(*dlg, i, CUnitsModel::kState).startsWith(QStringLiteral("nastaveno")),
                         qPrintable(Cell(*dlg, i, CUnitsModel::kState)));
        }
        QVERIFY(dlg->isVisible() && !dlg->EndedOnFailure());
        auto* set = qobject_cast<QPushButton*>(dlg->Control(ControlId::Set));
        QCOMPARE(set->isEnabled(), failing != 0);
        QVERIFY(dlg->findChild<QPushButton*>(QStringLiteral("setAll"))->isEnabled());
    }
};

QTEST_MAIN(TestUnitsView)
#include "test_units_view.moc"
