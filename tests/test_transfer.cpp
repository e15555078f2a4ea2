// The start-up sequence, "Načti" and "Nastav" of the main window, through the
// real tty layer against the simulated unit.

#include "main_window.h"
#include "message_box.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "sim_unit.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kSet = 1018;
constexpr int kLoad = 1017;
const QDateTime kComputerTime(QDate(2026, 12, 15), QTime(10, 20, 30));

// Reaches the window's protected state the way the start-up leaves it.
class CProbedDlg : public CStartTimerDlg {
public:
    using CStartTimerDlg::m_link;
    using CStartTimerDlg::m_nPort;
};

QString Golden(const char* name)
{
    QFile file(QStringLiteral(TIKLO_TEST_DATA_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(file.fileName());
    return QString::fromUtf8(file.readAll());
}

DeviceTimestamp Ts(int d, int mo, int y, int h, int mi, int s)
{
    return {d, mo, y, h, mi, s};
}

}  // namespace

class TestTransfer : public QObject {
    Q_OBJECT

private:
    // Runs `act` on the first modal dialog that opens (the port dialog).
    void WhenModal(std::function<void(QWidget*)> act)
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, act] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                poll->stop();
                poll->deleteLater();
                act(modal);
            }
        });
        poll->start(5);
    }

    // Shows the window and picks `port` in the port dialog when it comes up.
    void StartUp(CProbedDlg& dlg, const QString& port = QStringLiteral("com1"))
    {
        WhenModal([port](QWidget* modal) {
            auto* ports = qobject_cast<CPortSelectDlg*>(modal);
            QVERIFY(ports);
            ports->m_comboPort->setEditText(port);
            ports->OnOK();
        });
        dlg.SetLocalClock([] { return kComputerTime; });
        dlg.show();
    }

    // Start-up has run (successfully or not) once the window was told the
    // port and either ended or filled its clock row.
    static bool StartUpDone(CProbedDlg& dlg, QSignalSpy& finished)
    {
        return !finished.isEmpty() || dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK)->time() == kComputerTime.time();
    }

    void EditRow(CStartTimerDlg& dlg, int row, const DeviceTimestamp& ts)
    {
        dlg.DateCtrl(row)->setDate(QDate(ts.year, ts.month, ts.day));
        dlg.TimeCtrl(row)->setTime(QTime(ts.hour, ts.minute, ts.second));
    }

    void Click(CStartTimerDlg& dlg, int id)
    {
        auto* button = qobject_cast<QPushButton*>(dlg.Control(id));
        QVERIFY(button);
        button->click();
    }

    void AddFault(CSimFault::Kind kind, const char* match)
    {
        CSimFault fault;
        fault.kind = kind;
        fault.match = match;
        m_sim->AddFault(fault);
    }

    std::unique_ptr<CSimUnit> m_sim;
    QList<ShownMessage> m_messages;

private slots:
    void init()
    {
        CPortMap::Global().SetSystemPorts({});
        CPortMap::Global().ClearRegistered();
        m_sim = std::make_unique<CSimUnit>();
        QVERIFY(m_sim->Start());
        QCOMPARE(CPortMap::Global().Register(m_sim->DevicePath()), 1);
        m_messages.clear();
        SetMessagePresenter([this](QWidget*, const ShownMessage& m) { m_messages.append(m); });
    }

    void cleanup()
    {
        SetMessagePresenter({});
        m_sim.reset();
        QVERIFY2(!QApplication::overrideCursor(), "the busy cursor outlived the exchanges");
    }

    // The whole start-up on the wire, byte for byte, and what the rows show.
    void startUpReadsEveryRow()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QTRY_VERIFY(StartUpDone(dlg, finished));

        QCOMPARE(QString::fromStdString(FormatWireLog(m_sim->WireLog())), Golden("startup.txt"));
        QVERIFY(finished.isEmpty());
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(dlg.m_nPort, 1);
        QVERIFY(dlg.m_link.IsOpen());
        for (int row = 0; row < CStartTimerDlg::kRowCount; ++row) {
            QVERIFY(dlg.DateCtrl(row)->isVisible());
            QVERIFY(dlg.TimeCtrl(row)->isVisible());
        }
        for (int slot = 0; slot < 7; ++slot) {
            QCOMPARE(dlg.DateCtrl(slot)->date(), QDate(2027, 1, 1));
            QCOMPARE(dlg.TimeCtrl(slot)->time(), QTime(6 + slot, 0, 0));
        }
        QCOMPARE(dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->date(), kComputerTime.date());
    }

    // "Nastav" writes exactly the rows shown; "Načti" then discards edits.
    void setWritesRowsAndLoadDiscardsEdits()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QTRY_VERIFY(StartUpDone(dlg, finished));

        for (int slot = 0; slot < 7; ++slot)
            EditRow(dlg, slot, Ts(slot + 1, 3, 2027, slot + 1, 15, 0));
        EditRow(dlg, CStartTimerDlg::ROW_CLOCK, Ts(24, 12, 2026, 18, 0, 0));
        m_sim->ClearWireLog();
        Click(dlg, kSet);

        QCOMPARE(QString::fromStdString(FormatWireLog(m_sim->WireLog())), Golden("set.txt"));
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Byly nastaveny nové hodnoty"));
        QCOMPARE(m_messages[0].icon, MsgIcon::Information);
        QCOMPARE(m_sim->Slot(4), Ts(5, 3, 2027, 5, 15, 0));

        EditRow(dlg, 4, Ts(9, 9, 2030, 9, 9, 9));
        Click(dlg, kLoad);
        QCOMPARE(dlg.DateCtrl(4)->date(), QDate(2027, 3, 5));
        QCOMPARE(dlg.TimeCtrl(4)->time(), QTime(5, 15, 0));
        QVERIFY(finished.isEmpty());
        QCOMPARE(m_messages.size(), 1);
    }

    // 31.02.2005 is no date: that row's date picker keeps its value, its time
    // picker is set, and the read goes on to the next rows.
    void invalidDateLeavesDatePicker()
    {
        AddFault(CSimFault::Kind::InvalidDate, "GS 2");
        CProbedDlg dlg;
        const QDate before = dlg.DateCtrl(2)->date();
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QTRY_VERIFY(StartUpDone(dlg, finished));

        QVERIFY(finished.isEmpty());
        QCOMPARE(dlg.DateCtrl(2)->date(), before);
        QCOMPARE(dlg.TimeCtrl(2)->time(), QTime(8, 0, 0));
        QCOMPARE(dlg.DateCtrl(3)->date(), QDate(2027, 1, 1));
        QCOMPARE(dlg.TimeCtrl(6)->time(), QTime(12, 0, 0));
        QVERIFY(m_messages.isEmpty());
    }

    // The unit stops answering at row 3 of "Nastav": slots 0-2 are written,
    // nothing after row 3 is sent, the user is told, the program ends.
    void setFailureEndsProgram()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QTRY_VERIFY(StartUpDone(dlg, finished));

        AddFault(CSimFault::Kind::NoReply, "SS 3");
        for (int slot = 0; slot < 7; ++slot)
            EditRow(dlg, slot, Ts(slot + 1, 5, 2028, 20, slot, 0));
        Click(dlg, kSet);

        for (int slot = 0; slot < 3; ++slot)
            QCOMPARE(m_sim->Slot(slot), Ts(slot + 1, 5, 2028, 20, slot, 0));
        for (int slot = 4; slot < 7; ++slot)  // never sent
            QCOMPARE(m_sim->Slot(slot), Ts(1, 1, 2027, 6 + slot, 0, 0));
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Chyba při komunikaci, program bude ukončen!"));
        QCOMPARE(m_messages[0].icon, MsgIcon::Error);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
        QVERIFY(!dlg.m_link.IsOpen());
    }

    // The unit answers the probe, then nothing: the start-up fails by the
    // 2-second limit with the error message and ends the program.
    void silentUnitEndsStartUp()
    {
        AddFault(CSimFault::Kind::NoReply, "SA");
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        QElapsedTimer elapsed;
        elapsed.start();
        StartUp(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000);

        QVERIFY(elapsed.elapsed() >= 2000);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Chyba při komunikaci, program bude ukončen!"));
        QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
        QVERIFY(!dlg.m_link.IsOpen());
        QVERIFY(dlg.DateCtrl(0)->isHidden());
    }

    void cancelledPortChoiceEndsSilently()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        dlg.show();
        QTRY_VERIFY(!finished.isEmpty());

        QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(m_sim->WireLog().empty());
    }

    // The clock row runs on with real time until the user edits it; a
    // successful "Nastav" writes what it shows and lets it run again.
    void clockRowKeepsTime()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QTRY_VERIFY(StartUpDone(dlg, finished));
        QTimeEdit* clock = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK);
        // Focus the window hands back on activation is no edit: the row runs on.
        QApplication::setActiveWindow(&dlg);
        dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->setFocus(Qt::ActiveWindowFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(clock->time(), kComputerTime.time().addSecs(1), 1500);

        clock->setTime(QTime(9, 0, 0));  // the user's edit
        QTest::qWait(1300);
        QCOMPARE(clock->time(), QTime(9, 0, 0));

        Click(dlg, kSet);
        QCOMPARE(m_sim->Clock().hour, 9);
        QTRY_COMPARE_WITH_TIMEOUT(clock->time(), QTime(9, 0, 1), 1500);
    }
};

QTEST_MAIN(TestTransfer)
#include "test_transfer.moc"
