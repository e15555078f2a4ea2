#include "cause_text.h"
#include "message_box.h"
#include "plain_opener.h"
#include "port_check.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "pty_pair.h"
#include "serial_link.h"
#include "sim_unit.h"
#include "template_layout.h"
#include "unit_worker.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// UTF-8 text, so it has to go through QString::fromUtf8() before a comparison. The tests expect it
// as the first line of a refusal, with the cause on the second.
constexpr char kRefused[] = "Tento port nelze použít!";

// Counts the "R\n" commands the unit has received since it started. The count is cumulative, so a
// second attempt in the same test is expected to bring it from 1 to 2.
int CountProbes(const CSimUnit& sim)
{
    int count = 0;
    // The comparison yields a bool, which adds 1 for a matching event and 0 for one that was sent
    // by the unit or carries other bytes.
    for (const CSimWireEvent& event : sim.WireLog())
        count += event.dir == CSimWireEvent::Dir::Received && event.bytes == "R\n";
    return count;
}

// Why the port cannot be used, for the refusal table.
enum class Blocker {
    NoSuchNumber,
    NoSuchPath,
    HeldByOtherLink,
    HeldByOtherProgram,
    RegularFile,
    Multiplexer,
    LinkToMultiplexer,
    NullDevice,  // held by another program too
    GroupMayUse,
    OwnerAlone,
    UnitSilent
};

// The ports the dialogs offer, as main() owns them in the program.
CPortMap& TestPorts()
{
    // One map serves the whole test process, so numbers and registered paths stay until init()
    // clears them.
    static CPortMap ports;
    return ports;
}

// Where the dialogs look for the system's word that its devices changed: the
// test's own directory, never /dev.
QTemporaryDir& DeviceDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The system's word that its devices changed: a node added to the watched
// directory, or taken away.
void TellDevicesChanged()
{
    static int serial = 0;
    const QString node = DeviceDir().filePath(QStringLiteral("node"));
    if (++serial % 2) {
        QFile file(node);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QFile::remove(node));
    }
}

// The dialog as the main window runs it, with the test's settings and a
// worker of its own.
struct CDialogRun {
    explicit CDialogRun(const CPortMemory& memory, std::string demoPath = {},
                        CWaitClock& clock = CWaitClock::Monotonic())
        : worker(clock), dlg(TestPorts(), worker, {std::move(demoPath), memory, QStringList {DeviceDir().path()}})
    {
        dlg.show();
    }
    // The number of the last attempt, -1 when none.
    int Port() const { return dlg.Choice().number.value_or(-1); }
    CUnitWorker worker;
    CPortSelectDlg dlg;
};

QComboBox& Combo(CPortSelectDlg& dlg)
{
    return *dlg.findChild<QComboBox*>();
}

// "Připojit", and the worker's answer.
void Connect(CPortSelectDlg& dlg)
{
    dlg.OnOK();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Connecting(), 10000);
}

// Enter in the field, and the worker's answer.
void PressEnter(CPortSelectDlg& dlg, Qt::Key key = Qt::Key_Return)
{
    QTest::keyClick(Combo(dlg).lineEdit(), key);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Connecting(), 10000);
}

// The computer's clock standing still until released: a reply wait on it
// does not run out meanwhile.
class CHeldClock : public CWaitClock {
public:
    Clock::time_point Now() override { return m_held ? m_at : Clock::now(); }
    void SleepFor(Clock::duration d) override { std::this_thread::sleep_for(d); }
    void Release() { m_held = false; }

private:
    const Clock::time_point m_at = Clock::now();
    std::atomic<bool> m_held{true};
};

QStringList Listed(const QComboBox& combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

// Builds the text of a list entry without a description: 1 and "/dev/pts/5" give "com1
// /dev/pts/5", with two spaces. Callers append " — " and the description where a port has one.
QString Entry(int number, const std::string& path)
{
    return QStringLiteral("com%1  %2").arg(number).arg(QString::fromStdString(path));
}

// Lowers the effective uid of the whole process for a scope (the worker
// opens the port on its own thread), so that the permission bits count even
// when the tests run as root.
class CUidGuard {
public:
    explicit CUidGuard(bool lower) : m_lowered(lower && ::geteuid() == 0)
    {
        if (m_lowered && ::seteuid(65534) != 0)
            m_lowered = false;
    }
    ~CUidGuard()
    {
        if (m_lowered && ::seteuid(0) != 0)
            std::abort();  // the tests after this one need root again
    }
    CUidGuard(const CUidGuard&) = delete;
    CUidGuard& operator=(const CUidGuard&) = delete;

private:
    bool m_lowered;
};

}  // namespace

// Lets QFETCH and addColumn carry these enums and structs in a QVariant. The macro has to stand at
// global scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(Blocker)
Q_DECLARE_METATYPE(CSimFault)

enum class Memory { None, Listed, Unlisted, Held, Gone };
// What the field should hold once the dialog is shown: no text, the unit's full list entry, or the
// bare path of a remembered port that has no entry.
enum class Offered { Nothing, Unit, UnlistedPath };
Q_DECLARE_METATYPE(Memory)
Q_DECLARE_METATYPE(Offered)

class TestPortDialog : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, then init() before each test function, or before each row
    // if the function has a matching _data() slot.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void typedForms_data();
    void typedForms();
    void listing();
    void heldByOtherProgram();
    void unitInOtherProcess();
    void preselect_data();
    void preselect();
    void followsHardware();
    void refreshedOnlyWhenTold();
    void probe_data();
    void probe();
    void refusedWithCause_data();
    void refusedWithCause();
    void enterKey();
    void demoUnitPreselectedNotRemembered();
    void cancel_data();
    void cancel();
    void liveWhileConnecting();

private:
    // Starts a numbering with these as the machine's ports.
    void SetMachinePorts(std::vector<CPortEntry> ports)
    {
        // The list is needed twice: SetSystemPorts() numbers it now, while the source installed by
        // init() returns m_systemPorts on later queries. Were the two to differ, a later query
        // would report other ports than the test set up. Entries given number 0 are expected to be
        // numbered in order, starting at 1.
        m_systemPorts = std::move(ports);
        TestPorts().SetSystemPorts(m_systemPorts);
    }

    // The machine's ports as the port map's source reports them.
    std::vector<CPortEntry> m_systemPorts;
    // Filled by the presenter in place of message boxes; tests check both its size and its
    // contents.
    std::vector<ShownMessage> m_messages;
    QTemporaryDir m_settingsDir;
    CPortMemory m_memory;  // never the user's own settings
};

void TestPortDialog::initTestCase()
{
    SetMessagePresenter([this](QWidget*, const ShownMessage& message) { m_messages.push_back(message); });
    QVERIFY(m_settingsDir.isValid());
    QVERIFY(DeviceDir().isValid());
    m_memory = CPortMemory(m_settingsDir.filePath(QStringLiteral("tiklo.conf")).toStdString());
}

void TestPortDialog::init()
{
    // Dialogs work on a copy of m_memory, yet both share this file. Removing it makes the next row
    // start with no remembered port.
    QFile::remove(m_settingsDir.filePath(QStringLiteral("tiklo.conf")));
    m_messages.clear();
    m_systemPorts.clear();
    // The lambda reads the member at each call, so a test can plug or unplug a port just by
    // changing m_systemPorts.
    TestPorts().SetSource([this] { return m_systemPorts; });
    TestPorts().SetSystemPorts({});
    TestPorts().ClearRegistered();
}

void TestPortDialog::cleanupTestCase()
{
    // Both callbacks capture this. The port map is a static object that outlives the test object,
    // so its source is removed while the test object still exists.
    SetMessagePresenter({});
    TestPorts().SetSource({});
}

void TestPortDialog::typedForms_data()
{
    // The markers are filled in by the test itself, since the unit's path is known only once it
    // has started.
    QTest::addColumn<QString>("form");  // %1: the unit's port number, %2: its path

    QTest::newRow("lower case") << "com%1";
    QTest::newRow("upper case") << "COM%1";
    QTest::newRow("any prefix") << "abc%1";
    QTest::newRow("bare number") << "%1";
    QTest::newRow("list entry") << "com%1  %2";
    QTest::newRow("path") << "%2";
    QTest::newRow("path with white space") << " %2 ";
}

void TestPortDialog::typedForms()
{
    QFETCH(QString, form);

    CSimUnit sim;
    QVERIFY(sim.Start());
    CPty other;
    QVERIFY(other.Valid());
    SetMachinePorts({{0, other.path, ""}, {0, other.path + "-gone", ""}, {0, sim.DevicePath(), ""}});

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    form.replace(QStringLiteral("%1"), QStringLiteral("3"));
    form.replace(QStringLiteral("%2"), QString::fromStdString(sim.DevicePath()));
    Combo(dlg).setEditText(form);
    Connect(dlg);
    QVERIFY(m_messages.empty());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(run.Port(), 3);
    QCOMPARE(CountProbes(sim), 1);
}

void TestPortDialog::listing()
{
    // Port 1 is the unit, 2..17 plain ptys; port 4 is held by another link,
    // port 17 lies beyond the range that is listed.
    CSimUnit sim;
    QVERIFY(sim.Start());
    std::vector<CPty> ptys(16);
    for (CPty& pty : ptys)
        QVERIFY(pty.Valid());
    CPortMap& map = TestPorts();
    SetMachinePorts({{1, sim.DevicePath(), "simulovaná jednotka"}});
    for (const CPty& pty : ptys)
        map.Register(pty.path);
    CSerialLink holder;
    QVERIFY(holder.Open(map.Find(4)->path, 19200));

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;

    QStringList expected;
    for (int n : {1, 10, 11, 12, 13, 14, 15, 16, 2, 3, 5, 6, 7, 8, 9}) {
        const std::string& path = n == 1 ? sim.DevicePath() : ptys[static_cast<size_t>(n - 2)].path;
        expected << QStringLiteral("com%1  %2").arg(n).arg(QString::fromStdString(path));
    }
    expected[0] += QStringLiteral(" — simulovaná jednotka");
    QStringList listed;
    for (int i = 0; i < Combo(dlg).count(); ++i)
        listed << Combo(dlg).itemText(i);
    QCOMPARE(listed, expected);
    QCOMPARE(Combo(dlg).currentIndex(), -1);
    QCOMPARE(Combo(dlg).currentText(), QString());
    QVERIFY(!run.worker.LinkOpen());
    QVERIFY(m_messages.empty());
    QCOMPARE(sim.CommandCount(), 0);

    // The field and the dropped list are wide enough for the longest entry.
    QComboBox& combo = Combo(dlg);
    const int longest = combo.fontMetrics().horizontalAdvance(expected[0]);
    QVERIFY(combo.width() >= combo.sizeHint().width());
    QVERIFY(combo.view()->minimumWidth() > longest);
    QVERIFY(dlg.rect().contains(combo.geometry()));  // listing opens, it does not probe

    // The list is filled once: showing the dialog again adds nothing.
    dlg.hide();
    dlg.show();
    QCOMPARE(Combo(dlg).count(), expected.size());
}

void TestPortDialog::heldByOtherProgram()
{
    CPty pty;
    QVERIFY(pty.Valid());
    SetMachinePorts({{0, pty.path, ""}});
    auto program = std::make_unique<CPlainOpener>(pty.path);
    QVERIFY(program->Ready());
    termios before {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &before) == 0);
    QVERIFY(before.c_lflag & ICANON);

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QVERIFY(Listed(Combo(dlg)).isEmpty());
    Combo(dlg).setEditText(QStringLiteral("com1"));
    Connect(dlg);
    QCOMPARE(run.Port(), 1);
    QCOMPARE(m_messages.size(), size_t(1));
    QCOMPARE(m_messages[0].text, QStringLiteral("%1\nPort používá jiný program (%2, PID %3); ukončete ho, nebo zkuste jiný port.")
                                     .arg(QString::fromUtf8(kRefused), kHolderName)
                                     .arg(program->Pid()));
    termios after {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &after) == 0);
    QVERIFY(SameLineSettings(before, after));
    QVERIFY(NothingToRead(pty.master.Get()));

    // Once the other program has let go, the port is listed.
    program.reset();
    QTRY_COMPARE_WITH_TIMEOUT(Listed(Combo(dlg)), QStringList {Entry(1, pty.path)}, 2000);
    QCOMPARE(Combo(dlg).currentText(), QStringLiteral("com1"));
}

void TestPortDialog::unitInOtherProcess()
{
    QProcess unit;
    unit.start(QStringLiteral(TIKLO_UNIT_BIN), {QStringLiteral("--unpaced")});
    QVERIFY(unit.waitForStarted());
    QTRY_VERIFY(unit.canReadLine());
    const std::string path = unit.readLine().trimmed().toStdString();
    QVERIFY(!path.empty());
    SetMachinePorts({{0, path, ""}});

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QCOMPARE(Listed(Combo(dlg)), QStringList {Entry(1, path)});
    QCOMPARE(Combo(dlg).currentText(), Entry(1, path));  // the only port is offered
    Connect(dlg);
    QVERIFY(m_messages.empty());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(run.Port(), 1);
    unit.terminate();
    QVERIFY(unit.waitForFinished());
}

void TestPortDialog::preselect_data()
{
    // The ports column is the number of listed ports. A remembered port that is held or gone
    // counts for nothing: the only port is offered, or with two ports none.
    QTest::addColumn<Memory>("memory");
    QTest::addColumn<int>("ports");
    QTest::addColumn<Offered>("offered");

    QTest::newRow("nothing remembered, one port") << Memory::None << 1 << Offered::Unit;
    QTest::newRow("nothing remembered, two ports") << Memory::None << 2 << Offered::Nothing;
    QTest::newRow("remembered and listed") << Memory::Listed << 2 << Offered::Unit;
    QTest::newRow("remembered, exists, not listed") << Memory::Unlisted << 2 << Offered::UnlistedPath;
    QTest::newRow("remembered, held by another program") << Memory::Held << 1 << Offered::Unit;
    QTest::newRow("remembered but gone, one port") << Memory::Gone << 1 << Offered::Unit;
    QTest::newRow("remembered but gone, two ports") << Memory::Gone << 2 << Offered::Nothing;
}

void TestPortDialog::preselect()
{
    QFETCH(Memory, memory);
    QFETCH(int, ports);
    QFETCH(Offered, offered);

    CPty other;
    CPty unlisted;
    QVERIFY(other.Valid() && unlisted.Valid());
    CSimUnit sim;
    QVERIFY(sim.Start());
    // The unit comes second, so that a remembered port is not simply the first.
    std::vector<CPortEntry> machine {{0, sim.DevicePath(), ""}};
    if (ports == 2)
        machine.insert(machine.begin(), CPortEntry {0, other.path, ""});
    SetMachinePorts(machine);
    const int unitPort = ports;
    std::unique_ptr<CPlainOpener> program;

    switch (memory) {
    case Memory::None:
        break;
    case Memory::Listed:
        m_memory.Store(sim.DevicePath());
        break;
    case Memory::Unlisted:
        m_memory.Store(unlisted.path);
        break;
    case Memory::Held:
        program = std::make_unique<CPlainOpener>(unlisted.path);
        QVERIFY(program->Ready());
        m_memory.Store(unlisted.path);
        break;
    case Memory::Gone:
        m_memory.Store("/dev/tiklo-unplugged");
        break;
    }

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QCOMPARE(Combo(dlg).count(), ports);
    switch (offered) {
    case Offered::Nothing:
        QCOMPARE(Combo(dlg).currentText(), QString());
        return;
    case Offered::UnlistedPath:
        QCOMPARE(Combo(dlg).currentText(), QString::fromStdString(unlisted.path));
        return;
    case Offered::Unit:
        QCOMPARE(Combo(dlg).currentText(), Entry(unitPort, sim.DevicePath()));
        break;
    }

    // Enter alone connects, and the port that answered is remembered.
    PressEnter(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(run.Port(), unitPort);
    QCOMPARE(m_memory.Load(), sim.DevicePath());
}

void TestPortDialog::followsHardware()
{
    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QLineEdit* edit = Combo(dlg).lineEdit();
    QTest::keyClicks(edit, QStringLiteral("com7"));
    edit->setCursorPosition(2);

    // Plugged in while the dialog is open (the system tells): listed within 2 s, numbered on
    // from the ports known, and the typing is kept.
    QElapsedTimer timer;
    timer.start();
    CPty first;
    QVERIFY(first.Valid());
    m_systemPorts.push_back({0, first.path, "USB"});
    TellDevicesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(Combo(dlg).count(), 1, 2000);
    QVERIFY2(timer.elapsed() <= 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(Combo(dlg).itemText(0), Entry(1, first.path) + QStringLiteral(" — USB"));
    QCOMPARE(edit->text(), QStringLiteral("com7"));
    QCOMPARE(edit->cursorPosition(), 2);

    CPty second;
    QVERIFY(second.Valid());
    m_systemPorts.push_back({0, second.path, ""});
    TellDevicesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(Combo(dlg).count(), 2, 2000);
    Combo(dlg).setCurrentIndex(Combo(dlg).findText(Entry(2, second.path)));

    // Pulled out: gone within 2 s; the other port keeps its number and stays selected.
    m_systemPorts.erase(m_systemPorts.begin());
    TellDevicesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(Listed(Combo(dlg)), QStringList {Entry(2, second.path)}, 2000);
    QCOMPARE(Combo(dlg).currentIndex(), 0);
    QCOMPARE(edit->text(), Entry(2, second.path));

    // Back again it takes its old number; a new port takes the next free one.
    CPty third;
    QVERIFY(third.Valid());
    m_systemPorts.push_back({0, third.path, ""});
    m_systemPorts.push_back({0, first.path, ""});
    TellDevicesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(Combo(dlg).count(), 3, 2000);
    QCOMPARE(Listed(Combo(dlg)),
             (QStringList {Entry(1, first.path), Entry(2, second.path), Entry(3, third.path)}));
    QCOMPARE(edit->text(), Entry(2, second.path));
}

// At rest the dialog asks for the machine's ports only now and then
// (kFallbackMs); a change the system tells is listed at once, and looked at
// once more a little later (udev sets a new node's permissions after making
// it). A port another program holds is asked about every kRefreshMs, since no
// change is told when it is let go.
void TestPortDialog::refreshedOnlyWhenTold()
{
    int asked = 0;
    TestPorts().SetSource([this, &asked] {
        ++asked;
        return m_systemPorts;
    });
    CPty pty;
    QVERIFY(pty.Valid());
    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(Listed(Combo(dlg)).isEmpty());
    const int shown = asked;

    // Nothing told: nothing asked for a few periods of the old poll.
    m_systemPorts.push_back({0, pty.path, ""});
    QTest::qWait(3 * CPortSelectDlg::kRefreshMs);
    QCOMPARE(asked, shown);
    QVERIFY(Listed(Combo(dlg)).isEmpty());

    // Told: listed well before the fallback, then asked once more, then quiet.
    QElapsedTimer timer;
    timer.start();
    TellDevicesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(Listed(Combo(dlg)), QStringList {Entry(1, pty.path)}, 2000);
    QVERIFY2(timer.elapsed() < CPortSelectDlg::kFallbackMs, qPrintable(QString::number(timer.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(asked, shown + 2, 3 * CPortSelectDlg::kRefreshMs);
    QTest::qWait(3 * CPortSelectDlg::kRefreshMs);
    QCOMPARE(asked, shown + 2);

    // Held by another program: asked every kRefreshMs until it is free.
    auto program = std::make_unique<CPlainOpener>(pty.path);
    QVERIFY(program->Ready());
    TellDevicesChanged();
    QTRY_VERIFY_WITH_TIMEOUT(Listed(Combo(dlg)).isEmpty(), 2000);
    const int held = asked;
    QTRY_VERIFY_WITH_TIMEOUT(asked >= held + 3, 5 * CPortSelectDlg::kRefreshMs);
    program.reset();
    QTRY_COMPARE_WITH_TIMEOUT(Listed(Combo(dlg)), QStringList {Entry(1, pty.path)}, 3 * CPortSelectDlg::kRefreshMs);
}

void TestPortDialog::probe_data()
{
    QTest::addColumn<bool>("withFault");
    QTest::addColumn<CSimFault>("fault");

    CSimFault silence;
    silence.kind = CSimFault::Kind::NoReply;
    // The unit answers, but with something the dialog must not accept, which tells a check of the
    // reply from a mere wait for bytes.
    CSimFault wrong;
    wrong.kind = CSimFault::Kind::Replace;
    wrong.extra = "1\n";

    QTest::newRow("unit answers") << false << CSimFault{};
    QTest::newRow("silence") << true << silence;
    QTest::newRow("wrong reply") << true << wrong;
}

void TestPortDialog::probe()
{
    QFETCH(bool, withFault);
    QFETCH(CSimFault, fault);

    CSimUnit sim;
    QVERIFY(sim.Start());
    if (withFault)
        sim.AddFault(fault);
    TestPorts().Register(sim.DevicePath());

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QCOMPARE(Combo(dlg).count(), 1);
    Combo(dlg).setCurrentIndex(0);

    QElapsedTimer timer;
    timer.start();
    Connect(dlg);
    QCOMPARE(run.Port(), 1);
    QCOMPARE(CountProbes(sim), 1);
    // The worker keeps the port open for the start-up only when a unit answered.
    QCOMPARE(run.worker.LinkOpen(), !withFault);
    if (!withFault) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Choice().path, sim.DevicePath());
        QVERIFY(m_messages.empty());
        return;
    }

    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_messages.size(), size_t(1));
    QCOMPARE(m_messages[0].text, QString::fromUtf8(kRefused) + QStringLiteral("\nJednotka na portu neodpověděla; zkontrolujte její napájení a kabel, nebo zkuste jiný port."));
    QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));

    // A second attempt, now by typing the path, opens the port again and
    // keeps it for the start-up.
    sim.ClearFaults();
    Combo(dlg).setEditText(QString::fromStdString(sim.DevicePath()));
    Connect(dlg);
    QCOMPARE(CountProbes(sim), 2);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(run.Port(), 1);
    QVERIFY(run.worker.LinkOpen());
    QCOMPARE(m_messages.size(), size_t(1));
}

void TestPortDialog::refusedWithCause_data()
{
    QTest::addColumn<Blocker>("blocker");
    QTest::addColumn<QString>("cause");  // %1: the holder's PID, the device's group or its owner

    QTest::newRow("no such number") << Blocker::NoSuchNumber << "Takové zařízení neexistuje; zapojte kabel jednotky, nebo zkuste jiný port.";
    QTest::newRow("no such path") << Blocker::NoSuchPath << "Takové zařízení neexistuje; zapojte kabel jednotky, nebo zkuste jiný port.";
    QTest::newRow("held by another link") << Blocker::HeldByOtherLink << "Port používá jiný program; ukončete ho, nebo zkuste jiný port.";
    QTest::newRow("held by another program")
        << Blocker::HeldByOtherProgram << "Port používá jiný program (ModemManager, PID %1); ukončete ho, nebo zkuste jiný port.";
    QTest::newRow("regular file") << Blocker::RegularFile << "Zařízení není sériový port; zkuste jiný port.";
    QTest::newRow("pty multiplexer") << Blocker::Multiplexer << "Zařízení není sériový port; zkuste jiný port.";
    QTest::newRow("link to the multiplexer") << Blocker::LinkToMultiplexer << "Zařízení není sériový port; zkuste jiný port.";
    QTest::newRow("/dev/null") << Blocker::NullDevice << "Zařízení není sériový port; zkuste jiný port.";
    QTest::newRow("group may use it")
        << Blocker::GroupMayUse
        << "Přístup k portu byl odepřen: uživatel musí patřit do skupiny „%1“, která zařízení vlastní, "
           "a znovu se přihlásit.";
    QTest::newRow("owner alone")
        << Blocker::OwnerAlone
        << "Přístup k portu byl odepřen: zařízení smí používat jen jeho vlastník (%1); změnit to může "
           "pravidlo udev nebo správce systému.";
    QTest::newRow("no unit answers") << Blocker::UnitSilent << "Jednotka na portu neodpověděla; zkontrolujte její napájení a kabel, nebo zkuste jiný port.";
}

void TestPortDialog::refusedWithCause()
{
    QFETCH(Blocker, blocker);
    QFETCH(QString, cause);

    CPty pty;
    QVERIFY(pty.Valid());
    QTemporaryFile file;
    QVERIFY(file.open());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CSerialLink holder;
    std::unique_ptr<CPlainOpener> program;
    QProcess nullHolder;
    const auto stopHolder = qScopeGuard([&nullHolder] {
        nullHolder.kill();
        nullHolder.waitForFinished();
    });

    // Denies the device to everyone but its owner, or also lets its group
    // (not one the test runs in) use it; the test then acts as somebody else.
    const auto denyAccess = [&](bool groupMayUse) {
        const mode_t ownerOnly = ::geteuid() == 0 ? 0600 : 0;  // the test acts as the owner unless root
        QVERIFY(::chmod(pty.path.c_str(), groupMayUse ? 0060 : ownerOnly) == 0);
        if (::geteuid() == 0) {
            const struct group* other = ::getgrnam(groupMayUse ? "uucp" : "tty");
            QVERIFY(other);
            QVERIFY(::chown(pty.path.c_str(), static_cast<uid_t>(-1), other->gr_gid) == 0);
        }
        struct stat st {};
        QVERIFY(::stat(pty.path.c_str(), &st) == 0);
        if (groupMayUse) {
            const struct group* owner = ::getgrgid(st.st_gid);
            QVERIFY(owner);
            cause = cause.arg(QString::fromLocal8Bit(owner->gr_name));
        } else {
            const passwd* owner = ::getpwuid(st.st_uid);
            QVERIFY(owner);
            cause = cause.arg(QString::fromLocal8Bit(owner->pw_name));
        }
    };

    QString text = QString::fromStdString(pty.path);
    switch (blocker) {
    case Blocker::NoSuchNumber:
        text = QStringLiteral("com9");
        break;
    case Blocker::NoSuchPath:
        text = QStringLiteral("/dev/tiklo-no-such-device");
        break;
    case Blocker::HeldByOtherLink:
        QVERIFY(holder.Open(pty.path, 19200));
        break;
    case Blocker::HeldByOtherProgram:
        program = std::make_unique<CPlainOpener>(pty.path);
        QVERIFY(program->Ready());
        cause = cause.arg(program->Pid());
        break;
    case Blocker::RegularFile:
        text = file.fileName();
        break;
    case Blocker::Multiplexer:
        text = QStringLiteral("/dev/ptmx");
        break;
    case Blocker::LinkToMultiplexer:
        text = dir.filePath(QStringLiteral("unit"));
        QVERIFY(QFile::link(QStringLiteral("/dev/ptmx"), text));
        break;
    case Blocker::NullDevice:
        // Held by another program, which is not to be blamed.
        text = QStringLiteral("/dev/null");
        nullHolder.setStandardInputFile(QProcess::nullDevice());
        nullHolder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(nullHolder.waitForStarted(5000));
        break;
    case Blocker::GroupMayUse:
    case Blocker::OwnerAlone:
        denyAccess(blocker == Blocker::GroupMayUse);
        break;
    case Blocker::UnitSilent:
        break;
    }
    termios before {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &before) == 0);

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QVERIFY(Listed(Combo(dlg)).isEmpty());
    Combo(dlg).setEditText(text);
    QElapsedTimer timer;
    timer.start();
    {
        const CUidGuard guard(blocker == Blocker::GroupMayUse || blocker == Blocker::OwnerAlone);
        Connect(dlg);
    }
    // A refusal comes without the probe's 2-s wait (with room for a loaded
    // machine); a silent unit costs that wait and no more.
    const qint64 limit = blocker == Blocker::UnitSilent ? 6000 : 1500;
    QVERIFY2(timer.elapsed() < limit, qPrintable(QString::number(timer.elapsed())));
    if (blocker == Blocker::GroupMayUse || blocker == Blocker::OwnerAlone) {
        // The listing's check records the same cause as the open for use.
        const CUidGuard guard(true);
        QCOMPARE(PortCauseText(CheckPortOpens(pty.path)), cause);
    }

    // A number is written through as typed; a path takes one only once it opened.
    const int expectedPort = blocker == Blocker::NoSuchNumber ? 9 : blocker == Blocker::UnitSilent ? 1 : -1;
    QCOMPARE(run.Port(), expectedPort);
    QCOMPARE(m_messages.size(), size_t(1));
    const QStringList lines = m_messages[0].text.split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString::fromUtf8(kRefused));
    QCOMPARE(lines[1], cause);
    QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
    QVERIFY(dlg.isVisible());
    QVERIFY(!run.worker.LinkOpen());
    QVERIFY(m_memory.Load().empty());

    // A refused port was neither set up nor written to.
    termios after {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &after) == 0);
    if (blocker != Blocker::UnitSilent) {
        QVERIFY(SameLineSettings(before, after));
        QVERIFY(NothingToRead(pty.master.Get()));
    }
}

// With tiklo --demo the built-in unit is offered, even over a remembered
// port, and its pseudo-terminal is never remembered.
void TestPortDialog::demoUnitPreselectedNotRemembered()
{
    CSimUnit demo;
    QVERIFY(demo.Start());
    CPty remembered;
    QVERIFY(remembered.Valid());
    m_memory.Store(remembered.path);
    TestPorts().Register(remembered.path);
    TestPorts().Register(demo.DevicePath());

    CDialogRun run(m_memory, demo.DevicePath());
    CPortSelectDlg& dlg = run.dlg;
    QVERIFY(Combo(dlg).currentText().contains(QString::fromStdString(demo.DevicePath())));
    Connect(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.Choice().path, demo.DevicePath());
    QCOMPARE(m_memory.Load(), remembered.path);
}

void TestPortDialog::enterKey()
{
    CSimUnit sim;
    QVERIFY(sim.Start());
    TestPorts().Register(sim.DevicePath());

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QLineEdit* edit = Combo(dlg).lineEdit();
    QVERIFY(edit);
    // The dialog opens with the focus in the field, named for a screen reader.
    QTRY_VERIFY(QApplication::focusWidget() == &Combo(dlg) || QApplication::focusWidget() == edit);
    // (On Linux a combo box's accessible name is its text; its label is told by
    // the relation.)
    QCOMPARE(Combo(dlg).accessibleName(), QStringLiteral("Port"));
    const auto labels = QAccessible::queryAccessibleInterface(&Combo(dlg))->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("Port:"));
    QCOMPARE(edit->text(), Entry(1, sim.DevicePath()));  // the only port is offered
    edit->clear();

    // An empty field: nothing is probed and no box opens; a line below says
    // what to type, until the user types.
    auto* hint = dlg.findChild<QLabel*>(QStringLiteral("portHint"));
    QVERIFY(hint && !hint->isVisible());
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dlg.isVisible());
    QVERIFY(m_messages.empty());
    QCOMPARE(run.Port(), -1);
    QCOMPARE(CountProbes(sim), 0);
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains(QStringLiteral("com3")));
    QVERIFY(hint->geometry().bottom() < dlg.height());
    QCOMPARE(Combo(dlg).accessibleDescription(), hint->text());

    // A refused text is not added to the list.
    QTest::keyClicks(edit, QStringLiteral("com9"));
    QVERIFY(!hint->isVisible());
    PressEnter(dlg, Qt::Key_Enter);
    QCOMPARE(m_messages.size(), size_t(1));
    QCOMPARE(run.Port(), 9);
    QCOMPARE(Combo(dlg).count(), 1);
    QVERIFY(dlg.isVisible());

    // Typing a listed port's name and Enter connects at once: no completion
    // swallows the first Enter.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("com1"));
    PressEnter(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(run.Port(), 1);
    QCOMPARE(CountProbes(sim), 1);
}

void TestPortDialog::cancel_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Esc") << true;
    QTest::newRow("close box") << false;
}

void TestPortDialog::cancel()
{
    QFETCH(bool, escape);

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    Combo(dlg).setEditText(QStringLiteral("com3"));
    if (escape)
        QTest::keyClick(Combo(dlg).lineEdit(), Qt::Key_Escape);
    else
        QVERIFY(dlg.close());
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(run.Port(), -1);
    QVERIFY(m_messages.empty());
}

// The worker probes; the dialog's thread goes on meanwhile: it handles
// events, the field and the button wait, Esc cancels at once, and the
// probe's late outcome shows nothing.
void TestPortDialog::liveWhileConnecting()
{
    CSimUnit sim;
    QVERIFY(sim.Start());
    CSimFault silence;
    silence.kind = CSimFault::Kind::NoReply;
    sim.AddFault(silence);
    TestPorts().Register(sim.DevicePath());

    CHeldClock clock;  // the probe's wait does not run out until released
    CDialogRun run(m_memory, {}, clock);
    CPortSelectDlg& dlg = run.dlg;
    QSignalSpy connected(&run.worker, &CUnitWorker::Connected);
    Combo(dlg).setEditText(QStringLiteral("com1"));
    dlg.OnOK();
    QVERIFY(dlg.Connecting());
    QTRY_COMPARE_WITH_TIMEOUT(CountProbes(sim), 1, 5000);

    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(1);
    QTRY_VERIFY(ticks >= 3);
    QVERIFY(dlg.Connecting());
    QVERIFY(connected.isEmpty());
    QVERIFY(!Combo(dlg).isEnabled());
    QVERIFY(!FindTemplateControl(dlg, ControlId::Ok)->isEnabled());
    dlg.OnOK();  // a second press waits too
    QCOMPARE(CountProbes(sim), 1);

    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(connected.isEmpty());

    clock.Release();
    QVERIFY(connected.wait(10000));
    QVERIFY(connected[0][0].value<CPortStatus>().unitSilent);
    QVERIFY(m_messages.empty());
    QVERIFY(!run.worker.LinkOpen());
}

// Supplies main() with the application object that widgets need. The class with Q_OBJECT is
// defined in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestPortDialog)
#include "test_port_dialog.moc"
