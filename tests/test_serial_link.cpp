// The serial link on real terminals: pseudo-terminal pairs for the line
// discipline and device states, the simulated unit where a unit must answer.

#include "device_protocol.h"
#include "fake_channel.h"
#include "platform.h"
#include "pty_pair.h"
#include "port_check.h"
#include "port_map.h"
#include "serial_link.h"
#include "sim_unit.h"
#include "wire_trace.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// Bytes arriving on `fd` within `timeout`, up to `max` of them.
QByteArray ReadFd(int fd, int max, std::chrono::milliseconds timeout = 1000ms)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < max) {
        const qint64 left = timeout.count() - timer.elapsed();
        if (left <= 0)
            break;
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0 || !(pfd.revents & POLLIN))
            break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(max - got.size())));
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

bool WriteFd(int fd, const QByteArray& bytes)
{
    return ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

// Waits until the link counts exactly `n` received bytes (pty input is passed
// on asynchronously by the kernel).
bool WaitForCount(CSerialLink& link, int n)
{
    QElapsedTimer timer;
    timer.start();
    while (link.BytesWaiting() != n) {
        if (timer.elapsed() > 2000)
            return false;
        link.WaitReadable(10ms);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Opens `path` in a child process and returns its LastOpenError (or -1).
int OpenInChild(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        CSerialLink link;
        link.Open(path, kBaudRate);
        ::_exit(static_cast<int>(link.LastOpenError()));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

Q_DECLARE_METATYPE(OpenError)
Q_DECLARE_METATYPE(CSimFault)

class TestSerialLink : public QObject {
    Q_OBJECT

private slots:
    void rawMode_data();
    void rawMode();
    void bytesPassUnchanged();
    void lowLatency_data();
    void lowLatency();
    void openRefused_data();
    void openRefused();
    void exclusiveOpen();
    void openOnOpenLinkKeepsPort();
    void portHandleClosesOnce();
    void heldPortRefusedAlike_data();
    void heldPortRefusedAlike();
    void closedLink();
    void sendLength_data();
    void sendLength();
    void readLeavesRemainder();
    void stalledWriteIsBounded_data();
    void stalledWriteIsBounded();
    void unplugged();
    void unpluggedDuringWait();
    void hangUpDuringExchangeKeepsLimit();
    void staleInputDroppedAtOpen();
    void strayBytesAroundReplies_data();
    void strayBytesAroundReplies();
    void exchangesWithUnit();
    void unitHangsUp();
};

void TestSerialLink::rawMode_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("speed");

    QTest::newRow("9600") << 9600 << int(B9600);
    QTest::newRow("19200") << 19200 << int(B19200);
    QTest::newRow("115200") << 115200 << int(B115200);
}

void TestSerialLink::rawMode()
{
    QFETCH(int, baud);
    QFETCH(int, speed);

    CPty pty;
    QVERIFY(pty.Valid());
    // Leave the tty in a state far from what the unit needs.
    termios before {};
    QCOMPARE(::tcgetattr(pty.slave.Get(), &before), 0);
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF | ICRNL;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 5;
    QCOMPARE(::tcsetattr(pty.slave.Get(), TCSANOW, &before), 0);

    CSerialLink link;
    QVERIFY(link.Open(pty.path, baud));
    QCOMPARE(link.DevicePath(), pty.path);
    QCOMPARE(link.LastOpenError(), OpenError::None);

    termios tio {};
    QCOMPARE(::tcgetattr(pty.slave.Get(), &tio), 0);
    QCOMPARE(int(tio.c_cc[VMIN]), 0);
    QCOMPARE(int(tio.c_cc[VTIME]), 0);
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(int(cfgetospeed(&tio)), speed);
    QCOMPARE(int(cfgetispeed(&tio)), speed);
}

void TestSerialLink::bytesPassUnchanged()
{
    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));

    // Line feeds, carriage returns, interrupt, flow-control and zero bytes
    // must cross untouched in both directions.
    const QByteArray bytes("A\nB\r\x03\x11\x13\x7f\xff", 9);
    const QByteArray withZero = bytes + QByteArray(1, '\0');
    QCOMPARE(link.Send(withZero.constData(), int(withZero.size())), int(withZero.size()));
    QCOMPARE(ReadFd(pty.master.Get(), 100, 300ms), withZero);

    QVERIFY(WriteFd(pty.master.Get(), withZero));
    QVERIFY(WaitForCount(link, int(withZero.size())));
    char buf[32] = {};
    QCOMPARE(link.Read(buf, sizeof buf), int(withZero.size()));
    QCOMPARE(QByteArray(buf, withZero.size()), withZero);
}

// The adapter's hold-back is turned off while the link holds the port and
// put back as it was on close; a driver that refuses (a pty, by its own
// ioctls) leaves the link working all the same.
namespace {
struct CFlagsRecord {
    bool supported = true;
    bool on = false;
    std::vector<bool> sets;  // every set asked for, in order
};
CFlagsRecord g_flags;
}  // namespace

void TestSerialLink::lowLatency_data()
{
    QTest::addColumn<int>("driver");  // 0: the pty's own ioctls; 1: a driver that takes the flag; 2: one that tells it but will not set it
    QTest::addColumn<bool>("wasOn");
    QTest::addColumn<int>("state");  // LowLatency while open
    QTest::addColumn<QList<bool>>("sets");

    QTest::newRow("pty refuses") << 0 << false << int(LowLatency::Refused) << QList<bool>{};
    QTest::newRow("set and put back") << 1 << false << int(LowLatency::Set) << QList<bool>{true, false};
    QTest::newRow("already on: left alone") << 1 << true << int(LowLatency::Was) << QList<bool>{};
    QTest::newRow("driver refuses") << 2 << false << int(LowLatency::Refused) << QList<bool>{};
}

void TestSerialLink::lowLatency()
{
    QFETCH(int, driver);
    QFETCH(bool, wasOn);
    QFETCH(int, state);
    QFETCH(QList<bool>, sets);

    g_flags = {driver == 1, wasOn, {}};
    static const CSerialFlagsIo recorded{
        [](int, bool& on) {
            on = g_flags.on;
            return true;
        },
        [](int, bool on) {
            g_flags.sets.push_back(on);
            if (g_flags.supported)
                g_flags.on = on;
            return g_flags.supported;
        }};
    SetSerialFlagsIo(driver == 0 ? nullptr : &recorded);
    const auto restore = qScopeGuard([] { SetSerialFlagsIo(nullptr); });

    CPty pty;
    QVERIFY(pty.Valid());
    {
        CSerialLink link;
        QVERIFY(link.Open(pty.path, kBaudRate));
        QCOMPARE(int(link.LowLatencyState()), state);
        // The link works whatever the driver said.
        QCOMPARE(link.Send("GA\n", 3), 3);
        QCOMPARE(ReadFd(pty.master.Get(), 3, 300ms), QByteArray("GA\n"));
    }
    const QList<bool> asked(g_flags.sets.begin(), g_flags.sets.end());
    if (driver == 2)
        QCOMPARE(asked, QList<bool>{true});  // asked once, refused, nothing to put back
    else
        QCOMPARE(asked, sets);
    QCOMPARE(g_flags.on, wasOn);
}

void TestSerialLink::openRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<OpenError>("error");

    QTest::newRow("missing path") << "missing" << OpenError::NoDevice;
    QTest::newRow("regular file") << "file" << OpenError::NotTerminal;
    QTest::newRow("FIFO") << "fifo" << OpenError::NotTerminal;
    QTest::newRow("directory") << "dir" << OpenError::NotTerminal;
    QTest::newRow("/dev/null") << "null" << OpenError::NotTerminal;
    QTest::newRow("unsupported baud") << "baud" << OpenError::Other;
}

void TestSerialLink::openRefused()
{
    QFETCH(QString, kind);
    QFETCH(OpenError, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CPty pty;
    QVERIFY(pty.Valid());
    std::string path = dir.filePath("x").toStdString();
    int baud = kBaudRate;
    CUniqueFd fifoReader;
    if (kind == "file") {
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        fifoReader.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
        QVERIFY(fifoReader.Valid());
    } else if (kind == "dir") {
        path = dir.path().toStdString();
    } else if (kind == "null") {
        path = "/dev/null";
    } else if (kind == "baud") {
        path = pty.path;
        baud = 12345;
    }

    const int fdsBefore = OpenDescriptors();
    CSerialLink link;
    QVERIFY(!link.Open(path, baud));
    QCOMPARE(link.LastOpenError(), error);
    QVERIFY(!link.IsOpen());
    QVERIFY(link.DevicePath().empty());
    QCOMPARE(OpenDescriptors(), fdsBefore);  // a failed Open keeps nothing
    QCOMPARE(link.Send("R\n", 2), 0);
    if (kind == "missing")
        QCOMPARE(link.LastOpenErrno(), ENOENT);

    // Nothing ever reached what is no serial port.
    if (kind == "file")
        QCOMPARE(FileBytes(QString::fromStdString(path)), QByteArray());
    if (kind == "fifo")
        QCOMPARE(ReadFd(fifoReader.Get(), 10, 50ms), QByteArray());
    // The tty refused for its baud rate is left free for the next user.
    if (kind == "baud") {
        CSerialLink other;
        QVERIFY(other.Open(pty.path, kBaudRate));
    }
}

void TestSerialLink::exclusiveOpen()
{
    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink first;
    QVERIFY(first.Open(pty.path, kBaudRate));

    CSerialLink second;
    QVERIFY(!second.Open(pty.path, kBaudRate));
    QCOMPARE(second.LastOpenError(), OpenError::InUse);
    QVERIFY(!second.IsOpen());
    QCOMPARE(OpenInChild(pty.path), int(OpenError::InUse));

    // The refused attempts did not disturb the holder.
    QCOMPARE(first.Send("ok", 2), 2);
    QCOMPARE(ReadFd(pty.master.Get(), 2), QByteArray("ok"));

    // Closing frees the port, also for another process, and for reuse.
    QVERIFY(first.Close());
    QCOMPARE(OpenInChild(pty.path), int(OpenError::None));
    QVERIFY(second.Open(pty.path, kBaudRate));
    QVERIFY(second.Close());
    QVERIFY(first.Open(pty.path, kBaudRate));
}

void TestSerialLink::openOnOpenLinkKeepsPort()
{
    CPty one, two;
    QVERIFY(one.Valid() && two.Valid());
    CSerialLink link;
    QVERIFY(link.Open(one.path, kBaudRate));

    QVERIFY(link.Open(two.path, 9600));
    QVERIFY(link.Open("/dev/tiklo-no-such-port", 9600));
    QCOMPARE(link.DevicePath(), one.path);
    termios tio {};
    QCOMPARE(::tcgetattr(one.slave.Get(), &tio), 0);
    QCOMPARE(cfgetospeed(&tio), speed_t(B19200));

    // The second port was never taken.
    CSerialLink other;
    QVERIFY(other.Open(two.path, kBaudRate));
    QCOMPARE(link.Send("1", 1), 1);
    QCOMPARE(ReadFd(one.master.Get(), 1), QByteArray("1"));
}

// The handle OpenExclusive gives is the port's only owner: moving it hands
// the port on, and only the last holder closes it, once.
void TestSerialLink::portHandleClosesOnce()
{
    CPty one, two;
    QVERIFY(one.Valid() && two.Valid());
    OpenError error = OpenError::Other;
    int err = -1;
    std::optional<CPortHandle> from(OpenExclusive(one.path, error, err));
    QVERIFY(from->Valid());
    QCOMPARE(error, OpenError::None);
    QCOMPARE(err, 0);
    const int fd = static_cast<int>(from->Get());

    CPortHandle to(std::move(*from));
    QVERIFY(!from->Valid());
    from.reset();  // a handle moved out of closes nothing
    QVERIFY(::fcntl(fd, F_GETFD) != -1);
    QCOMPARE(CheckPortOpens(one.path).error, OpenError::InUse);

    // Taking another port's handle by assignment closes the port held before.
    CPortHandle other = OpenExclusive(two.path, error, err);
    QVERIFY(other.Valid());
    other = std::move(to);
    QCOMPARE(other.Get(), std::intptr_t {fd});
    QVERIFY(CheckPortOpens(two.path).Usable());
    QCOMPARE(CheckPortOpens(one.path).error, OpenError::InUse);

    other.Reset();
    QVERIFY(!other.Valid());
    QCOMPARE(::fcntl(fd, F_GETFD), -1);
    QVERIFY(CheckPortOpens(one.path).Usable());
    // A descriptor that takes the number now outlives every handle that once held it.
    const CUniqueFd reuse(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    QVERIFY(reuse.Valid());
    QCOMPARE(::dup2(reuse.Get(), fd), fd);
    {
        const CPortHandle gone = std::move(other);
        const CPortHandle movedOut = std::move(to);
    }
    QVERIFY(::fcntl(fd, F_GETFD) != -1);
    ::close(fd);
}

void TestSerialLink::heldPortRefusedAlike_data()
{
    QTest::addColumn<bool>("heldByLink");
    QTest::newRow("held by a link") << true;
    QTest::newRow("held by a port check's open") << false;
}

// The port check and the link open through the same call: a port the one holds,
// the other refuses, and both tell the same reason and code.
void TestSerialLink::heldPortRefusedAlike()
{
    QFETCH(bool, heldByLink);
    CPty pty;
    QVERIFY(pty.Valid());
    {
        CSerialLink holdingLink;
        CPortHandle holdingHandle;
        if (heldByLink) {
            QVERIFY(holdingLink.Open(pty.path, kBaudRate));
        } else {
            OpenError error = OpenError::Other;
            int err = -1;
            holdingHandle = OpenExclusive(pty.path, error, err);
            QVERIFY(holdingHandle.Valid());
        }

        const CPortStatus checked = CheckPortOpens(pty.path);
        CSerialLink link;
        QVERIFY(!link.Open(pty.path, kBaudRate));
        QVERIFY(!link.IsOpen());
        QCOMPARE(checked.error, OpenError::InUse);
        QCOMPARE(link.LastOpenError(), checked.error);
        QCOMPARE(link.LastOpenErrno(), checked.err);
        QVERIFY(checked.err != 0);
    }
    QVERIFY(CheckPortOpens(pty.path).Usable());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));
}

void TestSerialLink::closedLink()
{
    CSerialLink link;
    QVERIFY(!link.Open("/dev/tiklo-no-such-port", kBaudRate));
    QCOMPARE(link.LastOpenError(), OpenError::NoDevice);

    for (int round = 0; round < 2; ++round) {
        QVERIFY(link.Close());
        QVERIFY(link.Close());
        QVERIFY(!link.IsOpen());
        QCOMPARE(link.Send("R\n", 2), 0);
        QCOMPARE(link.BytesWaiting(), 0);
        char buf[4] = {'a', 'b', 'c', 'd'};
        QCOMPARE(link.Read(buf, sizeof buf), 0);
        QCOMPARE(QByteArray(buf, 4), QByteArray("abcd"));
        QCOMPARE(link.WaitReadable(5s), CByteChannel::WaitResult::Gone);

        // Second round: the same, after an Open and Close.
        CPty pty;
        QVERIFY(pty.Valid());
        QVERIFY(link.Open(pty.path, kBaudRate));
        QCOMPARE(link.DevicePath(), pty.path);
        QVERIFY(link.Close());
        QVERIFY(link.DevicePath().empty());
    }
}

void TestSerialLink::sendLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("zero") << 0 << 0 << QByteArray();
    QTest::newRow("negative") << -1 << 0 << QByteArray();
    QTest::newRow("two") << 2 << 2 << QByteArray("GA");
    QTest::newRow("whole command") << 3 << 3 << QByteArray("GA\n");
}

void TestSerialLink::sendLength()
{
    QFETCH(int, length);
    QFETCH(int, result);
    QFETCH(QByteArray, wire);

    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));
    QCOMPARE(link.Send("GA\n", length), result);
    QCOMPARE(ReadFd(pty.master.Get(), 10, 100ms), wire);
}

void TestSerialLink::readLeavesRemainder()
{
    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));

    char buf[8];
    std::memset(buf, '#', sizeof buf);
    QCOMPARE(link.Read(buf, sizeof buf), 0);  // empty: buffer untouched
    QCOMPARE(QByteArray(buf, 8), QByteArray("########"));

    QVERIFY(WriteFd(pty.master.Get(), "ABCDEF"));
    QVERIFY(WaitForCount(link, 6));
    QCOMPARE(link.Read(buf, 4), 4);
    QCOMPARE(QByteArray(buf, 8), QByteArray("ABCD####"));  // no terminator written
    QCOMPARE(link.BytesWaiting(), 2);
    QCOMPARE(link.Read(buf, sizeof buf), 2);
    QCOMPARE(QByteArray(buf, 8), QByteArray("EFCD####"));
    QCOMPARE(link.BytesWaiting(), 0);
    QCOMPARE(link.WaitReadable(10ms), CByteChannel::WaitResult::TimedOut);
}

void TestSerialLink::stalledWriteIsBounded_data()
{
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("one byte") << QByteArray("R");
    QTest::newRow("set clock") << QByteArray("SA 07.03.2005 06:30:00\n");
}

void TestSerialLink::stalledWriteIsBounded()
{
    QFETCH(QByteArray, command);

    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));

    // Nobody drains the line: fill the tty's output queue to the brim. The
    // kernel moves queued bytes on in the background, so fill until the
    // queue has stayed full for a while.
    const int flags = ::fcntl(pty.slave.Get(), F_GETFL);
    QVERIFY(::fcntl(pty.slave.Get(), F_SETFL, flags | O_NONBLOCK) == 0);
    const QByteArray chunk(4096, 'x');
    for (int full = 0; full < 5;) {
        if (::write(pty.slave.Get(), chunk.constData(), size_t(chunk.size())) > 0) {
            full = 0;
        } else {
            QCOMPARE(errno, EAGAIN);
            ++full;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The command waits one second for room (not one per byte), plus its
    // line time, then counts as sent.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link.Send(command.constData(), int(command.size())), int(command.size()));
    const qint64 waited = timer.elapsed();
    QVERIFY2(waited >= 950 && waited < 1900, qPrintable(QString::number(waited)));
}

void TestSerialLink::unplugged()
{
    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));
    QVERIFY(WriteFd(pty.master.Get(), "0"));
    QVERIFY(WaitForCount(link, 1));

    pty.master.Reset();  // the adapter is pulled

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link.BytesWaiting(), 0);
    QCOMPARE(link.WaitReadable(5s), CByteChannel::WaitResult::Gone);
    QCOMPARE(link.Send("SA 07.03.2005 06:30:00\n", 23), 23);
    char buf[4] = {};
    QCOMPARE(link.Read(buf, sizeof buf), 0);
    // None of this waited for its bound (1 s per byte, 5 s for the wait).
    QVERIFY2(timer.elapsed() < 900, qPrintable(QString::number(timer.elapsed())));

    // An exchange runs into its limit without spinning on the dead device.
    CFakeClock clock;
    QVERIFY(!SetClock(link, {7, 3, 2005, 6, 30, 0}, clock));
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration(kReplyLimit));
    QVERIFY2(clock.nowCalls < 20, qPrintable(QString::number(clock.nowCalls)));
    QVERIFY(link.Close());
}

void TestSerialLink::unpluggedDuringWait()
{
    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));

    std::thread puller([&pty] {
        std::this_thread::sleep_for(100ms);
        pty.master.Reset();
    });
    QElapsedTimer timer;
    timer.start();
    const CByteChannel::WaitResult result = link.WaitReadable(10s);
    const qint64 waited = timer.elapsed();
    puller.join();
    QCOMPARE(result, CByteChannel::WaitResult::Gone);
    QVERIFY2(waited < 5000, qPrintable(QString::number(waited)));
    QCOMPARE(link.BytesWaiting(), 0);
}

// The adapter is pulled 1.4 s into a reply wait: the exchange still fails
// 2 s after its command, not 2 s after the hang-up.
void TestSerialLink::hangUpDuringExchangeKeepsLimit()
{
    CPty pty;
    QVERIFY(pty.Valid());
    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));

    std::thread puller([&pty] {
        std::this_thread::sleep_for(1400ms);
        pty.master.Reset();
    });
    QElapsedTimer timer;
    timer.start();
    DeviceTimestamp got;
    const bool ok = GetClock(link, got);
    const qint64 waited = timer.elapsed();
    puller.join();
    QVERIFY(!ok);
    QVERIFY2(waited >= 1950 && waited < 2400, qPrintable(QString::number(waited)));
}

// A late reply meant for an earlier session (a probe that gave up, another
// program) is still queued on the tty; a fresh open must not take it as the
// answer to its own first command.
void TestSerialLink::staleInputDroppedAtOpen()
{
    CPty pty;
    QVERIFY(pty.Valid());
    {
        CSerialLink earlier;
        QVERIFY(earlier.Open(pty.path, kBaudRate));
        QVERIFY(WriteFd(pty.master.Get(), "0\n"));
        QVERIFY(WaitForCount(earlier, 2));
    }  // closed with the reply unread

    CSerialLink link;
    QVERIFY(link.Open(pty.path, kBaudRate));
    QCOMPARE(link.BytesWaiting(), 0);
}

// A unit that sends more than its replies: each exchange still takes its own
// reply, and the bytes around it are dropped and traced as such.
void TestSerialLink::strayBytesAroundReplies_data()
{
    QTest::addColumn<QList<CSimFault>>("faults");
    QTest::addColumn<int>("dropped");  // trace lines of dropped bytes

    const auto fault = [](CSimFault::Kind kind, const char* extra = "") {
        CSimFault f;
        f.kind = kind;
        f.extra = extra;
        return f;
    };
    CSimFault banner = fault(CSimFault::Kind::Banner, "Tiklo 1.0\r\nready\r\n");
    // Late enough to come after the open has flushed the old input.
    banner.delay = 200ms;

    QTest::newRow("stray byte after each reply") << QList {fault(CSimFault::Kind::Extra, "X")} << 5;
    QTest::newRow("CR LF line ends") << QList {fault(CSimFault::Kind::CrLf)} << 0;
    QTest::newRow("CR LF and an empty line")
        << QList {fault(CSimFault::Kind::CrLf), fault(CSimFault::Kind::Extra, "\r\n")} << 5;
    QTest::newRow("banner on open") << QList {banner} << 1;
}

void TestSerialLink::strayBytesAroundReplies()
{
    QFETCH(QList<CSimFault>, faults);
    QFETCH(int, dropped);

    CSimUnit unit;
    for (const CSimFault& f : faults)
        unit.AddFault(f);
    QVERIFY(unit.Start());
    QTemporaryDir dir;
    const QString tracePath = dir.filePath(QStringLiteral("trace"));
    CWireTrace trace;
    QVERIFY(trace.Open(tracePath.toStdString()));
    CSerialLink link;
    QVERIFY(link.Open(unit.DevicePath(), kBaudRate));
    CTracedChannel traced(link, trace);
    for (const CSimFault& f : faults) {
        if (f.kind == CSimFault::Kind::Banner)
            QTRY_COMPARE_WITH_TIMEOUT(link.BytesWaiting(), static_cast<int>(f.extra.size()), 10000);
    }

    const DeviceTimestamp ts {24, 12, 2026, 18, 5, 9};
    QVERIFY(ProbeUnit(traced));
    QVERIFY(SetClock(traced, ts));
    QVERIFY(SetStart(traced, 4, ts));
    DeviceTimestamp got;
    QVERIFY(GetStart(traced, 4, got));
    QCOMPARE(got, ts);
    QVERIFY(GetClock(traced, got));
    QCOMPARE(got.year, 2026);

    // Bytes still under way would be dropped before a next command.
    const auto droppedLines = [&] {
        traced.Discard();
        trace.Flush();
        return static_cast<int>(FileBytes(tracePath).count(" x "));
    };
    QTRY_COMPARE(droppedLines(), dropped);
}

void TestSerialLink::exchangesWithUnit()
{
    CSimUnit unit;
    QVERIFY(unit.Start());
    CSerialLink link;
    QVERIFY(link.Open(unit.DevicePath(), kBaudRate));
    QVERIFY(ProbeUnit(link));
    const DeviceTimestamp ts {24, 12, 2026, 18, 5, 9};
    QVERIFY(SetClock(link, ts));
    QVERIFY(SetStart(link, 4, ts));
    DeviceTimestamp got;
    QVERIFY(GetStart(link, 4, got));
    QCOMPARE(got, ts);
    QVERIFY(GetClock(link, got));
    QCOMPARE(got.year, 2026);
    QCOMPARE(link.BytesWaiting(), 0);
    QCOMPARE(QByteArray::fromStdString(FormatWireLog(unit.WireLog())),
             QByteArray("> R\\n\n< 0\\n\n"
                        "> SA 24.12.2026 18:05:09\\n\n< 1\\n\n"
                        "> SS 4 24.12.2026 18:05:09\\n\n< 1\\n\n"
                        "> GS 4\\n\n< 24.12.2026 18:05:09\\n\n"
                        "> GA\\n\n")
                 + QByteArray::fromStdString("< " + FormatTimestamp(got) + "\\n\n"));
}

void TestSerialLink::unitHangsUp()
{
    CSimUnit unit;
    CSimFault fault;
    fault.kind = CSimFault::Kind::HangUp;
    fault.fromCommand = 1;
    unit.AddFault(fault);
    QVERIFY(unit.Start());

    CSerialLink link;
    QVERIFY(link.Open(unit.DevicePath(), kBaudRate));
    QVERIFY(ProbeUnit(link));

    // The unit vanishes instead of answering: the exchange fails by its
    // limit (a real wait, the only one of this kind here), and the link stays
    // usable as a dead object.
    DeviceTimestamp got;
    QVERIFY(!GetClock(link, got));
    QVERIFY(unit.HungUp());
    CFakeClock clock;
    QCOMPARE(link.BytesWaiting(), 0);
    QCOMPARE(link.WaitReadable(5s), CByteChannel::WaitResult::Gone);
    QCOMPARE(link.Send("R\n", 2), 2);
    QVERIFY(!ProbeUnit(link, clock));
    QVERIFY(link.Close());
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "test_serial_link.moc"
