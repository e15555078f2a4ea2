/*
 * Drives the port selection dialog with Qt Test against pseudo-terminals, simulated units and
 * helper processes, and checks what it lists, preselects, probes, refuses and remembers. A test
 * usually sets up ports in the shared port map first, then shows the dialog, then confirms by
 * OnOK() or a key press. It then compares the dialog's result, the port number written back, the
 * recorded messages and the unit's wire log. The port map, the recorded messages and the settings
 * file outlive a single test, so init() resets them before each test function and data row.
 */
#include "message_box.h"
#include "plain_opener.h"
#include "port_check.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "pty_pair.h"
#include "serial_link.h"
#include "sim_unit.h"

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
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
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

// The dialog as the main window runs it, with the test's settings.
struct CDialogRun {
    // The memory and the port pointer are set before show(), because the tests read the list and
    // the preselected text directly after construction.
    explicit CDialogRun(const CPortMemory& memory)
    {
        dlg.m_portMemory = memory;
        dlg.m_pnPort = &port;
        dlg.show();
    }
    // Stays -1 until the dialog writes a number, which is how tests see that nothing was chosen.
    // Declared before dlg, it is destroyed after it, so the pointer the dialog holds stays valid
    // for the dialog's whole life.
    int port = -1;
    CPortSelectDlg dlg {TestPorts()};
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

// Lowers the file-system uid of the calling thread for a scope, so that the
// permission bits count even when the tests run as root.
class CFsUidGuard {
public:
    // Acts only when asked to and when running as root; an ordinary user is bound by the
    // permission bits already. On Linux, moving the file-system uid away from 0 also takes the
    // capabilities that override file permissions out of effect.
    explicit CFsUidGuard(bool lower) : m_lowered(lower && ::geteuid() == 0)
    {
        if (m_lowered)
            ::setfsuid(65534);
    }
    // Going back to uid 0 restores root's file access, and happens only if the constructor gave it
    // up.
    ~CFsUidGuard()
    {
        if (m_lowered)
            ::setfsuid(0);
    }
    // A copy would restore the uid when it is destroyed, possibly while the original's scope is
    // still running.
    CFsUidGuard(const CFsUidGuard&) = delete;
    CFsUidGuard& operator=(const CFsUidGuard&) = delete;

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
    void probe_data();
    void probe();
    void refusedWithCause_data();
    void refusedWithCause();
    void enterKey();
    void demoUnitPreselectedNotRemembered();
    void cancel_data();
    void cancel();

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
    // Records each message and returns at once, so that no box waits for a user in the middle of
    // OnOK().
    SetMessagePresenter([this](QWidget*, const ShownMessage& message) { m_messages.push_back(message); });
    QVERIFY(m_settingsDir.isValid());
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
    // The unit is third and so gets number 3. The middle path does not exist but still uses up
    // number 2, which shows that numbers follow the machine's list and not what can be opened.
    SetMachinePorts({{0, other.path, ""}, {0, other.path + "-gone", ""}, {0, sim.DevicePath(), ""}});

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    int& port = run.port;
    // replace() leaves a form without the marker as it is, so one pair of calls serves all rows.
    // "com%1  %2" becomes "com3  " followed by the path, and "%2" just the path.
    form.replace(QStringLiteral("%1"), QStringLiteral("3"));
    form.replace(QStringLiteral("%2"), QString::fromStdString(sim.DevicePath()));
    dlg.m_comboPort->setEditText(form);
    dlg.OnOK();
    QVERIFY(m_messages.empty());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(port, 3);
    // The text must lead to exactly one probe of the unit, whichever way the port was written.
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
    // Number 1 is given outright here; the ptys registered next are expected to take 2 to 17 in
    // the order of the vector.
    SetMachinePorts({{1, sim.DevicePath(), "simulovaná jednotka"}});
    for (const CPty& pty : ptys)
        map.Register(pty.path);
    CSerialLink holder;
    // An open link on port 4 must keep it out of the list, so 4 is absent from the expected
    // numbers.
    QVERIFY(holder.Open(map.Find(4)->path, 19200));

    CPortSelectDlg dlg(TestPorts());

    dlg.m_portMemory = m_memory;
    dlg.show();

    QStringList expected;
    // The order is that of the text, not of the numbers, so com10 to com16 come before com2. Port
    // n lies at ptys[n - 2]: port 2 is element 0 and port 16 is element 14.
    for (int n : {1, 10, 11, 12, 13, 14, 15, 16, 2, 3, 5, 6, 7, 8, 9}) {
        const std::string& path = n == 1 ? sim.DevicePath() : ptys[static_cast<size_t>(n - 2)].path;
        expected << QStringLiteral("com%1  %2").arg(n).arg(QString::fromStdString(path));
    }
    expected[0] += QStringLiteral(" — simulovaná jednotka");
    QStringList listed;
    for (int i = 0; i < dlg.m_comboPort->count(); ++i)
        listed << dlg.m_comboPort->itemText(i);
    QCOMPARE(listed, expected);
    // With several ports and none remembered, nothing is selected and the field stays empty.
    QCOMPARE(dlg.m_comboPort->currentIndex(), -1);
    QCOMPARE(dlg.m_comboPort->currentText(), QString());
    QVERIFY(!dlg.m_link.IsOpen());
    QVERIFY(m_messages.empty());
    QCOMPARE(sim.CommandCount(), 0);

    // The field and the dropped list are wide enough for the longest entry.
    QComboBox& combo = *dlg.m_comboPort;
    // The first entry is measured because it is the only one with a description, which makes it
    // the longest.
    const int longest = combo.fontMetrics().horizontalAdvance(expected[0]);
    QVERIFY(combo.width() >= combo.sizeHint().width());
    QVERIFY(combo.view()->minimumWidth() > longest);
    QVERIFY(dlg.rect().contains(combo.geometry()));  // listing opens, it does not probe

    // The list is filled once: showing the dialog again adds nothing.
    dlg.hide();
    dlg.show();
    QCOMPARE(dlg.m_comboPort->count(), expected.size());
}

void TestPortDialog::heldByOtherProgram()
{
    CPty pty;
    QVERIFY(pty.Valid());
    SetMachinePorts({{0, pty.path, ""}});
    // Owned by a pointer so that the test can end the other program halfway through and watch the
    // port come free.
    auto program = std::make_unique<CPlainOpener>(pty.path);
    QVERIFY(program->Ready());
    termios before {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &before) == 0);
    // A new pty is in canonical mode. This makes sure of that starting point, so that a switch to
    // raw mode would show up in the comparison of before and after.
    QVERIFY(before.c_lflag & ICANON);

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    int& port = run.port;
    // The held port is missing from the list but keeps its number, so typing com1 still leads to
    // it and gives a refusal that names the holder.
    QVERIFY(Listed(*dlg.m_comboPort).isEmpty());
    dlg.m_comboPort->setEditText(QStringLiteral("com1"));
    dlg.OnOK();
    QCOMPARE(port, 1);
    QCOMPARE(m_messages.size(), size_t(1));
    // The first arg() call fills %1 and %2 together, and the second puts the PID into %3.
    QCOMPARE(m_messages[0].text, QStringLiteral("%1\nPort používá jiný program (%2, PID %3).")
                                     .arg(QString::fromUtf8(kRefused), kHolderName)
                                     .arg(program->Pid()));
    termios after {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &after) == 0);
    QVERIFY(SameLineSettings(before, after));
    // Whatever is written to the slave side can be read from the master, so an empty master shows
    // that the dialog sent nothing.
    QVERIFY(NothingToRead(pty.master.Get()));

    // Once the other program has let go, the port is listed.
    program.reset();
    // The wait runs the event loop, in which the open dialog has to notice the change by itself.
    // The typed com1 must survive the new listing.
    QTRY_COMPARE_WITH_TIMEOUT(Listed(*dlg.m_comboPort), QStringList {Entry(1, pty.path)}, 2000);
    QCOMPARE(dlg.m_comboPort->currentText(), QStringLiteral("com1"));
}

void TestPortDialog::unitInOtherProcess()
{
    QProcess unit;
    unit.start(QStringLiteral(TIKLO_UNIT_BIN), {QStringLiteral("--unpaced")});
    QVERIFY(unit.waitForStarted());
    // The first line the program prints is the path of its device. Waiting for a whole line avoids
    // reading half a path.
    QTRY_VERIFY(unit.canReadLine());
    const std::string path = unit.readLine().trimmed().toStdString();
    QVERIFY(!path.empty());
    SetMachinePorts({{0, path, ""}});

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    int& port = run.port;
    QCOMPARE(Listed(*dlg.m_comboPort), QStringList {Entry(1, path)});
    QCOMPARE(dlg.m_comboPort->currentText(), Entry(1, path));  // the only port is offered
    dlg.OnOK();
    QVERIFY(m_messages.empty());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(port, 1);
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
    // Inserting in front moves the unit to second place. Its number therefore equals the number of
    // ports: 1 when alone, 2 with the other pty before it.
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
        // This pty exists but was never given to the port map, so it has no number and the dialog
        // is expected to show its bare path.
        m_memory.Store(unlisted.path);
        break;
    case Memory::Held:
        // Held by another process, the remembered port must be passed over in favour of the unit.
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
    int& port = run.port;
    QCOMPARE(dlg.m_comboPort->count(), ports);
    switch (offered) {
    case Offered::Nothing:
        QCOMPARE(dlg.m_comboPort->currentText(), QString());
        // Without the unit in the field there is nothing that could answer, so the connecting part
        // below is left out for these rows.
        return;
    case Offered::UnlistedPath:
        QCOMPARE(dlg.m_comboPort->currentText(), QString::fromStdString(unlisted.path));
        return;
    case Offered::Unit:
        QCOMPARE(dlg.m_comboPort->currentText(), Entry(unitPort, sim.DevicePath()));
        break;
    }

    // Enter alone connects, and the port that answered is remembered.
    QTest::keyClick(dlg.m_comboPort->lineEdit(), Qt::Key_Return);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(port, unitPort);
    // The dialog stored the path through its own copy of the memory, and it is read back here from
    // the shared file. In the held and gone rows it replaces the path stored above.
    QCOMPARE(m_memory.Load(), sim.DevicePath());
}

void TestPortDialog::followsHardware()
{
    CPortSelectDlg dlg(TestPorts());
    dlg.m_portMemory = m_memory;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QLineEdit* edit = dlg.m_comboPort->lineEdit();
    QTest::keyClicks(edit, QStringLiteral("com7"));
    // A position inside the text shows whether a new listing rewrites the field, since setting the
    // text would move the cursor to the end.
    edit->setCursorPosition(2);

    // Plugged in while the dialog is open: listed within 2 s, numbered on
    // from the ports known, and the typing is kept.
    QElapsedTimer timer;
    timer.start();
    CPty first;
    QVERIFY(first.Valid());
    // Only the list behind the source changes. SetSystemPorts() is not called, so the dialog has
    // to find the port by itself.
    m_systemPorts.push_back({0, first.path, "USB"});
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_comboPort->count(), 1, 2000);
    QVERIFY2(timer.elapsed() <= 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(dlg.m_comboPort->itemText(0), Entry(1, first.path) + QStringLiteral(" — USB"));
    QCOMPARE(edit->text(), QStringLiteral("com7"));
    QCOMPARE(edit->cursorPosition(), 2);

    CPty second;
    QVERIFY(second.Valid());
    m_systemPorts.push_back({0, second.path, ""});
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_comboPort->count(), 2, 2000);
    dlg.m_comboPort->setCurrentIndex(dlg.m_comboPort->findText(Entry(2, second.path)));

    // Pulled out: gone within 2 s; the other port keeps its number and stays selected.
    m_systemPorts.erase(m_systemPorts.begin());
    QTRY_COMPARE_WITH_TIMEOUT(Listed(*dlg.m_comboPort), QStringList {Entry(2, second.path)}, 2000);
    // The selection follows the port, not the row: com2 moves from index 1 to index 0 and remains
    // current.
    QCOMPARE(dlg.m_comboPort->currentIndex(), 0);
    QCOMPARE(edit->text(), Entry(2, second.path));

    // Back again it takes its old number; a new port takes the next free one.
    CPty third;
    QVERIFY(third.Valid());
    // The new port is put before the returning one on purpose. If numbers came from the order of
    // the list, the new port could take number 1, but it must get 3.
    m_systemPorts.push_back({0, third.path, ""});
    m_systemPorts.push_back({0, first.path, ""});
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_comboPort->count(), 3, 2000);
    QCOMPARE(Listed(*dlg.m_comboPort),
             (QStringList {Entry(1, first.path), Entry(2, second.path), Entry(3, third.path)}));
    QCOMPARE(edit->text(), Entry(2, second.path));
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
    int& port = run.port;
    QCOMPARE(dlg.m_comboPort->count(), 1);
    dlg.m_comboPort->setCurrentIndex(0);

    QElapsedTimer timer;
    timer.start();
    dlg.OnOK();
    QCOMPARE(port, 1);
    QCOMPARE(CountProbes(sim), 1);
    // The probe closes the link again whether or not the unit answered.
    QVERIFY(!dlg.m_link.IsOpen());
    if (!withFault) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(m_messages.empty());
        return;
    }

    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_messages.size(), size_t(1));
    // A wrong reply is reported with the same text as silence, so one expected message serves both
    // fault rows.
    QCOMPARE(m_messages[0].text, QString::fromUtf8(kRefused) + QStringLiteral("\nJednotka na portu neodpověděla."));
    QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));

    // A second attempt, now by typing the path, reopens and closes the link.
    sim.ClearFaults();
    // The refused attempt had already written 1, so the value is reset to show that the second
    // attempt writes it again.
    port = -1;
    dlg.m_comboPort->setEditText(QString::fromStdString(sim.DevicePath()));
    dlg.OnOK();
    QCOMPARE(CountProbes(sim), 2);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(port, 1);
    QVERIFY(!dlg.m_link.IsOpen());
    QCOMPARE(m_messages.size(), size_t(1));
}

void TestPortDialog::refusedWithCause_data()
{
    QTest::addColumn<Blocker>("blocker");
    QTest::addColumn<QString>("cause");  // %1: the holder's PID, the device's group or its owner

    QTest::newRow("no such number") << Blocker::NoSuchNumber << "Takové zařízení neexistuje.";
    QTest::newRow("no such path") << Blocker::NoSuchPath << "Takové zařízení neexistuje.";
    // The holder is a link in the test's own process, and the expected text names neither a
    // program nor a PID. The next row, with a separate process, expects both.
    QTest::newRow("held by another link") << Blocker::HeldByOtherLink << "Port používá jiný program.";
    QTest::newRow("held by another program")
        << Blocker::HeldByOtherProgram << "Port používá jiný program (ModemManager, PID %1).";
    QTest::newRow("regular file") << Blocker::RegularFile << "Zařízení není sériový port.";
    QTest::newRow("pty multiplexer") << Blocker::Multiplexer << "Zařízení není sériový port.";
    QTest::newRow("link to the multiplexer") << Blocker::LinkToMultiplexer << "Zařízení není sériový port.";
    QTest::newRow("/dev/null") << Blocker::NullDevice << "Zařízení není sériový port.";
    QTest::newRow("group may use it")
        << Blocker::GroupMayUse
        << "Přístup k portu byl odepřen: uživatel musí patřit do skupiny „%1“, která zařízení vlastní, "
           "a znovu se přihlásit.";
    QTest::newRow("owner alone")
        << Blocker::OwnerAlone
        << "Přístup k portu byl odepřen: zařízení smí používat jen jeho vlastník (%1); změnit to může "
           "pravidlo udev nebo správce systému.";
    QTest::newRow("no unit answers") << Blocker::UnitSilent << "Jednotka na portu neodpověděla.";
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
    // A failed QVERIFY returns from the function at once. The guard ends the helper process on
    // every way out, and does no harm if it was never started.
    const auto stopHolder = qScopeGuard([&nullHolder] {
        nullHolder.kill();
        nullHolder.waitForFinished();
    });

    // Denies the device to everyone but its owner, or also lets its group
    // (not one the test runs in) use it; the test then acts as somebody else.
    const auto denyAccess = [&](bool groupMayUse) {
        // As root the test later acts under another uid, so 0600 shuts it out. Otherwise the test
        // owns the pty and 0600 would let it in, so every bit has to go.
        const mode_t ownerOnly = ::geteuid() == 0 ? 0600 : 0;  // the test acts as the owner unless root
        QVERIFY(::chmod(pty.path.c_str(), groupMayUse ? 0060 : ownerOnly) == 0);
        if (::geteuid() == 0) {
            const struct group* other = ::getgrnam(groupMayUse ? "uucp" : "tty");
            QVERIFY(other);
            // A uid of -1 leaves the owner unchanged; only the group is set, which an ordinary
            // user could not do freely.
            QVERIFY(::chown(pty.path.c_str(), static_cast<uid_t>(-1), other->gr_gid) == 0);
        }
        // The owner and group are read back from the device, so the expected name is right both
        // when the group was just set and when the pty kept its own.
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

    // The pty is the default target; cases that need another device replace the text.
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
        // With its standard input on /dev/null, the sleeping process really holds that device. The
        // expected cause must still be about the kind of device and not about a holder.
        nullHolder.setStandardInputFile(QProcess::nullDevice());
        nullHolder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(nullHolder.waitForStarted(5000));
        break;
    case Blocker::GroupMayUse:
    case Blocker::OwnerAlone:
        denyAccess(blocker == Blocker::GroupMayUse);
        break;
    // Nothing has to be prepared: the pty opens normally, but nobody answers at its other end.
    case Blocker::UnitSilent:
        break;
    }
    // Taken after the blocker is in place, because a holder may change the line settings itself
    // when it opens the port.
    termios before {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &before) == 0);

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    int& port = run.port;
    QVERIFY(Listed(*dlg.m_comboPort).isEmpty());
    dlg.m_comboPort->setEditText(text);
    QElapsedTimer timer;
    timer.start();
    {
        // Only OnOK() runs under the lowered uid. Preparing the device and the checks that follow
        // keep the normal rights.
        const CFsUidGuard guard(blocker == Blocker::GroupMayUse || blocker == Blocker::OwnerAlone);
        dlg.OnOK();
    }
    // A refusal comes without the probe's 2-s wait (with room for a loaded
    // machine); a silent unit costs that wait and no more.
    const qint64 limit = blocker == Blocker::UnitSilent ? 6000 : 1500;
    QVERIFY2(timer.elapsed() < limit, qPrintable(QString::number(timer.elapsed())));

    // A number is written through as typed; a path takes one only once it opened.
    const int expectedPort = blocker == Blocker::NoSuchNumber ? 9 : blocker == Blocker::UnitSilent ? 1 : -1;
    QCOMPARE(port, expectedPort);
    QCOMPARE(m_messages.size(), size_t(1));
    const QStringList lines = m_messages[0].text.split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString::fromUtf8(kRefused));
    QCOMPARE(lines[1], cause);
    QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.m_link.IsOpen());
    QVERIFY(m_memory.Load().empty());

    // A refused port was neither set up nor written to.
    termios after {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &after) == 0);
    // The silent unit is left out because there the port was opened and probed, so changed
    // settings and written bytes are to be expected.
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
    // The remembered port is registered first and is usable, so the demo unit is neither the first
    // port nor the only one. Only m_demoPath can explain its selection.
    TestPorts().Register(remembered.path);
    TestPorts().Register(demo.DevicePath());

    CPortSelectDlg dlg(TestPorts());
    dlg.m_portMemory = m_memory;
    dlg.m_demoPath = demo.DevicePath();
    dlg.show();
    QVERIFY(dlg.m_comboPort->currentText().contains(QString::fromStdString(demo.DevicePath())));
    dlg.OnOK();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_openedPath, demo.DevicePath());
    // The connection succeeded, yet the earlier path must still be in the settings file.
    QCOMPARE(m_memory.Load(), remembered.path);
}

void TestPortDialog::enterKey()
{
    CSimUnit sim;
    QVERIFY(sim.Start());
    TestPorts().Register(sim.DevicePath());

    CDialogRun run(m_memory);
    CPortSelectDlg& dlg = run.dlg;
    int& port = run.port;
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Keyboard focus is given only within an active window, so the focus check below depends on
    // this wait.
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QLineEdit* edit = dlg.m_comboPort->lineEdit();
    QVERIFY(edit);
    // The dialog opens with the focus in the field, named for a screen reader.
    QTRY_VERIFY(QApplication::focusWidget() == dlg.m_comboPort || QApplication::focusWidget() == edit);
    // (On Linux a combo box's accessible name is its text; its label is told by
    // the relation.)
    QCOMPARE(dlg.m_comboPort->accessibleName(), QStringLiteral("Port"));
    const auto labels = QAccessible::queryAccessibleInterface(dlg.m_comboPort)->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("Port:"));
    QCOMPARE(edit->text(), Entry(1, sim.DevicePath()));  // the only port is offered
    // Removes the entry offered by default, since the next steps need an empty field.
    edit->clear();

    // An empty field: nothing is probed and no box opens; a line below says
    // what to type, until the user types.
    auto* hint = dlg.findChild<QLabel*>(QStringLiteral("portHint"));
    QVERIFY(hint && !hint->isVisible());
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dlg.isVisible());
    QVERIFY(m_messages.empty());
    QCOMPARE(port, -1);
    QCOMPARE(CountProbes(sim), 0);
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains(QStringLiteral("com3")));
    // The hint was hidden when the dialog was laid out. This checks that it lies within the
    // dialog's height once it appears.
    QVERIFY(hint->geometry().bottom() < dlg.height());
    QCOMPARE(dlg.m_comboPort->accessibleDescription(), hint->text());

    // A refused text is not added to the list.
    QTest::keyClicks(edit, QStringLiteral("com9"));
    QVERIFY(!hint->isVisible());
    // The keypad's Enter is a separate key code from Return, and both must confirm the dialog.
    QTest::keyClick(edit, Qt::Key_Enter);
    QCOMPARE(m_messages.size(), size_t(1));
    // The number is written even though the port was refused, as in the refusal table.
    QCOMPARE(port, 9);
    QCOMPARE(dlg.m_comboPort->count(), 1);
    QVERIFY(dlg.isVisible());

    // Typing a listed port's name and Enter connects at once: no completion
    // swallows the first Enter.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("com1"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(port, 1);
    // Only the last attempt reached the unit; the empty field and com9 added no probe.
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
    int& port = run.port;
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // A text is waiting in the field, so the test also shows that leaving the dialog neither
    // evaluates it nor writes its number.
    dlg.m_comboPort->setEditText(QStringLiteral("com3"));
    if (escape)
        QTest::keyClick(dlg.m_comboPort->lineEdit(), Qt::Key_Escape);
    else
        QVERIFY(dlg.close());
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(port, -1);
    QVERIFY(m_messages.empty());
}

// Supplies main() with the application object that widgets need. The class with Q_OBJECT is
// defined in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestPortDialog)
#include "test_port_dialog.moc"
