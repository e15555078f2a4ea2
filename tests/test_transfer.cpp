// The start-up sequence, "Načti" and "Nastav" of the main window, schedule
// files and the wire trace, through the real tty layer against the simulated
// unit.

#include "a11y_events.h"
#include "cause_text.h"
#include "history.h"
#include "main_window.h"
#include "message_box.h"
#include "plain_opener.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "schedule_file.h"
#include "signal_watch.h"
#include "sim_unit.h"
#include "wire_trace.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Waits for the start-up to end well. The limit is generous, for a loaded
// machine running the sanitizer build; one that failed shows what the user
// was told and what went over the wire.
#define QVERIFY_STARTED_UP(dlg, finished)                                              \
    do {                                                                               \
        QTRY_VERIFY_WITH_TIMEOUT(StartUpDone(dlg, finished), kJobLimitMs);             \
        QVERIFY2((finished).isEmpty(), qPrintable(WhyEnded()));                        \
    } while (false)

namespace {

// Limit of the waits for a job's end: far beyond what any job takes.
constexpr int kJobLimitMs = 30000;

using Id = ControlId;
const QDateTime kComputerTime(QDate(2026, 12, 15), QTime(10, 20, 30));
// The unit's clock when the start-up first reads it: 37 s ahead.
const DeviceTimestamp kUnitClockBefore{15, 12, 2026, 10, 21, 7};
const QString kSeparator = QStringLiteral("  ·  ");

// The computer's clock of these tests: real monotonic time and waits, and a
// local time that reads kComputerTime.000 when it is first read (by the
// start-up's get clock) and runs on from there. Step() sets it on, as the
// real-time clock moves on while the monotonic clock stands in a suspend.
//
// A wait for a second's edge does not sleep: the clock is moved on to the
// moment waited for, so that the edge is met exactly however busy the
// machine is, and the values sent on edges are the same in every run.
class CTestClock final : public CWaitClock {
public:
    Clock::time_point Now() override { return Clock::now(); }
    void SleepFor(Clock::duration d) override { CWaitClock::Monotonic().SleepFor(d); }
    LocalTime LocalAt(Clock::time_point t) override
    {
        const std::lock_guard lock(m_mutex);
        return LocalAtLocked(t);
    }
    LocalTime WaitUntilLocal(LocalTime target, std::chrono::nanoseconds maxWait) override
    {
        const std::lock_guard lock(m_mutex);
        const LocalTime now = LocalAtLocked(Now());
        if (target <= now || target - now > maxWait)
            return now;
        m_step += target - now;
        return target;
    }

    // Not read yet; `onFirstReading` runs at the first reading.
    void Reset(std::function<void()> onFirstReading)
    {
        const std::lock_guard lock(m_mutex);
        m_anchor.reset();
        m_step = {};
        m_onFirstReading = std::move(onFirstReading);
    }
    void Step(std::chrono::nanoseconds by)
    {
        const std::lock_guard lock(m_mutex);
        m_step += by;
    }

private:
    LocalTime LocalAtLocked(Clock::time_point t)
    {
        if (!m_anchor) {
            m_anchor = t;
            if (m_onFirstReading)
                m_onFirstReading();
        }
        const QDateTime& c = kComputerTime;
        const std::chrono::local_days day{std::chrono::year{c.date().year()} /
                                          static_cast<unsigned>(c.date().month()) /
                                          static_cast<unsigned>(c.date().day())};
        return LocalTime{day} + std::chrono::seconds(c.time().msecsSinceStartOfDay() / 1000) + (t - *m_anchor) + m_step;
    }

    std::mutex m_mutex;
    std::optional<Clock::time_point> m_anchor;
    std::chrono::nanoseconds m_step{0};
    std::function<void()> m_onFirstReading;
};

CTestClock& TestClock()
{
    static CTestClock clock;
    return clock;
}

// The time of day on the tests' computer clock now.
QTime TestClockTime()
{
    CTestClock& clock = TestClock();
    const CWaitClock::LocalTime now = clock.LocalAt(clock.Now());
    const auto sinceMidnight = now - std::chrono::floor<std::chrono::days>(now);
    return QTime::fromMSecsSinceStartOfDay(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceMidnight).count()));
}

// What is wrong with a status part "<word> HH:MM:SS" that should carry the
// computer's time between `from` and now (a loaded machine may take many
// seconds over a job, and a set then tells how close it came); empty when
// nothing is.
QString StampProblem(const QString& part, const QString& word, QTime from)
{
    static const QRegularExpression stamp(QStringLiteral("^(\\S+) (\\d\\d:\\d\\d:\\d\\d)"
                                                         "( \\(hodiny jednotky s přesností ±\\d+ ms\\))?$"));
    const QRegularExpressionMatch match = stamp.match(part);
    if (!match.hasMatch() || match.captured(1) != word)
        return QStringLiteral("not \"%1 HH:MM:SS\": %2").arg(word, part);
    const QTime shown = QTime::fromString(match.captured(2), QStringLiteral("HH:mm:ss"));
    const QTime now = TestClockTime();
    if (shown < from || shown > now)
        return QStringLiteral("%1 not within %2 to %3").arg(part, from.toString(), now.toString());
    return {};
}

// Reaches the window's protected state the way the start-up leaves it.
// The ports the tests' windows offer, as main() owns them in the program.
CPortMap& TestPorts()
{
    static CPortMap ports;
    return ports;
}

// The computer's clock as the windows of these tests see it: synchronised,
// within 2 ms, so that no note is added unless a test asks for one.
CFixedComputerClock& SyncedComputerClock()
{
    static CFixedComputerClock clock(*ParseComputerClockStatus("synchronized:2000:1000"));
    return clock;
}

// The clock's history of the test's windows: a file of each test's own.
std::string& TestHistoryPath()
{
    static std::string path;
    return path;
}

class CProbedDlg : public CStartTimerDlg {
public:
    explicit CProbedDlg(CWaitClock& clock = TestClock()) : CStartTimerDlg(clock)
    {
        SetPorts(TestPorts());
        SetComputerClock(SyncedComputerClock());
        SetHistoryFile(TestHistoryPath());
    }
    CUnitWorker& Worker() { return m_worker; }
};

// Counts the paint events a widget gets.
class CPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

QString Golden(const char* name)
{
    QFile file(QStringLiteral(TIKLO_TEST_DATA_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(file.fileName());
    return QString::fromUtf8(file.readAll());
}

// The wire log against a golden transcript of a job that sets the unit's
// clock: the transcript, then only the readings of the clock that check the
// set (two when it held, more when it had to be measured in full).
QString CheckedWire(const std::vector<CSimWireEvent>& log, const char* golden)
{
    const QString expected = Golden(golden);
    const QString wire = QString::fromStdString(FormatWireLog(log));
    if (!wire.startsWith(expected))
        return wire;
    const QStringList check = wire.mid(expected.size()).split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression reading(QStringLiteral("^(> GA\\\\n|< \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\\\n)$"));
    bool readings = check.size() >= 4 && check.size() % 2 == 0;
    for (const QString& line : check)
        readings = readings && reading.match(line).hasMatch();
    return readings ? expected : wire;
}

DeviceTimestamp Ts(int d, int mo, int y, int h, int mi, int s)
{
    return {d, mo, y, h, mi, s};
}

// What a row shows, as the unit would be sent it.
DeviceTimestamp Shown(const CStartTimerDlg& dlg, int row)
{
    const QDate d = dlg.DateCtrl(row)->date();
    const QTime t = dlg.TimeCtrl(row)->time();
    return Ts(d.day(), d.month(), d.year(), t.hour(), t.minute(), t.second());
}

// The window's context-menu entry with `text`, enabled as it would be shown now.
QAction* MenuEntry(CStartTimerDlg& dlg, const QString& text)
{
    for (QMenu* menu : dlg.findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                emit menu->aboutToShow();
                return action;
            }
        }
    }
    return nullptr;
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
            ports->findChild<QComboBox*>()->setEditText(port);
            ports->OnOK();
        });
        dlg.show();
    }

    // Start-up has run (successfully or not) once the window was told the
    // port and either ended or finished its job.
    static bool StartUpDone(CProbedDlg& dlg, QSignalSpy& finished)
    {
        return !finished.isEmpty() || (!dlg.Port().isEmpty() && !dlg.Busy() && dlg.LinkOpen());
    }

    void EditRow(CStartTimerDlg& dlg, int row, const DeviceTimestamp& ts)
    {
        dlg.DateCtrl(row)->setDate(QDate(ts.year, ts.month, ts.day));
        dlg.TimeCtrl(row)->setTime(QTime(ts.hour, ts.minute, ts.second));
    }

    void Click(CStartTimerDlg& dlg, ControlId id)
    {
        auto* button = qobject_cast<QPushButton*>(dlg.Control(id));
        QVERIFY(button);
        button->click();
    }

    // Another simulated unit in place of init()'s, the only port listed.
    void ReplaceUnit(const CSimUnit::Options& options)
    {
        m_sim = std::make_unique<CSimUnit>(options);
        QVERIFY(m_sim->Start());
        TestPorts().ClearRegistered();
        QCOMPARE(TestPorts().Register(m_sim->DevicePath()), 1);
    }

    // Clicks a button and waits until the job it started has ended.
    void ClickAndWait(CStartTimerDlg& dlg, ControlId id)
    {
        Click(dlg, id);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
    }

    // A fault on the unit's next commands (not on those already answered).
    void AddFault(CSimFault::Kind kind, const char* match, std::chrono::milliseconds delay = {})
    {
        CSimFault fault;
        fault.kind = kind;
        fault.match = match;
        fault.delay = delay;
        fault.fromCommand = m_sim->CommandCount();
        m_sim->AddFault(fault);
    }

    // What the user was told and what the wire saw, for a start-up that ended.
    QString WhyEnded() const
    {
        QStringList told;
        for (const ShownMessage& m : m_messages)
            told << m.text;
        return QStringLiteral("the window ended; told: [%1]; wire:\n%2")
            .arg(told.join(QStringLiteral(" | ")), QString::fromStdString(FormatWireLog(m_sim->WireLog())));
    }

    std::vector<std::string> ReceivedCommands() const
    {
        std::vector<std::string> commands;
        for (const CSimWireEvent& e : m_sim->WireLog()) {
            if (e.dir == CSimWireEvent::Dir::Received)
                commands.push_back(e.bytes);
        }
        return commands;
    }

    // Answers the window's file choices with `path`, counting them.
    void ChooseFile(CStartTimerDlg& dlg, const QString& path)
    {
        dlg.SetScheduleFileChooser([this, path](CStartTimerDlg::ScheduleFileAction action, const QString&) {
            m_fileChoices.append(action);
            return path;
        });
    }

    std::unique_ptr<CSimUnit> m_sim;
    std::unique_ptr<QTemporaryDir> m_historyDir;
    QList<CStartTimerDlg::ScheduleFileAction> m_fileChoices;
    QList<ShownMessage> m_messages;
    QList<ShownMessage> m_questions;
    QList<ShownMessage> m_doubts;  // the questions about doubtful starts
    bool m_answer = false;
    bool m_doubtAnswer = true;

private slots:
    void init()
    {
        TestPorts().SetSystemPorts({});
        TestPorts().ClearRegistered();
        // Paced: the unit takes a set-clock value when its line feed has
        // arrived, as a real one does.
        CSimUnit::Options options;
        options.paced = true;
        m_sim = std::make_unique<CSimUnit>(options);
        m_historyDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_historyDir->isValid());
        TestHistoryPath() = m_historyDir->filePath(QStringLiteral("history.sqlite")).toStdString();
        TestClock().Reset([sim = m_sim.get()] { sim->SetClock(kUnitClockBefore); });
        QVERIFY(m_sim->Start());
        QCOMPARE(TestPorts().Register(m_sim->DevicePath()), 1);
        m_messages.clear();
        m_questions.clear();
        m_doubts.clear();
        m_fileChoices.clear();
        m_answer = false;
        m_doubtAnswer = true;
        SetMessagePresenter([this](QWidget*, const ShownMessage& m) { m_messages.append(m); });
        SetQuestionPresenter([this](QWidget*, const ShownMessage& q) {
            // The question about starts that look like a slip is its own:
            // answered "Ano" unless a test says otherwise.
            if (q.text.startsWith(QStringLiteral("Tyto časy startu vypadají jako omyl"))) {
                m_doubts.append(q);
                return m_doubtAnswer;
            }
            m_questions.append(q);
            return m_answer;
        });
    }

    void cleanup()
    {
        SetMessagePresenter({});
        SetQuestionPresenter({});
        m_sim.reset();
        QVERIFY2(!QApplication::overrideCursor(), "the busy cursor outlived the exchanges");
    }

    // The whole start-up on the wire, byte for byte, and what the rows show.
    void startUpReadsEveryRow()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);

        QCOMPARE(CheckedWire(m_sim->WireLog(), "startup.txt"), Golden("startup.txt"));
        QVERIFY(finished.isEmpty());
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(dlg.Port(), QString::fromStdString(m_sim->DevicePath()));
        QVERIFY(dlg.LinkOpen());
        for (int row = 0; row < CStartTimerDlg::kRowCount; ++row) {
            QVERIFY(dlg.DateCtrl(row)->isVisible());
            QVERIFY(dlg.TimeCtrl(row)->isVisible());
        }
        for (int slot = 0; slot < 7; ++slot) {
            QCOMPARE(dlg.DateCtrl(slot)->date(), QDate(2027, 1, 1));
            QCOMPARE(dlg.TimeCtrl(slot)->time(), QTime(6 + slot, 0, 0));
        }
        // Set on the edge of 10:20:31 and read just after it; it ticks on.
        QCOMPARE(dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->date(), kComputerTime.date());
        // The set is read back for two seconds more before the job ends (for
        // up to seven when a loaded machine made it late and it is measured).
        const QTime clock = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK)->time();
        QVERIFY2(clock >= QTime(10, 20, 31) && clock <= TestClockTime().addSecs(1), qPrintable(clock.toString()));
        // The keyboard focus is on the first start, not on a button that a
        // stray Enter would press.
        QCOMPARE(dlg.focusWidget(), static_cast<QWidget*>(dlg.DateCtrl(0)));
        // How close the set came is added only when worse than 3 ms (a
        // loaded machine).
        QCOMPARE(dlg.StatusText().section(kSeparator, 0, 0), QString::fromStdString(m_sim->DevicePath()));
        QVERIFY2(QRegularExpression(QStringLiteral("^Hodiny jednotky se lišily o \\+37 s; nastaveny\\."
                                                   "( \\(hodiny jednotky s přesností ±\\d+ ms\\))?$"))
                     .match(dlg.StatusText().section(kSeparator, 1))
                     .hasMatch(),
                 qPrintable(dlg.StatusText()));
        for (int row = 0; row < CStartTimerDlg::kRowCount; ++row)
            QVERIFY(!dlg.RowEdited(row) && !dlg.RowInvalid(row));
    }

    // The computer's clock, which the unit is set from: a line of its own
    // below the status line after the start-up, "Nastav" and a measurement
    // when it is not to be trusted or nothing is known of it, announced with
    // each of those outcomes, and gone (its room given back) once it is
    // synchronised again. "Načti" leaves it as it is.
    void computerClockNote_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("note");
        QTest::newRow("synchronised") << "synchronized:2000:1000" << "";
        QTest::newRow("not synchronised") << "unsynchronized:16000000:16000000"
                                          << "Hodiny počítače nejsou synchronizované (chyba až 16 s).";
        QTest::newRow("may be 250 ms off") << "synchronized:250000:1000" << "Hodiny počítače mohou být až o 250 ms mimo.";
        QTest::newRow("unknown") << "unknown:time.example.org"
                                 << "Synchronizaci hodin počítače nelze ověřit (časový server time.example.org).";
    }
    void computerClockNote()
    {
        QFETCH(QString, status);
        QFETCH(QString, note);
        CFixedComputerClock computer(*ParseComputerClockStatus(status.toStdString()));
        CProbedDlg dlg;
        dlg.SetComputerClock(computer);
        // Below the status line (as many lines as its text takes) the window
        // keeps this margin, and the note's room when there is a note.
        const int belowLine = [] {
            CProbedDlg plain;
            plain.show();  // built on first show
            return plain.height() - plain.findChild<QLabel*>(QStringLiteral("statusLine"))->geometry().bottom();
        }();
        const auto heightWithoutNote = [&] {
            return dlg.findChild<QLabel*>(QStringLiteral("statusLine"))->geometry().bottom() + belowLine;
        };
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        const auto verifyNote = [&](const QString& expected) {
            QCOMPARE(dlg.StatusNote(), expected);
            QCOMPARE(dlg.height() > heightWithoutNote(), !expected.isEmpty());
            const QString outcome = dlg.StatusText().section(kSeparator, 1);
            QCOMPARE(dlg.Announced(), expected.isEmpty() ? outcome : outcome + u' ' + expected);
        };
        verifyNote(note);
        // The status line itself says what it said before.
        QVERIFY2(dlg.StatusText().section(kSeparator, 1).startsWith(QStringLiteral("Hodiny jednotky se lišily o ")),
                 qPrintable(dlg.StatusText()));
        // The note's text is labelled by its icon: no stray label of the
        // window, which a screen reader reads before each announcement.
        const QList<QLabel*> noteParts = dlg.findChild<QWidget*>(QStringLiteral("statusNote"))->findChildren<QLabel*>();
        QCOMPARE(noteParts.size(), 2);
        QLabel* noteIcon = noteParts[0];
        QLabel* noteText = noteParts[1];
        const auto labels = QAccessible::queryAccessibleInterface(noteText)->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first->object(), noteIcon);
        if (!note.isEmpty())
            QCOMPARE(labels[0].first->text(QAccessible::Name),
                     QString::fromUtf8(status.startsWith("unknown") ? "Poznámka" : "Varování"));

        CA11yEvents events;
        ClickAndWait(dlg, Id::Load);
        QVERIFY(dlg.StatusText().section(kSeparator, 1).startsWith(QStringLiteral("Načteno ")));
        verifyNote(note);
        // Told once, with the outcome; the note's line is not renamed to
        // what it already says.
        QCOMPARE(events.Announcements(), QStringList{dlg.Announced()});
        QVERIFY(events.NamesOf(noteText).isEmpty() && events.NamesOf(noteIcon).isEmpty());

        EditRow(dlg, 3, Ts(4, 4, 2031, 4, 4, 4));
        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_messages.size(), 1);
        verifyNote(note);

        // Synchronised meanwhile: the next measurement says nothing of it.
        computer = CFixedComputerClock(*ParseComputerClockStatus("synchronized:2000:1000"));
        dlg.OnMeasure();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
        verifyNote(QString());
        QCOMPARE(dlg.height(), heightWithoutNote());
    }

    // "Nastav" writes exactly the rows shown; "Načti" then discards edits.
    // The rows are the user's again once the unit's clock is being read
    // back after a set: "Nastav" pressed then writes at once, the reading
    // back gives way after the reading under way, and its result is not
    // shown.
    void setDuringReadingBack()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        // The reading back's first reply comes late, so that it is surely
        // under way when "Nastav" is pressed. R, GA, SA, GS 0..6 and the
        // clock row's GA come first.
        CSimFault slow;
        slow.kind = CSimFault::Kind::Delay;
        slow.match = "GA";
        slow.fromCommand = 11;
        slow.delay = 1500ms;
        m_sim->AddFault(slow);
        StartUp(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || (dlg.Busy() && dlg.Control(Id::Set)->isEnabled()),
                                 kJobLimitMs);
        QVERIFY2(finished.isEmpty(), qPrintable(WhyEnded()));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(dlg.Announced().startsWith(QStringLiteral("Hodiny jednotky se lišily")));
        m_sim->ClearFaults();

        EditRow(dlg, 4, Ts(5, 3, 2027, 5, 15, 0));
        ClickAndWait(dlg, Id::Set);
        QVERIFY2(finished.isEmpty(), qPrintable(WhyEnded()));
        QCOMPARE(m_sim->Slot(4), Ts(5, 3, 2027, 5, 15, 0));
        // The write came right after the start-up's rows, or after the one
        // reading of the check that was under way: never after both.
        const std::vector<CSimWireEvent> log = m_sim->WireLog();
        std::vector<std::string> received;
        for (const CSimWireEvent& e : log) {
            if (e.dir == CSimWireEvent::Dir::Received)
                received.push_back(e.bytes);
        }
        QString sent;
        for (const std::string& r : received)
            sent += QString::fromStdString(r).replace(u'\n', QStringLiteral("|"));
        QVERIFY2(received.size() > 13, qPrintable(sent));
        const std::size_t write = received[11] == "GA\n" ? 12 : 11;
        QVERIFY2(received[write].starts_with("SS 0 "), qPrintable(sent));
        const QString written = dlg.StatusText().section(kSeparator, 1, 1);
        QVERIFY2(written.startsWith(QStringLiteral("Zapsáno")), qPrintable(written));
    }

    void setWritesRowsAndLoadDiscardsEdits()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);

        for (int slot = 0; slot < 7; ++slot)
            EditRow(dlg, slot, Ts(slot + 1, 3, 2027, slot + 1, 15, 0));
        EditRow(dlg, CStartTimerDlg::ROW_CLOCK, Ts(24, 12, 2026, 18, 0, 0));
        QVERIFY(dlg.RowEdited(4));
        m_sim->ClearWireLog();
        ClickAndWait(dlg, Id::Set);

        QCOMPARE(CheckedWire(m_sim->WireLog(), "set.txt"), Golden("set.txt"));
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Byly nastaveny nové hodnoty"));
        QCOMPARE(m_messages[0].icon, MsgIcon::Information);
        QCOMPARE(m_sim->Slot(4), Ts(5, 3, 2027, 5, 15, 0));
        QVERIFY(!dlg.RowEdited(4));
        const QString written = dlg.StatusText().section(kSeparator, 1, 1);
        const QString writtenProblem = StampProblem(written, QStringLiteral("Zapsáno"), kComputerTime.time());
        QVERIFY2(writtenProblem.isEmpty(), qPrintable(writtenProblem));
        // Told to a screen reader as it is shown.
        QCOMPARE(dlg.Announced(), dlg.StatusText().section(kSeparator, 1, 1));

        EditRow(dlg, 4, Ts(9, 9, 2030, 9, 9, 9));
        m_answer = true;
        ClickAndWait(dlg, Id::Load);
        QCOMPARE(m_questions.size(), 1);
        const QString loadedProblem = StampProblem(dlg.StatusText().section(kSeparator, 1, 1), QStringLiteral("Načteno"),
                                                   QTime::fromString(written.section(u' ', 1), QStringLiteral("HH:mm:ss")));
        QVERIFY2(loadedProblem.isEmpty(), qPrintable(loadedProblem));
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
        QVERIFY_STARTED_UP(dlg, finished);

        QVERIFY(finished.isEmpty());
        QCOMPARE(dlg.DateCtrl(2)->date(), before);
        QCOMPARE(dlg.TimeCtrl(2)->time(), QTime(8, 0, 0));
        QCOMPARE(dlg.DateCtrl(3)->date(), QDate(2027, 1, 1));
        QCOMPARE(dlg.TimeCtrl(6)->time(), QTime(12, 0, 0));
        QVERIFY(m_messages.isEmpty());
    }

    // Rows the unit reported as no valid date or time are marked, with the
    // reply in the tooltip, and "Nastav" sends nothing while any is left: it
    // used to write the picker's placeholder into the slot and the clock.
    void invalidRowsAreNotWritten()
    {
        AddFault(CSimFault::Kind::InvalidDate, "GS 2");
        AddFault(CSimFault::Kind::NonDigit, "GA");
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        QVERIFY(finished.isEmpty());

        QVERIFY(dlg.RowInvalid(2));
        QVERIFY(dlg.RowInvalid(CStartTimerDlg::ROW_CLOCK));
        // The unit's clock was no valid time before the set either, nor
        // when it was read back.
        QCOMPARE(dlg.StatusText().section(kSeparator, 1, 1),
                 QStringLiteral("Hodiny jednotky nastaveny. (hodiny jednotky po nastavení nehlásí platný, běžící čas; nastavte je znovu)"));
        QVERIFY(!dlg.RowInvalid(1) && !dlg.RowInvalid(3));
        QVERIFY(dlg.DateCtrl(2)->toolTip().contains(QStringLiteral("31.02.2005 08:00:00")));
        QVERIFY(dlg.TimeCtrl(2)->toolTip().isEmpty());  // the time was valid and is shown
        QVERIFY(dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK)->toolTip().contains(QStringLiteral("xx.xx.xxxx xx:xx:xx")));
        // Not by colour alone: a screen reader hears it, and an icon stands
        // beside the row.
        const auto description = [&dlg](QWidget* w) {
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
        };
        QCOMPARE(description(dlg.DateCtrl(2)), dlg.DateCtrl(2)->toolTip());
        QVERIFY(description(dlg.TimeCtrl(2)).isEmpty());
        auto* mark = dlg.findChild<QLabel*>(QStringLiteral("rowMark2"));
        QVERIFY(mark && mark->isVisible() && !mark->pixmap().isNull());
        QVERIFY(!dlg.findChild<QLabel*>(QStringLiteral("rowMark3"))->isVisible());

        m_sim->ClearWireLog();
        ClickAndWait(dlg, Id::Set);
        QVERIFY(m_sim->WireLog().empty());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
        QVERIFY2(m_messages[0].text.contains(QStringLiteral("Aktuální čas, Start 3")), qPrintable(m_messages[0].text));

        // Setting only the time of the clock row is not enough: its date is
        // still the placeholder.
        EditRow(dlg, 2, Ts(3, 2, 2027, 8, 0, 0));
        dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK)->setTime(QTime(7, 0, 0));
        QVERIFY(!dlg.RowInvalid(2));
        QVERIFY(!mark->isVisible());
        QCOMPARE(description(dlg.DateCtrl(2)), QStringLiteral("Změněno, dosud nezapsáno do jednotky."));
        QCOMPARE(description(dlg.TimeCtrl(2)), QStringLiteral("Změněno, dosud nezapsáno do jednotky."));
        QVERIFY(dlg.RowInvalid(CStartTimerDlg::ROW_CLOCK));
        // Edited and still invalid: two sentences, not one run-on.
        QCOMPARE(description(dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)),
                 QStringLiteral("Změněno, dosud nezapsáno do jednotky. ") +
                     dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->toolTip());
        ClickAndWait(dlg, Id::Set);
        QVERIFY(m_sim->WireLog().empty());
        QCOMPARE(m_messages.size(), 2);
        QVERIFY(!m_messages[1].text.contains(QStringLiteral("Start 3")));

        dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->setDate(QDate(2027, 2, 1));
        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_messages.size(), 3);
        QCOMPARE(m_messages[2].icon, MsgIcon::Information);
        QCOMPARE(m_sim->Slot(2), Ts(3, 2, 2027, 8, 0, 0));
        QCOMPARE(m_sim->Clock().day, 1);
        QCOMPARE(m_sim->Clock().month, 2);
    }

    // A read that fails: the rows up to the failing one are shown (that one
    // with its old contents), the link is closed, the user is told, and the
    // program ends, at start-up as after "Načti".
    void readFailureEndsProgram_data()
    {
        QTest::addColumn<bool>("atStartUp");
        QTest::newRow("start-up") << true;
        QTest::newRow("Načti") << false;
    }
    void readFailureEndsProgram()
    {
        QFETCH(bool, atStartUp);
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        if (atStartUp)
            AddFault(CSimFault::Kind::NoReply, "GS 3");
        StartUp(dlg);
        if (!atStartUp) {
            QVERIFY_STARTED_UP(dlg, finished);
            AddFault(CSimFault::Kind::NoReply, "GS 3");
            Click(dlg, Id::Load);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kJobLimitMs);

        QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
        QVERIFY(dlg.EndedOnFailure());  // the program's exit status is 1
        QVERIFY(!dlg.LinkOpen());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QStringLiteral("test_transfer"));
        QCOMPARE(m_messages[0].text, QStringLiteral("Chyba při komunikaci, program bude ukončen!"));
        QCOMPARE(m_messages[0].icon, MsgIcon::Error);
        for (int row = 0; row <= 3; ++row)
            QVERIFY(dlg.DateCtrl(row)->isVisibleTo(&dlg) && dlg.TimeCtrl(row)->isVisibleTo(&dlg));
        for (int row : {4, 5, 6, int(CStartTimerDlg::ROW_CLOCK)})
            QCOMPARE(dlg.DateCtrl(row)->isVisibleTo(&dlg), !atStartUp);
        QCOMPARE(ReceivedCommands().back(), std::string("GS 3\n"));
    }

    // A unit that is slow to answer leaves the window live: it repaints, the
    // clock row ticks, the busy cursor shows and only "Konec" takes input.
    void windowStaysLiveWhileUnitIsSlow()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);

        AddFault(CSimFault::Kind::Delay, "GS 0", 1700ms);  // under the 2-s limit
        QTimeEdit* clock = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK);
        const QTime shown = clock->time();
        CPaintCounter painted;
        dlg.installEventFilter(&painted);
        // The focus stays where it was (the first date after the start-up):
        // that picker keeps it, read-only, and takes no step meanwhile.
        QApplication::setActiveWindow(&dlg);
        QTRY_VERIFY(dlg.DateCtrl(0)->hasFocus());
        const QDate firstDate = dlg.DateCtrl(0)->date();
        CA11yEvents events;
        Click(dlg, Id::Load);

        QVERIFY(dlg.Busy());
        QTRY_COMPARE(dlg.StatusText().section(kSeparator, 1, 1), QStringLiteral("Čtu Start 1…"));
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        for (ControlId id : {Id::Set, Id::Load, Id::About})
            QVERIFY(!dlg.Control(id)->isEnabled());
        QVERIFY(!dlg.DateCtrl(1)->isEnabled());
        QVERIFY(dlg.DateCtrl(0)->hasFocus());
        QVERIFY(dlg.DateCtrl(0)->isReadOnly());
        QTest::keyClick(dlg.DateCtrl(0), Qt::Key_Up);
        QCOMPARE(dlg.DateCtrl(0)->date(), firstDate);
        QVERIFY(dlg.Control(Id::Ok)->isEnabled());

        dlg.update();
        QTRY_VERIFY_WITH_TIMEOUT(painted.paints > 0, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(clock->time() != shown, 1600);
        QVERIFY2(dlg.Busy(), "the slow exchange ended before the window was seen live");
        QCOMPARE(ReceivedCommands().back(), std::string("GS 0\n"));

        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(dlg.Control(Id::Set)->isEnabled());
        QVERIFY(dlg.DateCtrl(0)->isEnabled() && !dlg.DateCtrl(0)->isReadOnly());
        QVERIFY(finished.isEmpty());
        // The focus never moved, and the outcome was announced once.
        QVERIFY(dlg.DateCtrl(0)->hasFocus());
        QCOMPARE(events.Count(QAccessible::Focus), 0);
        QCOMPARE(events.Announcements().size(), 1);
        QVERIFY2(events.Announcements().first().startsWith(QStringLiteral("Načteno ")),
                 qPrintable(events.Announcements().first()));
    }

    // "Konec" during a job: the exchange in flight ends, nothing more is
    // sent, the link is closed and the program ends, without a question.
    // "Konec" during a read stops it after the exchange in flight; during a
    // write it asks first: "Ano" stops it so, "Ne" lets it finish and ends then.
    void konecDuringJob_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("Ano: stop the write") << true;
        QTest::newRow("Ne: finish the write") << false;
    }
    void konecDuringJob()
    {
        QFETCH(bool, answer);
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        AddFault(CSimFault::Kind::Delay, "GS 2", 800ms);
        EditRow(dlg, 5, Ts(1, 1, 2030, 1, 0, 0));
        m_answer = true;
        ClickAndWait(dlg, Id::Load);  // discards the edit, so nothing is unsent

        EditRow(dlg, 5, Ts(1, 1, 2030, 1, 0, 0));
        AddFault(CSimFault::Kind::Delay, "SS 2", 800ms);
        Click(dlg, Id::Set);
        QTRY_COMPARE(dlg.StatusText().section(kSeparator, 1, 1), QStringLiteral("Zapisuji Start 3…"));
        m_answer = answer;
        QElapsedTimer elapsed;
        elapsed.start();
        Click(dlg, Id::Ok);
        QCOMPARE(m_questions.size(), 2);  // the one before "Načti", and this one
        QCOMPARE(m_questions[1].text, QStringLiteral("Zápis do jednotky ještě probíhá. "
                                                     "Ukončit a nechat jednotku zapsanou jen zčásti?"));
        if (answer) {
            QCOMPARE(finished.size(), 1);
            QVERIFY(elapsed.elapsed() < 2500);
        } else {
            QVERIFY(finished.isEmpty());
            Click(dlg, Id::Ok);  // asked once only
            QCOMPARE(m_questions.size(), 2);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        }
        QVERIFY(!dlg.LinkOpen());
        QVERIFY(!dlg.EndedOnFailure());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(m_messages.isEmpty());
        if (answer) {
            QTest::qWait(100);
            QCOMPARE(ReceivedCommands().back().substr(0, 5), std::string("SS 2 "));
        } else {
            // The write ran to its end: the clock set, then read back.
            std::vector<std::string> commands = ReceivedCommands();
            while (!commands.empty() && commands.back() == "GA\n")
                commands.pop_back();
            QVERIFY(!commands.empty());
            QCOMPARE(commands.back().substr(0, 3), std::string("SA "));
            QCOMPARE(m_sim->Slot(5), Ts(1, 1, 2030, 1, 0, 0));
        }
    }

    // Unsent edits: "Načti", "Konec", Esc and the close box ask first, and
    // "Ne" keeps everything as it was; without edits they act at once.
    void unsentEditsQuestion_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Načti, nothing edited") << "load" << false << false;
        QTest::newRow("Načti, Ano") << "load" << true << true;
        QTest::newRow("Načti, Ne") << "load" << true << false;
        QTest::newRow("Konec, nothing edited") << "konec" << false << false;
        QTest::newRow("Konec, Ano") << "konec" << true << true;
        QTest::newRow("Konec, Ne") << "konec" << true << false;
        QTest::newRow("Esc, Ne") << "escape" << true << false;
        QTest::newRow("close box, Ne") << "close" << true << false;
        QTest::newRow("close box, Ano") << "close" << true << true;
    }
    void unsentEditsQuestion()
    {
        QFETCH(QString, how);
        QFETCH(bool, edited);
        QFETCH(bool, answer);
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        if (edited)
            EditRow(dlg, 4, Ts(9, 9, 2030, 9, 9, 9));
        m_answer = answer;
        m_sim->ClearWireLog();

        if (how == "load")
            ClickAndWait(dlg, Id::Load);
        else if (how == "konec")
            Click(dlg, Id::Ok);
        else if (how == "escape")
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            dlg.close();

        QCOMPARE(m_questions.size(), edited ? 1 : 0);
        if (edited) {
            QCOMPARE(m_questions[0].icon, MsgIcon::Question);
            QVERIFY2(m_questions[0].text.contains(QStringLiteral("Start 5")), qPrintable(m_questions[0].text));
        }
        const bool acts = !edited || answer;
        if (how == "load") {
            QCOMPARE(!m_sim->WireLog().empty(), acts);
            QCOMPARE(dlg.DateCtrl(4)->date(), acts ? QDate(2027, 1, 1) : QDate(2030, 9, 9));
            QCOMPARE(dlg.RowEdited(4), !acts);
            QVERIFY(finished.isEmpty());
        } else {
            QCOMPARE(finished.size(), acts ? 1 : 0);
            QCOMPARE(dlg.LinkOpen(), !acts);
            QVERIFY(m_sim->WireLog().empty());
        }
    }

    // A termination signal (a logout, Ctrl+C, a closed terminal) ends the
    // program without a question, also during a job, and the port is left
    // free: a pty kept its exclusive flag after the program was killed.
    void terminationSignalFreesPort_data()
    {
        QTest::addColumn<int>("signo");
        QTest::addColumn<bool>("duringJob");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT during a job") << SIGINT << true;
        QTest::newRow("SIGHUP") << SIGHUP << false;
    }
    void terminationSignalFreesPort()
    {
        QFETCH(int, signo);
        QFETCH(bool, duringJob);
        CSignalWatch watch;
        QVERIFY(watch.Active());
        CProbedDlg dlg;
        connect(&watch, &CSignalWatch::Caught, &dlg, &CStartTimerDlg::OnTerminationSignal);
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        EditRow(dlg, 1, Ts(2, 2, 2030, 2, 2, 2));  // nobody may be there to answer
        if (duringJob) {
            AddFault(CSimFault::Kind::Delay, "SS 0", 500ms);
            Click(dlg, Id::Set);
            QVERIFY(dlg.Busy());
        }
        CSerialLink other;
        QVERIFY(!other.Open(m_sim->DevicePath(), kBaudRate));

        std::raise(signo);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(m_questions.isEmpty());
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!dlg.LinkOpen());
        QVERIFY(other.Open(m_sim->DevicePath(), kBaudRate));
        QVERIFY(ProbeUnit(other));
    }

    // A typed date that does not exist is refused by "Nastav" with its row
    // named; starts that look like a slip (in the past, a duplicate) are
    // asked about once, all of them in one question, and "Ne" writes nothing.
    void setRefusesImpossibleAndAsksAboutDoubts()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
        const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));

        QDateEdit* picker = dlg.DateCtrl(3);
        picker->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(picker->hasFocus());
        picker->setCurrentSectionIndex(0);
        picker->setSelectedSection(picker->sectionAt(0));
        QTest::keyClicks(picker, QStringLiteral("31.02.2027"));
        QTest::keyClick(picker, Qt::Key_Tab);
        QVERIFY(dlg.RowInvalid(3));
        m_sim->ClearWireLog();
        ClickAndWait(dlg, Id::Set);
        QVERIFY(m_sim->WireLog().empty());
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].text.startsWith(QStringLiteral("Tato data neexistují: Start 4 („31.02.2027“).")),
                 qPrintable(m_messages[0].text));

        EditRow(dlg, 3, Ts(4, 1, 2027, 9, 0, 0));
        EditRow(dlg, 1, Ts(1, 1, 2026, 6, 0, 0));  // in the past
        EditRow(dlg, 5, Ts(4, 1, 2027, 9, 0, 0));  // the same as Start 4
        m_doubtAnswer = false;
        ClickAndWait(dlg, Id::Set);
        QVERIFY(m_sim->WireLog().empty());
        QCOMPARE(m_doubts.size(), 1);
        const QString asked = m_doubts[0].text;
        QVERIFY2(asked.contains(QStringLiteral("Start 2 je v minulosti (01.01.2026 06:00:00).")) &&
                     asked.contains(QStringLiteral("Start 6 je stejný jako Start 4 (04.01.2027 09:00:00).")),
                 qPrintable(asked));
        QVERIFY(dlg.RowEdited(1) && dlg.RowEdited(5));

        m_doubtAnswer = true;
        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_doubts.size(), 2);
        QCOMPARE(m_messages.back().text, QStringLiteral("Byly nastaveny nové hodnoty"));
        QCOMPARE(m_sim->Slot(1), Ts(1, 1, 2026, 6, 0, 0));
        QCOMPARE(m_sim->Slot(5), Ts(4, 1, 2027, 9, 0, 0));
    }

    // "Nastav" fails where the table says: the window stays, the unit holds
    // what the message says reached it (and the failing row is the only one
    // in doubt), the rows that did not get there keep the user's values
    // marked as unsent, and "Nastav" writes them once the unit answers again.
    // A pulled adapter is told as such, and the window waits for it.
    void setFailureKeepsWindow_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QByteArray>("on");
        QTest::addColumn<int>("written");  // rows acknowledged: starts, then the clock
        QTest::addColumn<QString>("told");
        const int none = int(CSimFault::Kind::NoReply);
        const QString nothing = QStringLiteral("Do jednotky nebylo nic zapsáno.");
        QTest::newRow("SS 0 unanswered") << none << QByteArray("SS 0") << 0 << nothing;
        for (int slot = 1; slot < 7; ++slot) {
            const QString done = slot == 1 ? QStringLiteral("Start 1") : QStringLiteral("Start 1–%1").arg(slot);
            const QString missing = slot == 6 ? QStringLiteral("Start 7") : QStringLiteral("Start %1–7").arg(slot + 1);
            QTest::addRow("SS %d unanswered", slot) << none << QByteArray("SS ") + QByteArray::number(slot) << slot
                                                    << QStringLiteral("Zapsáno: %1. Nezapsáno: %2 a hodiny.").arg(done, missing);
        }
        QTest::newRow("SA unanswered") << none << QByteArray("SA") << 7
                                       << QStringLiteral("Zapsáno: Start 1–7. Nezapsáno: hodiny.");
        QTest::newRow("read-back unanswered") << none << QByteArray("GA") << 8
                                              << QStringLiteral("Zapsáno: Start 1–7 a hodiny.");
        QTest::newRow("SS 3 refused") << int(CSimFault::Kind::Replace) << QByteArray("SS 3") << 3
                                      << QStringLiteral("Zapsáno: Start 1–3. Nezapsáno: Start 4–7 a hodiny.");
        QTest::newRow("SA refused") << int(CSimFault::Kind::Replace) << QByteArray("SA") << 7
                                    << QStringLiteral("Zapsáno: Start 1–7. Nezapsáno: hodiny.");
        QTest::newRow("adapter pulled at SS 3") << int(CSimFault::Kind::HangUp) << QByteArray("SS 3") << 3
                                                << QStringLiteral("Zapsáno: Start 1–3. Nezapsáno: Start 4–7 a hodiny.");
        QTest::newRow("adapter pulled at the read-back") << int(CSimFault::Kind::HangUp) << QByteArray("GA") << 8
                                                         << QStringLiteral("Zapsáno: Start 1–7 a hodiny.");
    }
    void setFailureKeepsWindow()
    {
        QFETCH(int, fault);
        QFETCH(QByteArray, on);
        QFETCH(int, written);
        QFETCH(QString, told);
        const bool pulled = fault == int(CSimFault::Kind::HangUp);
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);

        const auto wanted = [](int slot) { return Ts(slot + 1, 3, 2027, 20, slot, 0); };
        const DeviceTimestamp clock = Ts(24, 12, 2026, 18, 0, 0);
        for (int slot = 0; slot < 7; ++slot)
            EditRow(dlg, slot, wanted(slot));
        EditRow(dlg, CStartTimerDlg::ROW_CLOCK, clock);
        CSimFault f;
        f.kind = static_cast<CSimFault::Kind>(fault);
        f.match = on.toStdString();
        f.extra = "0\n";
        f.fromCommand = m_sim->CommandCount();
        m_sim->AddFault(f);
        ClickAndWait(dlg, Id::Set);

        // A failure in the reading back comes after the write was told done.
        QTRY_VERIFY_WITH_TIMEOUT(!m_messages.isEmpty() && m_messages.back().icon == MsgIcon::Error, kJobLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
        QVERIFY(finished.isEmpty());
        QCOMPARE(m_messages.size(), written == 8 ? 2 : 1);
        const QString message = m_messages.back().text;
        QVERIFY2(message.contains(told), qPrintable(message));
        QCOMPARE(message.contains(QStringLiteral("Adaptér byl odpojen; zapojte jej znovu.")), pulled);
        for (int slot = 0; slot < 7; ++slot) {
            // What the unit holds: each acknowledged row, and nothing after
            // the one that failed (that one may have been taken unanswered).
            if (slot < written)
                QCOMPARE(m_sim->Slot(slot), wanted(slot));
            else if (slot > written)
                QCOMPARE(m_sim->Slot(slot), Ts(1, 1, 2027, 6 + slot, 0, 0));
            QCOMPARE(dlg.RowEdited(slot), slot >= written);
        }
        QCOMPARE(dlg.RowEdited(CStartTimerDlg::ROW_CLOCK), written < 8);
        if (pulled) {
            QTRY_COMPARE(dlg.StatusText().section(kSeparator, 1, 1), QStringLiteral("Jednotka odpojena."));
            QVERIFY(!dlg.Control(Id::Set)->isEnabled());
            QVERIFY(!dlg.LinkOpen());
            return;
        }
        // Tried again: every row written now.
        m_sim->ClearFaults();
        QVERIFY(dlg.Control(Id::Set)->isEnabled());
        const qsizetype shown = m_messages.size();
        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_messages.size(), shown + 1);
        QCOMPARE(m_messages.back().text, QStringLiteral("Byly nastaveny nové hodnoty"));
        for (int slot = 0; slot < 7; ++slot) {
            QCOMPARE(m_sim->Slot(slot), wanted(slot));
            QVERIFY(!dlg.RowEdited(slot));
        }
        QVERIFY(!dlg.RowEdited(CStartTimerDlg::ROW_CLOCK));
        QVERIFY(finished.isEmpty());
    }

    // The unit answers the probe, then nothing (or reads its clock, then
    // nothing): the start-up fails by the 2-second limit with the error
    // message and ends the program.
    void silentUnitEndsStartUp_data()
    {
        QTest::addColumn<QByteArray>("silentFrom");
        QTest::newRow("get clock") << QByteArray("GA");
        QTest::newRow("set clock") << QByteArray("SA");
    }
    void silentUnitEndsStartUp()
    {
        QFETCH(QByteArray, silentFrom);
        AddFault(CSimFault::Kind::NoReply, silentFrom.constData());
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        QElapsedTimer elapsed;
        elapsed.start();
        StartUp(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kJobLimitMs);

        QVERIFY(elapsed.elapsed() >= 2000);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Chyba při komunikaci, program bude ukončen!"));
        QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
        QVERIFY(!dlg.LinkOpen());
        QVERIFY(dlg.DateCtrl(0)->isHidden());
    }

    // A cable pulled while idle: the window says so at once and keeps the
    // rows and edits. Under the same name comes back the same unit (on a new
    // device) or another one, holding 2040 starts and an hour ahead. It is
    // read before anything is sent to it, with the window locked: the same
    // unit goes on as before, untouched; another one is said so, its clock
    // set and its rows shown, and the user's edit kept or dropped as answered.
    // "Nastav" then writes only its rows and the user's edits. A read that
    // fails just after the link came back is the device gone again.
    void cablePulledAndPluggedBack_data()
    {
        QTest::addColumn<bool>("other");      // another unit comes back
        QTest::addColumn<bool>("keep");       // the answer: keep the unsent edit
        QTest::addColumn<bool>("readFails");  // its first read finds no reply
        QTest::newRow("same unit") << false << false << false;
        QTest::newRow("same unit, first read fails") << false << false << true;
        QTest::newRow("other unit, edit kept") << true << true << false;
        QTest::newRow("other unit, edit dropped") << true << false << false;
    }
    void cablePulledAndPluggedBack()
    {
        QFETCH(bool, other);
        QFETCH(bool, keep);
        QFETCH(bool, readFails);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("unit"));
        QVERIFY(QFile::link(QString::fromStdString(m_sim->DevicePath()), name));
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg, name);
        QVERIFY_STARTED_UP(dlg, finished);
        const DeviceTimestamp edit = Ts(2, 2, 2031, 3, 0, 0);
        EditRow(dlg, 3, edit);
        const auto activity = [&dlg] { return dlg.StatusText().section(kSeparator, 1, 1); };

        m_sim->Stop();
        QTRY_COMPARE(activity(), QStringLiteral("Jednotka odpojena; zapojte ji znovu do stejného portu."));
        QCOMPARE(dlg.Announced(), QStringLiteral("Jednotka odpojena; zapojte ji znovu do stejného portu."));
        QVERIFY(!dlg.Control(Id::Load)->isEnabled());
        QVERIFY(!dlg.Control(Id::Set)->isEnabled());

        std::array<DeviceTimestamp, 7> held;  // what the unit back holds
        for (int slot = 0; slot < 7; ++slot)
            held[static_cast<size_t>(slot)] = other ? Ts(1, 6, 2040, 6 + slot, 30, 0) : m_sim->Slot(slot);
        if (other) {
            CSimUnit::Options options;
            options.paced = true;
            m_sim = std::make_unique<CSimUnit>(options);
            for (int slot = 0; slot < 7; ++slot)
                m_sim->SetSlot(slot, held[static_cast<size_t>(slot)]);
            const auto now = std::chrono::floor<std::chrono::seconds>(TestClock().LocalAt(TestClock().Now()));
            m_sim->SetClock(ToDeviceTimestamp(now + std::chrono::hours(1)));
        }
        m_sim->ClearWireLog();
        if (readFails)
            AddFault(CSimFault::Kind::NoReply, "GS 0");
        m_answer = keep;
        // As the unit back is first read, only Konec takes input.
        int rechecks = 0;
        bool locked = true;
        connect(&dlg.Worker(), &CUnitWorker::StepStarting, &dlg, [&](CUnitWorker::Job job, JobStep, int row) {
            if (job != CUnitWorker::Job::Recheck || row != 0)
                return;
            ++rechecks;
            locked = locked && dlg.Busy() && !dlg.Control(Id::Set)->isEnabled() &&
                     !dlg.Control(Id::Load)->isEnabled() && !dlg.DateCtrl(3)->isEnabled();
            dlg.OnSet();  // refused: nothing may be written yet
        });
        // The window's state is taken as the failed read is reported (after
        // the window's own handler): polled, it can be missed, as the device
        // is found again at once.
        int failedRechecks = 0;
        bool goneAgain = true;
        connect(&dlg.Worker(), &CUnitWorker::JobFinished, &dlg, [&](CUnitWorker::Job job, JobOutcome outcome, int) {
            if (job != CUnitWorker::Job::Recheck || outcome != JobOutcome::Failed)
                return;
            ++failedRechecks;
            goneAgain = goneAgain && !dlg.Busy() && activity() == QStringLiteral("Jednotka odpojena; zapojte ji znovu do stejného portu.") &&
                        !dlg.Control(Id::Set)->isEnabled() && !dlg.Control(Id::Load)->isEnabled();
            m_sim->ClearFaults();
        });
        QVERIFY(m_sim->Start());
        QVERIFY(QFile::remove(name));
        QVERIFY(QFile::link(QString::fromStdString(m_sim->DevicePath()), name));
        if (readFails) {
            QTRY_VERIFY_WITH_TIMEOUT(failedRechecks > 0, kJobLimitMs);
            QVERIFY(goneAgain);
        }

        if (other) {
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy() && activity().startsWith(QStringLiteral("Připojena jiná jednotka.")),
                                     kJobLimitMs);
            // An hour off: told in whole seconds, or, where the port's last
            // set is a base (the new unit took the old one's device name),
            // measured before the set and told as no drift of the old one.
            QVERIFY2(QRegularExpression(QStringLiteral("(lišily o \\+3(599|600) s|před nastavením: \\+3(599|600)\\d\\d\\d ms "
                                                               "\\(±\\d+ ms\\), jiná jednotka, nebo byly hodiny změněny); nastaveny\\."
                                                               "( \\(hodiny jednotky s přesností ±\\d+ ms\\))?$")).match(activity()).hasMatch(),
                     qPrintable(activity()));
            QCOMPARE(m_questions.size(), 1);
            QVERIFY2(m_questions[0].text.startsWith(QStringLiteral("Připojena jiná jednotka.")) &&
                         m_questions[0].text.contains(QStringLiteral("Start 4")),
                     qPrintable(m_questions[0].text));
            // Its clock was set to the computer's on the edge, as at start-up.
            QCOMPARE(m_sim->Clock().year, 2026);
            QCOMPARE(dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->date(), kComputerTime.date());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy() && activity() == QStringLiteral("Jednotka znovu připojena."),
                                     kJobLimitMs);
            QVERIFY(m_questions.isEmpty());
        }
        for (int slot = 0; slot < 7; ++slot) {
            const bool edited = slot == 3 && (keep || !other);
            QCOMPARE(Shown(dlg, slot), edited ? edit : held[static_cast<size_t>(slot)]);
            QCOMPARE(dlg.RowEdited(slot), edited);
        }
        QVERIFY(rechecks >= (readFails ? 2 : 1));
        QCOMPARE(failedRechecks, readFails ? 1 : 0);
        QVERIFY(locked);
        QVERIFY(dlg.Control(Id::Load)->isEnabled());
        QVERIFY(dlg.Control(Id::Set)->isEnabled());
        // Nothing was written to the unit back but its clock, set only when
        // it is another one.
        int clockSets = 0;
        for (const std::string& command : ReceivedCommands()) {
            QVERIFY2(command.substr(0, 2) != "SS", command.c_str());
            clockSets += command.substr(0, 2) == "SA";
        }
        QCOMPARE(clockSets, other ? 1 : 0);
        QVERIFY(finished.isEmpty());
        QVERIFY(m_messages.isEmpty());

        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Byly nastaveny nové hodnoty"));
        for (int slot = 0; slot < 7; ++slot) {
            const bool edited = slot == 3 && (keep || !other);
            QCOMPARE(m_sim->Slot(slot), edited ? edit : held[static_cast<size_t>(slot)]);
        }
        QVERIFY(finished.isEmpty());
    }

    // The port chosen in the dialog is taken by another program before
    // "Připojit": the dialog refuses it, naming that program, and nothing is
    // sent; once it is free again the same dialog connects.
    void portTakenAfterChoiceIsRefused()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        std::unique_ptr<CPlainOpener> other;
        QTimer retry;
        pid_t holder = 0;
        bool refusedSilently = false;
        WhenModal([&](QWidget* modal) {
            auto* ports = qobject_cast<CPortSelectDlg*>(modal);
            QVERIFY(ports);
            ports->findChild<QComboBox*>()->setEditText(QStringLiteral("com1"));
            other = std::make_unique<CPlainOpener>(m_sim->DevicePath());
            QVERIFY(other->Ready());
            holder = other->Pid();
            ports->OnOK();
            // Once refused, the other program lets go and the user tries again.
            connect(&retry, &QTimer::timeout, ports, [&, ports] {
                if (m_messages.isEmpty() || ports->Connecting())
                    return;
                retry.stop();
                refusedSilently = ports->isVisible() && m_sim->WireLog().empty();
                other.reset();
                ports->OnOK();
            });
            retry.start(5);
        });
        dlg.show();
        QVERIFY_STARTED_UP(dlg, finished);

        QVERIFY(refusedSilently);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("Tento port nelze použít!\n"
                                                    "Port používá jiný program (%1, PID %2); ukončete ho, nebo zkuste jiný port.")
                                         .arg(QLatin1String(kHolderName))
                                         .arg(holder));
    }

    // One connection opens the port once: the dialog's probe and the
    // start-up share the worker's link.
    void portOpenedOncePerConnection()
    {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        WhenModal([this, watch](QWidget* modal) {
            auto* ports = qobject_cast<CPortSelectDlg*>(modal);
            QVERIFY(ports);
            ports->findChild<QComboBox*>()->setEditText(QStringLiteral("com1"));
            // From here on the dialog lists no more: every open is the connection's.
            QVERIFY(::inotify_add_watch(watch, m_sim->DevicePath().c_str(), IN_OPEN) >= 0);
            ports->OnOK();
        });
        dlg.show();
        QVERIFY_STARTED_UP(dlg, finished);
        ClickAndWait(dlg, Id::Load);

        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                opens += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
        }
        QCOMPARE(opens, 1);
    }

    void cancelledPortChoiceEndsSilently()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        dlg.show();
        QTRY_VERIFY(!finished.isEmpty());

        QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
        QVERIFY(!dlg.EndedOnFailure());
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
        QVERIFY_STARTED_UP(dlg, finished);
        QTimeEdit* clock = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK);
        // Focus the window hands back on activation is no edit: the row runs on.
        QApplication::setActiveWindow(&dlg);
        dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->setFocus(Qt::ActiveWindowFocusReason);
        const QTime shown = clock->time();
        QTRY_VERIFY_WITH_TIMEOUT(clock->time() != shown, 5000);

        clock->setTime(QTime(9, 0, 0));  // the user's edit
        QTest::qWait(1300);
        QCOMPARE(clock->time(), QTime(9, 0, 0));

        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_sim->Clock().hour, 9);
        QTRY_VERIFY_WITH_TIMEOUT(clock->time() > QTime(9, 0, 0) && clock->time() < QTime(9, 1, 0), 5000);
    }

    // A row counts as edited only when a picker holds another value than the
    // program put there: Enter, Tab and focus change nothing, nor does a
    // value changed and changed back. The clock row runs on until its value
    // really changes, and a later "Nastav" leaves the unit's clock running on
    // with it. A loaded schedule is an edit of the start rows even where it
    // equals what the unit holds.
    void rowEditedOnlyByChange_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("edited");
        for (const int row : {3, int(CStartTimerDlg::ROW_CLOCK)}) {
            const char* name = row == CStartTimerDlg::ROW_CLOCK ? "clock row" : "start row";
            QTest::addRow("%s, Enter in the date", name) << row << "enter date" << false;
            QTest::addRow("%s, Enter in the time", name) << row << "enter time" << false;
            QTest::addRow("%s, Tab through", name) << row << "tab" << false;
            QTest::addRow("%s, focus in and out", name) << row << "focus" << false;
            QTest::addRow("%s, the same hour typed", name) << row << "same hour" << false;
            QTest::addRow("%s, up and down again", name) << row << "up down" << false;
            QTest::addRow("%s, Up", name) << row << "up" << true;
            QTest::addRow("%s, another hour typed", name) << row << "other hour" << true;
            QTest::addRow("%s, schedule loaded", name) << row << "schedule" << (row != CStartTimerDlg::ROW_CLOCK);
        }
    }
    void rowEditedOnlyByChange()
    {
        QFETCH(int, row);
        QFETCH(QString, action);
        QFETCH(bool, edited);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        ChooseFile(dlg, dir.filePath(QStringLiteral("rozvrh.json")));
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        QApplication::setActiveWindow(&dlg);
        QDateEdit* date = dlg.DateCtrl(row);
        QTimeEdit* time = dlg.TimeCtrl(row);
        const auto enter = [](QDateTimeEdit* picker, QDateTimeEdit::Section section) {
            picker->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(picker->hasFocus());
            picker->setSelectedSection(section);
        };

        if (action == "enter date" || action == "enter time") {
            QDateTimeEdit* picker = action == "enter date" ? static_cast<QDateTimeEdit*>(date) : time;
            enter(picker, picker->sectionAt(0));
            QTest::keyClick(picker, Qt::Key_Return);
            QVERIFY(picker->hasFocus());
        } else if (action == "tab") {
            enter(date, date->sectionAt(0));
            for (int i = 0; i < 8; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else if (action == "focus") {
            enter(date, date->sectionAt(0));
            enter(time, time->sectionAt(0));
        } else if (action == "same hour" || action == "other hour") {
            enter(time, QDateTimeEdit::HourSection);
            const int hour = (time->time().hour() + (action == "same hour" ? 0 : 23)) % 24;
            QTest::keyClicks(time, QTime(hour, 0).toString(QStringLiteral("HH")));
        } else if (action == "up" || action == "up down") {
            enter(date, QDateTimeEdit::DaySection);
            QTest::keyClick(date, Qt::Key_Up);
            if (action == "up down")
                QTest::keyClick(date, Qt::Key_Down);
        } else {
            dlg.OnSaveScheduleFile();
            dlg.OnOpenScheduleFile();
            QCOMPARE(m_fileChoices.size(), 2);
        }
        // Out of the row, the way the user leaves it.
        dlg.DateCtrl(5)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(dlg.DateCtrl(5)->hasFocus());
        QCOMPARE(dlg.RowEdited(row), edited);
        QVERIFY(m_messages.isEmpty());
        QVERIFY(finished.isEmpty());
        if (row != CStartTimerDlg::ROW_CLOCK)
            return;

        // An hour passes on the computer's clock: a running row shows it and
        // "Nastav" sets the unit to it; an edited row writes what it holds.
        const int shownHour = time->time().hour();
        TestClock().Step(std::chrono::hours(1));
        if (!edited)
            QTRY_COMPARE_WITH_TIMEOUT(time->time().hour(), (shownHour + 1) % 24, 5000);
        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_sim->Clock().hour, edited ? shownHour : (shownHour + 1) % 24);
    }

    // The schedule entries stand before "About" and take effect only once the
    // rows have been read and while no job runs.
    void scheduleEntriesOnlyBetweenJobs()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        ChooseFile(dlg, QStringLiteral("/nonexistent/rozvrh.json"));
        const auto entriesEnabled = [&dlg](bool enabled) {
            for (const char* text : {"&Uložit rozvrh…", "&Načíst rozvrh…"}) {
                QAction* entry = MenuEntry(dlg, QString::fromUtf8(text));
                if (!entry || entry->isEnabled() != enabled)
                    return false;
            }
            return true;
        };
        const auto tryBoth = [&dlg] {
            dlg.OnSaveScheduleFile();
            dlg.OnOpenScheduleFile();
        };
        StartUp(dlg);
        QVERIFY(entriesEnabled(false));
        tryBoth();
        QVERIFY_STARTED_UP(dlg, finished);
        QVERIFY(entriesEnabled(true));
        auto* menu = qobject_cast<QMenu*>(MenuEntry(dlg, QStringLiteral("&Uložit rozvrh…"))->parent());
        QVERIFY(menu);
        const QList<QAction*> entries = menu->actions();
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries[1]->text(), QStringLiteral("&Načíst rozvrh…"));
        QVERIFY(entries[2]->isSeparator());
        QCOMPARE(entries[3]->text(), QStringLiteral("&About Tiklo..."));
        QCOMPARE(entries[4]->text(), QStringLiteral("&Změřit odchylku hodin jednotky"));

        AddFault(CSimFault::Kind::Delay, "GS 0", 400ms);
        Click(dlg, Id::Load);
        QVERIFY(dlg.Busy());
        QVERIFY(entriesEnabled(false));
        tryBoth();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
        QVERIFY(entriesEnabled(true));
        QVERIFY(m_fileChoices.isEmpty());
        QVERIFY(m_messages.isEmpty());
    }

    // Saved rows load back into the start rows as unsent edits, with nothing
    // sent and the clock row left alone, and "Nastav" then writes them.
    void scheduleFileRoundTrip()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("rozvrh.json"));
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        ChooseFile(dlg, path);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);

        std::array<DeviceTimestamp, kSlotCount> saved;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            saved[static_cast<size_t>(slot)] = Ts(slot + 1, 4, 2028, 9, slot * 5, 30);
            EditRow(dlg, slot, saved[static_cast<size_t>(slot)]);
        }
        dlg.OnSaveScheduleFile();
        QCOMPARE(m_fileChoices.size(), 1);
        QVERIFY(m_fileChoices[0] == CStartTimerDlg::ScheduleFileAction::Save);
        QVERIFY(m_messages.isEmpty());
        // The test's computer clock starts at 10:20:30 and runs on in real time.
        static const QRegularExpression savedStatus(QStringLiteral("Uloženo do rozvrh\\.json 10:2\\d:\\d\\d$"));
        QVERIFY2(savedStatus.match(dlg.StatusText()).hasMatch(), qPrintable(dlg.StatusText()));
        QVERIFY2(savedStatus.match(dlg.Announced()).hasMatch(), qPrintable(dlg.Announced()));
        CSchedule file;
        CScheduleError error;
        QVERIFY2(LoadScheduleFile(path, file, error), qPrintable(ScheduleErrorText(error)));
        QVERIFY(file.starts == saved);
        QCOMPARE(file.port, m_sim->DevicePath());
        QVERIFY(file.clock);
        QVERIFY(FormatIsoTimestamp(*file.clock).startsWith(QStringLiteral("2026-12-15T10:2")));

        // Saving wrote nothing to the unit; "Načti" shows its rows again.
        m_answer = true;
        ClickAndWait(dlg, Id::Load);
        QCOMPARE(Shown(dlg, 4), Ts(1, 1, 2027, 10, 0, 0));
        EditRow(dlg, 4, Ts(9, 9, 2030, 9, 9, 9));
        m_sim->ClearWireLog();

        // The load would replace an edit not yet written: "Ne" keeps it.
        m_answer = false;
        dlg.OnOpenScheduleFile();
        QCOMPARE(m_questions.size(), 2);
        QVERIFY2(m_questions[1].text.contains(QStringLiteral("Start 5")), qPrintable(m_questions[1].text));
        QCOMPARE(Shown(dlg, 4), Ts(9, 9, 2030, 9, 9, 9));
        QCOMPARE(Shown(dlg, 0), Ts(1, 1, 2027, 6, 0, 0));
        QVERIFY(!dlg.RowEdited(0));

        m_answer = true;
        dlg.OnOpenScheduleFile();
        QCOMPARE(m_fileChoices.size(), 3);
        QVERIFY(m_fileChoices[2] == CStartTimerDlg::ScheduleFileAction::Open);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            QCOMPARE(Shown(dlg, slot), saved[static_cast<size_t>(slot)]);
            QVERIFY(dlg.RowEdited(slot));
        }
        QVERIFY(!dlg.RowEdited(CStartTimerDlg::ROW_CLOCK));
        QVERIFY(m_sim->WireLog().empty());
        QCOMPARE(m_sim->Slot(0), Ts(1, 1, 2027, 6, 0, 0));
        QVERIFY(m_messages.isEmpty());

        ClickAndWait(dlg, Id::Set);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            QCOMPARE(m_sim->Slot(slot), saved[static_cast<size_t>(slot)]);
            QVERIFY(!dlg.RowEdited(slot));
        }
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].icon, MsgIcon::Information);
    }

    // A file the reader refuses: its one line in a warning, and the rows, their
    // marks and the wire stay as they were.
    void malformedScheduleFileChangesNothing_data()
    {
        const auto schedule = [](const QStringList& starts) {
            return QStringLiteral(R"({"format": "tiklo-schedule", "version": 1, "starts": ["%1"]})")
                .arg(starts.join(QStringLiteral("\", \"")))
                .toUtf8();
        };
        QStringList starts;
        for (int slot = 0; slot < kSlotCount; ++slot)
            starts << QStringLiteral("2028-01-01T0%1:00:00").arg(slot);
        QTest::addColumn<QByteArray>("text");  // null: no file
        QTest::newRow("not JSON") << QByteArray(R"({"format": "tiklo-schedule", "starts": [)");
        QTest::newRow("six entries") << schedule(starts.mid(1));
        QStringList february = starts;
        february[3] = QStringLiteral("2028-02-31T06:00:00");
        QTest::newRow("31.02.") << schedule(february);
        QTest::newRow("no such file") << QByteArray();
    }
    void malformedScheduleFileChangesNothing()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("rozvrh.json"));
        if (!text.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        CSchedule ignored;
        CScheduleError refusal;
        QVERIFY(!LoadScheduleFile(path, ignored, refusal));
        const QString expected = ScheduleErrorText(refusal);
        AddFault(CSimFault::Kind::InvalidDate, "GS 2");
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        ChooseFile(dlg, path);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        EditRow(dlg, 4, Ts(9, 9, 2030, 9, 9, 9));
        std::array<DeviceTimestamp, kSlotCount> before;
        for (int slot = 0; slot < kSlotCount; ++slot)
            before[static_cast<size_t>(slot)] = Shown(dlg, slot);
        m_sim->ClearWireLog();

        dlg.OnOpenScheduleFile();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
        QCOMPARE(m_messages[0].text,
                 QStringLiteral("Rozvrh nebyl načten, řádky zůstaly beze změny.\n") + expected +
                     QStringLiteral("\nOpravte soubor, nebo zvolte jiný."));
        QVERIFY(m_questions.isEmpty());
        for (int slot = 0; slot < kSlotCount; ++slot) {
            QCOMPARE(Shown(dlg, slot), before[static_cast<size_t>(slot)]);
            QCOMPARE(dlg.RowEdited(slot), slot == 4);
            QCOMPARE(dlg.RowInvalid(slot), slot == 2);
        }
        QVERIFY(m_sim->WireLog().empty());
    }

    // A start row the unit sent as no valid date cannot be saved (nothing is
    // asked or written); an invalid clock row is left out of the file. A
    // loaded file sets such a row like an edit, and "Nastav" writes it.
    void invalidRowsAndScheduleFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("rozvrh.json"));
        AddFault(CSimFault::Kind::InvalidDate, "GS 2");
        AddFault(CSimFault::Kind::NonDigit, "GA");
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        ChooseFile(dlg, path);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        QVERIFY(dlg.RowInvalid(2) && dlg.RowInvalid(CStartTimerDlg::ROW_CLOCK));

        dlg.OnSaveScheduleFile();
        QVERIFY(m_fileChoices.isEmpty());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
        QVERIFY2(m_messages[0].text.contains(QStringLiteral(": Start 3.")), qPrintable(m_messages[0].text));

        const DeviceTimestamp third = Ts(3, 2, 2027, 8, 0, 0);
        EditRow(dlg, 2, third);
        dlg.OnSaveScheduleFile();
        QCOMPARE(m_messages.size(), 1);
        CSchedule file;
        CScheduleError error;
        QVERIFY2(LoadScheduleFile(path, file, error), qPrintable(ScheduleErrorText(error)));
        QCOMPARE(file.starts[2], third);
        QVERIFY(!file.clock);

        m_answer = true;
        ClickAndWait(dlg, Id::Load);
        QVERIFY(dlg.RowInvalid(2));
        m_sim->ClearWireLog();
        dlg.OnOpenScheduleFile();
        QVERIFY(!dlg.RowInvalid(2));
        QVERIFY(dlg.RowEdited(2));
        QVERIFY(dlg.DateCtrl(2)->toolTip().isEmpty());
        QVERIFY(dlg.DateCtrl(2)->styleSheet().isEmpty());
        QVERIFY(dlg.RowInvalid(CStartTimerDlg::ROW_CLOCK));
        QVERIFY(m_sim->WireLog().empty());

        EditRow(dlg, CStartTimerDlg::ROW_CLOCK, Ts(1, 2, 2027, 7, 0, 0));
        ClickAndWait(dlg, Id::Set);
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1].icon, MsgIcon::Information);
        QCOMPARE(m_sim->Slot(2), third);
    }

    // With a trace, every line of the port dialog's probe and of the jobs is
    // in the file as the unit saw it, times rising, written out when each job
    // ends.
    void traceHoldsProbeAndJobs()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("trace.txt"));
        CWireTrace trace;
        QVERIFY(trace.Open(QFile::encodeName(path).toStdString()));
        const auto transcript = [&path] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("<no trace>");
            QString text = QString::fromUtf8(file.readAll());
            static const QRegularExpression timeColumn(QStringLiteral("^ *(\\d+\\.\\d{3}) "),
                                                       QRegularExpression::MultilineOption);
            double last = 0;
            for (auto it = timeColumn.globalMatch(text); it.hasNext();) {
                const double ms = it.next().captured(1).toDouble();
                if (ms < last)
                    return QStringLiteral("<times fall>");
                last = ms;
            }
            // What the program learnt of the link ("# link: line") is no
            // part of the wire.
            static const QRegularExpression note(QStringLiteral("^# .*\n"), QRegularExpression::MultilineOption);
            return text.remove(timeColumn).remove(note);
        };
        CProbedDlg dlg;
        dlg.SetWireTrace(&trace);
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);

        const QString startUp = transcript();
        QVERIFY2(startUp.startsWith(QStringLiteral("> R\\n\n< 0\\n\n")), qPrintable(startUp));
        QCOMPARE(startUp, QString::fromStdString(FormatWireLog(m_sim->WireLog())));
        ClickAndWait(dlg, Id::Load);
        QCOMPARE(transcript(), QString::fromStdString(FormatWireLog(m_sim->WireLog())));
    }

    // A trace file that cannot be opened is a usage error, told on stderr
    // before any window could open (the display named here does not exist).
    void unopenableTraceFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing folder") << QStringLiteral("/nonexistent/dir/x");
        QTest::newRow("a folder") << QDir::tempPath();
    }
    void unopenableTraceFile()
    {
        QFETCH(QString, file);
        QProcess tiklo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7913"));
        tiklo.setProcessEnvironment(env);
        tiklo.start(QStringLiteral(TIKLO_BIN), {QStringLiteral("--trace"), file});
        QVERIFY(tiklo.waitForFinished(10000));
        QCOMPARE(tiklo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tiklo.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(tiklo.readAllStandardError());
        QCOMPARE(err.count(u'\n'), 1);
        QVERIFY2(err.startsWith(QStringLiteral("tiklo: soubor záznamu „%1“ nelze otevřít (").arg(file)),
                 qPrintable(err));
    }

    // The clock row counts time with the computer's real-time clock: after a
    // suspend (the real-time clock an hour on, the monotonic clock where it
    // was) the row shows the hour at its next tick, and "Nastav" writes it.
    void clockRowCountsSuspend()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        QTimeEdit* clock = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK);
        QCOMPARE(clock->time().hour(), 10);

        TestClock().Step(std::chrono::hours(1));
        QTRY_COMPARE_WITH_TIMEOUT(clock->time().hour(), 11, 5000);
        QVERIFY(!dlg.RowEdited(CStartTimerDlg::ROW_CLOCK));
        ClickAndWait(dlg, Id::Set);
        const DeviceTimestamp unit = m_sim->Clock();
        QCOMPARE(unit.hour, 11);
        QCOMPARE(QTime(unit.hour, unit.minute, unit.second).secsTo(clock->time()), 0);
    }

    // Behind an adapter whose latency timer holds the replies back (and
    // that the pseudo-terminal's driver cannot make quicker), the window
    // says once where to lower it; the jobs go on as ever. It takes replies
    // at a few phases of the timer to tell (replies sent back to back all
    // meet it alike): a start-up, and a "Načti" or a few at most.
    //
    // (That a UART's FIFO or a 4-ms timer is not taken for it is for the
    // link model's table on the fake clock: here a loaded machine's late
    // wake-ups would look the same.)
    void heldBackAdapterTold()
    {
        ReplaceUnit(CSimUnit::OnLink(CSimUnit::LinkKind::Adapter16));

        CProbedDlg dlg(CWaitClock::Monotonic());
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
        for (int load = 0; load < 6 && !dlg.StatusText().contains(HeldBackText()); ++load)
            ClickAndWait(dlg, Id::Load);
        QVERIFY2(dlg.StatusText().contains(HeldBackText()), qPrintable(dlg.StatusText()));
        QVERIFY(m_messages.isEmpty());
    }

    // On the computer's real clock: the start-up leaves the unit's clock
    // within 10 ms of the computer's, whatever it was before, and "Nastav"
    // with an unedited clock row keeps it there.
    void exactClockEndToEnd()
    {
        CSimUnit::Options options;
        options.paced = true;
        options.clockOffset = std::chrono::milliseconds(-5250);
        ReplaceUnit(options);

        CProbedDlg dlg(CWaitClock::Monotonic());
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(StartUpDone(dlg, finished), kJobLimitMs);
        QVERIFY(finished.isEmpty());
        const auto withinMs = [](std::chrono::nanoseconds offset) {
            return QString::number(std::chrono::duration<double, std::milli>(offset).count(), 'f', 2);
        };
        // Within 10 ms, or the bound the window tells when a loaded machine
        // made the set late. A machine may also be late where nobody can
        // tell (between the wake-up and the write): "Nastav" is pressed up to
        // three times until one set is close, which a fault of the timing
        // never is. No set may be a whole second off.
        const auto bound = [&dlg] { return std::max<std::chrono::nanoseconds>(10ms, dlg.ClockSetError() + 2ms); };
        QStringList seen;
        const auto close = [&] {
            const std::chrono::nanoseconds offset = m_sim->ClockOffset();
            seen << withinMs(offset);
            return std::chrono::abs(offset) < bound();
        };
        bool ok = close();
        QVERIFY2(std::chrono::abs(m_sim->ClockOffset()) < 500ms, qPrintable(seen.join(u' ')));
        const QString clockNews = dlg.StatusText().section(kSeparator, 1, 1);
        QVERIFY2(clockNews.startsWith(QStringLiteral("Hodiny jednotky se lišily o -6 s; nastaveny.")) ||
                     clockNews.startsWith(QStringLiteral("Hodiny jednotky se lišily o -5 s; nastaveny.")),
                 qPrintable(clockNews));

        for (int press = 1; press <= 3 && (press == 1 || !ok); ++press) {
            ClickAndWait(dlg, Id::Set);
            QCOMPARE(m_messages.size(), press);
            QCOMPARE(m_messages.last().icon, MsgIcon::Information);
            ok = close();
            QVERIFY2(std::chrono::abs(m_sim->ClockOffset()) < 500ms, qPrintable(seen.join(u' ')));
        }
        QVERIFY2(ok, qPrintable(QStringLiteral("offsets in ms: ") + seen.join(u' ')));
    }

    // "Změřit odchylku hodin jednotky" runs on the worker with the window
    // live and locked as for any job, and puts its result in the status
    // line; a failed exchange is the communication failure.
    void measureClockOffset_data()
    {
        QTest::addColumn<int>("fault");  // on the measurement's "GA"; -1: none
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ends");
        // The start-up set the clock just before: the drift since then.
        QTest::newRow("measured") << -1
                                  << "^Hodiny jednotky: [+-]\\d+ ms \\(±\\d+ ms\\), [+-]\\d+ ms za \\d+ s od nastavení, "
                                     "tj\\. [+-]\\d+,\\d ± \\d+,\\d ppm(; .*)?$"
                                  << false;
        QTest::newRow("no valid time") << int(CSimFault::Kind::NonDigit)
                                       << "^Odchylku hodin jednotky se nepodařilo změřit; nastavte její hodiny tlačítkem Nastav\\.$" << false;
        QTest::newRow("unit silent") << int(CSimFault::Kind::NoReply) << "" << true;
    }
    void measureClockOffset()
    {
        QFETCH(int, fault);
        QFETCH(QString, status);
        QFETCH(bool, ends);
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        EditRow(dlg, 2, Ts(3, 3, 2030, 3, 3, 3));
        const QList<QAction*> entries = dlg.findChildren<QAction*>(QStringLiteral("measureClock"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0]->text(), QStringLiteral("&Změřit odchylku hodin jednotky"));
        if (fault >= 0)
            AddFault(static_cast<CSimFault::Kind>(fault), "GA");
        m_sim->ClearWireLog();

        dlg.OnMeasure();
        QVERIFY(dlg.Busy());
        QVERIFY(QApplication::overrideCursor());
        QVERIFY(!dlg.Control(Id::Set)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);

        for (const std::string& command : ReceivedCommands())
            QCOMPARE(command, std::string("GA\n"));  // nothing written
        if (ends) {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, QStringLiteral("Chyba při komunikaci, program bude ukončen!"));
            QVERIFY(!dlg.LinkOpen());
            return;
        }
        QVERIFY(finished.isEmpty());
        QVERIFY(m_messages.isEmpty());
        const QString shown = dlg.StatusText().section(kSeparator, 1, 1);
        QVERIFY2(QRegularExpression(status).match(shown).hasMatch(), qPrintable(shown));
        QCOMPARE(dlg.Announced(), shown);
        if (fault < 0) {
            // The result holds the truth: the simulated unit's offset from the
            // real clock, carried over to the test's computer clock.
            const auto at = std::chrono::steady_clock::now();
            const auto truth = m_sim->ClockOffset() + (CWaitClock::Monotonic().LocalAt(at) - TestClock().LocalAt(at));
            const double truthMs = std::chrono::duration<double, std::milli>(truth).count();
            const int ms = shown.section(u' ', 2, 2).toInt();
            const int within = shown.section(u'±', 1, 1).section(u' ', 0, 0).toInt();
            QVERIFY2(std::abs(ms - truthMs) <= within + 1, qPrintable(shown + QStringLiteral(", true %1").arg(truthMs)));
        }
        QVERIFY(dlg.RowEdited(2));  // a measurement leaves the edits alone
        QVERIFY(dlg.Control(Id::Set)->isEnabled());
    }

    // The start-up's set, "Nastav"'s and every measurement go into the
    // history under the port's name; a measurement hours after a set tells
    // how far the unit drifted, at what rate, and when it will be 10 ms off.
    void measurementTellsDrift()
    {
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        // 2 h 10 min later the unit has gained 7 ms: +0.9 ppm, 10 ms off
        // about 3 h 6 min after the set (10:20:31 on the computer's clock).
        // A loaded machine may have set it a few ms off: what is shown is
        // held against the truth, the unit's offset from the test's clock.
        TestClock().Step(std::chrono::minutes(130));
        m_sim->ShiftClock(std::chrono::minutes(130) + std::chrono::milliseconds(7));
        dlg.OnMeasure();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
        QVERIFY(finished.isEmpty());
        const auto at = std::chrono::steady_clock::now();
        const double truthMs = std::chrono::duration<double, std::milli>(
                                   m_sim->ClockOffset() + (CWaitClock::Monotonic().LocalAt(at) - TestClock().LocalAt(at)))
                                   .count();
        const QString shown = dlg.StatusText().section(kSeparator, 1, 1);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Hodiny jednotky: ([+-]\\d+) ms \\(±(\\d+) ms\\), ([+-]\\d+) ms za 2 h 10 min "
                                              "od nastavení, tj\\. ([+-]\\d+,\\d) ± (\\d+,\\d) ppm"
                                              "(?:; 10 ms mimo kolem 15\\.12\\. (\\d?\\d):(\\d\\d)|; již 10 ms mimo)$"))
                .match(shown);
        QVERIFY2(m.hasMatch(), qPrintable(shown));
        QCOMPARE(m.captured(3), m.captured(1));
        const int gained = m.captured(1).toInt();
        QVERIFY2(std::abs(gained - truthMs) <= m.captured(2).toInt() + 1,
                 qPrintable(shown + QStringLiteral(", true %1").arg(truthMs)));
        // The rate is the gain over the time since the set, within its bound.
        const QLocale czech(QLocale::Czech);
        const double ppm = czech.toDouble(m.captured(4));
        QVERIFY2(std::abs(ppm - truthMs / 7800.0 * 1000.0) <= czech.toDouble(m.captured(5)) + 0.1, qPrintable(shown));
        QCOMPARE(dlg.Announced(), shown);

        // "Nastav" with the clock row keeping time sets the computer's clock: recorded too.
        ClickAndWait(dlg, Id::Set);
        CHistory history;
        QVERIFY(!history.Open(TestHistoryPath()));
        HistoryCause cause;
        const std::vector<HistoryRecord> records = history.Records(std::nullopt, cause);
        QStringList kinds;
        for (const HistoryRecord& r : records) {
            kinds << (r.kind == HistoryKind::Set ? QStringLiteral("set") : QStringLiteral("measurement"));
            QCOMPARE(r.port, m_sim->DevicePath());
        }
        QCOMPARE(kinds, (QStringList {QStringLiteral("set"), QStringLiteral("measurement"), QStringLiteral("measurement"),
                                      QStringLiteral("set"), QStringLiteral("measurement")}));
        // The start-up knew the unit's offset before its set; "Nastav" did not read it.
        QCOMPARE(records[0].offsetBefore, std::optional(std::chrono::seconds(37)));
        QVERIFY(!records[3].offsetBefore);
        QVERIFY(records[3].time - records[0].time > std::chrono::minutes(130));
        // The forecast: 10 ms at the rate from the set to the measurement.
        const HistoryRecord& set = records[0];
        const HistoryRecord& measured = records[2];
        QCOMPARE(std::llround(static_cast<double>(measured.offset.count()) / 1000.0), static_cast<long long>(gained));
        if (m.captured(6).isEmpty()) {
            QVERIFY(gained >= 10);  // already 10 ms off: no forecast
            return;
        }
        const auto offAt = set.time + (measured.time - set.time) * 10000 / measured.offset.count();
        const QTime expected = QDateTime::fromMSecsSinceEpoch(offAt.time_since_epoch().count()).time();
        QCOMPARE(QTime(m.captured(6).toInt(), m.captured(7).toInt()), QTime(expected.hour(), expected.minute()));
    }

    // A damaged history is told once in the status line; the start-up and
    // the measurements go on as without one.
    void damagedHistoryToldOnce()
    {
        QFile file(QString::fromStdString(TestHistoryPath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5a'));
        file.close();
        CProbedDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        StartUp(dlg);
        QVERIFY_STARTED_UP(dlg, finished);
        const QString told = QStringLiteral("Historie hodin jednotky se nepoužije: soubor %1 není databáze historie nebo "
                                            "je poškozený; jiný soubor určí proměnná TIKLO_HISTORY.")
                                 .arg(file.fileName());
        QTRY_VERIFY_WITH_TIMEOUT(dlg.StatusText().endsWith(kSeparator + told), kJobLimitMs);
        dlg.OnMeasure();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), kJobLimitMs);
        const QString status = dlg.StatusText();
        QCOMPARE(status.count(told), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Hodiny jednotky: [+-]\\d+ ms \\(±\\d+ ms\\)$"))
                     .match(status.section(kSeparator, 1, 1))
                     .hasMatch(),
                 qPrintable(status));
        QVERIFY(m_messages.isEmpty());
    }
};

QTEST_MAIN(TestTransfer)
#include "test_transfer.moc"
