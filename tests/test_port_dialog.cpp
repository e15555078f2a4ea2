#include "message_box.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "pty_pair.h"
#include "serial_link.h"
#include "sim_unit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr char kRefused[] = "Tento port nelze použít!";

int CountProbes(const CSimUnit& sim)
{
    int count = 0;
    for (const CSimWireEvent& event : sim.WireLog())
        count += event.dir == CSimWireEvent::Dir::Received && event.bytes == "R\n";
    return count;
}

// Why the port cannot be opened, for the refusal table.
enum class Blocker { NoSuchNumber, NoSuchPath, HeldByOtherLink, RegularFile, AccessDenied };

// Lowers the file-system uid of the calling thread for a scope, so that the
// permission bits count even when the tests run as root.
class CFsUidGuard {
public:
    explicit CFsUidGuard(bool lower) : m_lowered(lower && ::geteuid() == 0)
    {
        if (m_lowered)
            ::setfsuid(65534);
    }
    ~CFsUidGuard()
    {
        if (m_lowered)
            ::setfsuid(0);
    }
    CFsUidGuard(const CFsUidGuard&) = delete;
    CFsUidGuard& operator=(const CFsUidGuard&) = delete;

private:
    bool m_lowered;
};

}  // namespace

Q_DECLARE_METATYPE(Blocker)
Q_DECLARE_METATYPE(CSimFault)

class TestPortDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void parsePortText_data();
    void parsePortText();
    void listing();
    void probe_data();
    void probe();
    void refusedWithCause_data();
    void refusedWithCause();
    void enterKey();
    void cancel_data();
    void cancel();

private:
    std::vector<ShownMessage> m_messages;
};

void TestPortDialog::initTestCase()
{
    SetMessagePresenter([this](QWidget*, const ShownMessage& message) { m_messages.push_back(message); });
}

void TestPortDialog::init()
{
    m_messages.clear();
    CPortMap::Global().SetSystemPorts({});
    CPortMap::Global().ClearRegistered();
}

void TestPortDialog::cleanupTestCase()
{
    SetMessagePresenter({});
}

void TestPortDialog::parsePortText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");

    QTest::newRow("upper case") << "COM5" << 5;
    QTest::newRow("lower case") << "com5" << 5;
    QTest::newRow("any prefix") << "abc5" << 5;
    QTest::newRow("stops at non-digit") << "com5x" << 5;
    QTest::newRow("prefix only") << "com" << 0;
    QTest::newRow("bare digit is eaten") << "5" << 0;
    QTest::newRow("shorter than prefix") << "co" << 0;
    QTest::newRow("white space and plus") << "com \t+7" << 7;
    QTest::newRow("minus") << "com-3" << -3;
    QTest::newRow("sign only") << "com+" << 0;
    QTest::newRow("two signs") << "com+-4" << 0;
    QTest::newRow("space after sign") << "com- 4" << 0;
    QTest::newRow("list entry") << "com12  /dev/ttyUSB0 — USB" << 12;
    QTest::newRow("non-ASCII prefix") << "čom5" << 5;
    QTest::newRow("non-ASCII digit") << "com٣" << 0;
    QTest::newRow("largest") << "com2147483647" << INT_MAX;
    QTest::newRow("smallest") << "com-2147483648" << INT_MIN;
    QTest::newRow("overflow saturates") << "com99999999999999999999" << INT_MAX;
    QTest::newRow("underflow saturates") << "com-99999999999999999999" << INT_MIN;
}

void TestPortDialog::parsePortText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(CPortSelectDlg::ParsePortText(text), port);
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
    CPortMap& map = CPortMap::Global();
    map.SetSystemPorts({{1, sim.DevicePath(), "simulovaná jednotka"}});
    for (const CPty& pty : ptys)
        map.Register(pty.path);
    CSerialLink holder;
    QVERIFY(holder.Open(4, 19200));

    CPortSelectDlg dlg;
    dlg.show();

    QStringList expected;
    for (int n : {1, 10, 11, 12, 13, 14, 15, 16, 2, 3, 5, 6, 7, 8, 9}) {
        const std::string& path = n == 1 ? sim.DevicePath() : ptys[static_cast<size_t>(n - 2)].path;
        expected << QStringLiteral("com%1  %2").arg(n).arg(QString::fromStdString(path));
    }
    expected[0] += QStringLiteral(" — simulovaná jednotka");
    QStringList listed;
    for (int i = 0; i < dlg.m_comboPort->count(); ++i)
        listed << dlg.m_comboPort->itemText(i);
    QCOMPARE(listed, expected);
    QCOMPARE(dlg.m_comboPort->currentIndex(), -1);
    QCOMPARE(dlg.m_comboPort->currentText(), QString());
    QVERIFY(!dlg.m_link.IsOpen());
    QVERIFY(m_messages.empty());
    QCOMPARE(sim.CommandCount(), 0);

    // The field and the dropped list are wide enough for the longest entry.
    QComboBox& combo = *dlg.m_comboPort;
    const int longest = combo.fontMetrics().horizontalAdvance(expected[0]);
    QVERIFY(combo.width() >= combo.sizeHint().width());
    QVERIFY(combo.view()->minimumWidth() > longest);
    QVERIFY(dlg.rect().contains(combo.geometry()));  // listing opens, it does not probe

    // The list is filled once: showing the dialog again adds nothing.
    dlg.hide();
    dlg.show();
    QCOMPARE(dlg.m_comboPort->count(), expected.size());
}

void TestPortDialog::probe_data()
{
    QTest::addColumn<bool>("withFault");
    QTest::addColumn<CSimFault>("fault");

    CSimFault silence;
    silence.kind = CSimFault::Kind::NoReply;
    CSimFault extra;
    extra.kind = CSimFault::Kind::Extra;
    extra.extra = "X";

    QTest::newRow("unit answers") << false << CSimFault{};
    QTest::newRow("silence") << true << silence;
    QTest::newRow("extra bytes") << true << extra;
}

void TestPortDialog::probe()
{
    QFETCH(bool, withFault);
    QFETCH(CSimFault, fault);

    CSimUnit sim;
    QVERIFY(sim.Start());
    if (withFault)
        sim.AddFault(fault);
    CPortMap::Global().Register(sim.DevicePath());

    int port = -1;
    CPortSelectDlg dlg;
    dlg.m_pnPort = &port;
    dlg.show();
    QCOMPARE(dlg.m_comboPort->count(), 1);
    dlg.m_comboPort->setCurrentIndex(0);

    QElapsedTimer timer;
    timer.start();
    dlg.OnOK();
    QCOMPARE(port, 1);
    QCOMPARE(CountProbes(sim), 1);
    QVERIFY(!dlg.m_link.IsOpen());
    if (!withFault) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(m_messages.empty());
        return;
    }

    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_messages.size(), size_t(1));
    QCOMPARE(m_messages[0].text, QString::fromUtf8(kRefused));  // it opened: no cause line
    QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));

    // A second attempt, now by typing the path, reopens and closes the link.
    sim.ClearFaults();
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
    QTest::addColumn<QString>("cause");

    QTest::newRow("no such number") << Blocker::NoSuchNumber << "Takové zařízení neexistuje.";
    QTest::newRow("no such path") << Blocker::NoSuchPath << "Takové zařízení neexistuje.";
    QTest::newRow("held by another link") << Blocker::HeldByOtherLink << "Port používá jiný program.";
    QTest::newRow("regular file") << Blocker::RegularFile << "Zařízení není sériový port.";
    QTest::newRow("access denied") << Blocker::AccessDenied << "";  // names the device's group
}

void TestPortDialog::refusedWithCause()
{
    QFETCH(Blocker, blocker);
    QFETCH(QString, cause);

    CPty pty;
    QVERIFY(pty.Valid());
    QTemporaryFile file;
    QVERIFY(file.open());
    CSerialLink holder;

    QString text;
    switch (blocker) {
    case Blocker::NoSuchNumber:
        text = QStringLiteral("com9");
        break;
    case Blocker::NoSuchPath:
        text = QStringLiteral("/dev/tiklo-no-such-device");
        break;
    case Blocker::HeldByOtherLink:
        QVERIFY(holder.Open(pty.path, 19200));
        text = QString::fromStdString(pty.path);
        break;
    case Blocker::RegularFile:
        text = file.fileName();
        break;
    case Blocker::AccessDenied: {
        QVERIFY(::chmod(pty.path.c_str(), 0) == 0);
        if (::geteuid() == 0) {
            const group* uucp = ::getgrnam("uucp");
            QVERIFY(uucp);
            QVERIFY(::chown(pty.path.c_str(), static_cast<uid_t>(-1), uucp->gr_gid) == 0);
        }
        struct stat st {};
        QVERIFY(::stat(pty.path.c_str(), &st) == 0);
        const group* owner = ::getgrgid(st.st_gid);
        QVERIFY(owner);
        cause = QStringLiteral("„%1“").arg(QString::fromLocal8Bit(owner->gr_name));
        text = QString::fromStdString(pty.path);
        break;
    }
    }
    const int expectedPort = text.startsWith(u'/') ? CPortMap::Global().Register(text.toStdString()) : 9;

    int port = -1;
    CPortSelectDlg dlg;
    dlg.m_pnPort = &port;
    dlg.show();
    dlg.m_comboPort->setEditText(text);
    QElapsedTimer timer;
    timer.start();
    {
        const CFsUidGuard guard(blocker == Blocker::AccessDenied);
        dlg.OnOK();
    }
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));

    QCOMPARE(port, expectedPort);
    QCOMPARE(m_messages.size(), size_t(1));
    const QStringList lines = m_messages[0].text.split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString::fromUtf8(kRefused));
    QVERIFY2(lines[1].contains(cause), qPrintable(lines[1]));
    QCOMPARE(m_messages[0].icon, MsgIcon::Warning);
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.m_link.IsOpen());
}

void TestPortDialog::enterKey()
{
    CSimUnit sim;
    QVERIFY(sim.Start());
    CPortMap::Global().Register(sim.DevicePath());

    int port = -1;
    CPortSelectDlg dlg;
    dlg.m_pnPort = &port;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QLineEdit* edit = dlg.m_comboPort->lineEdit();
    QVERIFY(edit);
    edit->setFocus();

    // An empty field: nothing happens at all.
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dlg.isVisible());
    QVERIFY(m_messages.empty());
    QCOMPARE(port, -1);
    QCOMPARE(CountProbes(sim), 0);

    // A refused text is not added to the list.
    QTest::keyClicks(edit, QStringLiteral("com9"));
    QTest::keyClick(edit, Qt::Key_Enter);
    QCOMPARE(m_messages.size(), size_t(1));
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

    int port = -1;
    CPortSelectDlg dlg;
    dlg.m_pnPort = &port;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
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

QTEST_MAIN(TestPortDialog)
#include "test_port_dialog.moc"
