// The simulated unit, driven through a plain client descriptor on its pty.

#include "unique_fd.h"
#include "sim_unit.h"

#include <QDateTime>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Drives a simulated unit from outside, through the terminal path it publishes, and judges it by
// reply bytes, timing, stored values and its own log of the traffic. A test typically adds its
// faults, starts the unit, opens a client on the path and then exchanges commands, since the path
// is needed before a client can connect. The client stamps the moment before a send and the moment
// after each read, and the timing checks are built on those two stamps. Table functions supply the
// rows, and tests that need a unit build a fresh one, so no slot, clock or fault carries over
// between rows.
Q_DECLARE_METATYPE(std::vector<CSimFault>)
Q_DECLARE_METATYPE(DeviceTimestamp)

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A fresh unit holds 01.01.2027 in its slots with the hour at 6 plus the slot number, so slot 0
// reads 06:00:00 and slot 6 reads 12:00:00. With its line feed the reply is 20 bytes long, the
// count passed to the exchanges below.
const QByteArray kSlot0 = "01.01.2027 06:00:00\n";

// A serial client as any program would be one: raw mode, non-blocking.
class CClient {
public:
    bool Open(const std::string& path)
    {
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
        m_fd.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        termios tio{};
        if (!m_fd.Valid() || ::tcgetattr(m_fd.Get(), &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        // With both values zero a read returns at once with whatever is queued, so all waiting is
        // done by poll() and its time limit.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        return ::tcsetattr(m_fd.Get(), TCSANOW, &tio) == 0;
    }

    int Fd() const { return m_fd.Get(); }

    void Send(const QByteArray& bytes)
    {
        // Taken before the write, so the interval up to LastAt() covers the whole transfer. It can
        // come out too long but not too short, which is what the lower-bound checks need.
        m_sentAt = SteadyClock::now();
        // The descriptor is non-blocking, so a full queue shows as a short or refused write and
        // fails here. QCOMPARE returns from this method only: the test is marked as failed, but
        // its caller carries on.
        QCOMPARE(::write(m_fd.Get(), bytes.constData(), static_cast<size_t>(bytes.size())),
                 static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `n` bytes have come or `timeout` has passed.
    QByteArray Receive(qsizetype n, std::chrono::milliseconds timeout = 3s)
    {
        // Holds whatever came before the time ran out or the line ended. A short result is not
        // reported separately; callers notice it by comparing the bytes or their number.
        QByteArray got;
        const auto end = SteadyClock::now() + timeout;
        while (got.size() < n) {
            // Rounded up, because poll() takes whole milliseconds: with 0.4 ms left, truncation
            // would give 0 and end the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now());
            if (left <= 0ms)
                break;
            pollfd pfd{m_fd.Get(), POLLIN, 0};
            // A hang-up ends the read even when POLLIN is set along with it, so bytes still queued
            // at that moment are not collected.
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0 || (pfd.revents & POLLHUP))
                break;
            char buffer[256];
            // Reads up to the buffer size, not just the bytes still wanted, so the result can be
            // longer than `n`. If "0\nab" arrives together and `n` is 2, all four bytes are
            // returned and the caller's comparison shows the surplus.
            const ssize_t r = ::read(m_fd.Get(), buffer, sizeof buffer);
            if (r <= 0)
                break;
            m_lastAt = SteadyClock::now();
            got.append(buffer, r);
        }
        return got;
    }

    // Sends `bytes` and returns what came within a short time after `n` bytes,
    // so that surplus bytes show.
    QByteArray Exchange(const QByteArray& bytes, qsizetype n)
    {
        Send(bytes);
        QByteArray got = Receive(n);
        // Ends at the first surplus read or after 50 ms, so an exchange with a correct reply
        // always costs about 50 ms more than the reply itself. LastAt() is not moved by that wait
        // when nothing comes.
        got += Receive(1, 50ms);
        return got;
    }

    SteadyClock::time_point SentAt() const { return m_sentAt; }
    SteadyClock::time_point LastAt() const { return m_lastAt; }

private:
    CUniqueFd m_fd;
    // The receive time changes only when bytes are read. After a receive that got nothing it still
    // holds the time of an earlier one.
    SteadyClock::time_point m_sentAt, m_lastAt;
};

// Keeps the fraction, so 299.6 ms is not taken for 300 or cut to 299 when compared with a bound.
double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Writes `line` over and over, never reading, until the device has refused
// more for 100 ms. Returns the bytes written, or -1 when 4 MB went in without
// a refusal (or a write failed).
qint64 Flood(int fd, const QByteArray& line)
{
    qint64 total = 0;
    for (int refused = 0; refused < 10;) {
        // A write may take only part of the line, so the next one continues where it stopped. With
        // "GS 0\n" and 7 bytes written the position is 2 and the next write starts at " 0\n",
        // which keeps the stream an unbroken repetition of the line.
        const qsizetype pos = total % line.size();
        const ssize_t n = ::write(fd, line.constData() + pos, static_cast<size_t>(line.size() - pos));
        if (n > 0) {
            total += n;
            // One accepted write restarts the count, so the loop ends only after ten refusals in a
            // row, 10 ms apart. A short pause while the kernel moves bytes on is not taken for a
            // full queue.
            refused = 0;
            if (total > (4 << 20))
                return -1;
        } else if (n < 0 && errno == EAGAIN) {
            ++refused;
            std::this_thread::sleep_for(10ms);
        } else {
            return -1;
        }
    }
    return total;
}

// `from` counts received lines starting at 0: with 2, the first two commands are still answered
// normally and the third is the first one affected.
CSimFault Fault(CSimFault::Kind kind, std::string match = "", int from = 0)
{
    CSimFault f;
    f.kind = kind;
    f.match = std::move(match);
    f.fromCommand = from;
    return f;
}

// `delay` serves both kinds: for Delay it comes before the reply, for Split between its two parts.
// `splitAt` is the number of reply bytes sent before the pause.
CSimFault Delayed(CSimFault::Kind kind, std::chrono::milliseconds delay, int splitAt = 1)
{
    CSimFault f = Fault(kind);
    f.delay = delay;
    f.splitAt = splitAt;
    return f;
}

// The extra bytes are sent exactly as given, with no line end added, so they run straight into the
// next reply.
CSimFault Extra(std::string extra, std::string match = "")
{
    CSimFault f = Fault(CSimFault::Kind::Extra, std::move(match));
    f.extra = std::move(extra);
    return f;
}

}  // namespace

// QtTest runs a slot once for each row of the slot with the same name plus "_data"; the two must
// agree on the column names and types that QFETCH uses.
class TestSimUnit : public QObject {
    Q_OBJECT

private slots:
    void commandReply_data();
    void commandReply();
    void setStartIsStoredAsGiven_data();
    void setStartIsStoredAsGiven();
    void advanceTimestamp_data();
    void advanceTimestamp();
    void clockStartsAtLocalTime();
    void clockRunsOnFromSetValue();
    void clockOffsetAndDrift_data();
    void clockOffsetAndDrift();
    void faults_data();
    void faults();
    void deviceVanishes_data();
    void deviceVanishes();
    void clientsReopenAndLock();
    void wireLog();
    void pacedReplyTakesLineTime_data();
    void pacedReplyTakesLineTime();
    void floodIsHeldBack_data();
    void floodIsHeldBack();
};

void TestSimUnit::commandReply_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // Empty lines do not count, but a line that gets no answer does, which tells a command that
    // was ignored from one that never arrived.
    QTest::addColumn<int>("lines");  // lines counted as received commands

    QTest::newRow("probe") << QByteArray("R\n") << QByteArray("0\n") << 1;
    QTest::newRow("get start 0") << QByteArray("GS 0\n") << kSlot0 << 1;
    QTest::newRow("get start 6") << QByteArray("GS 6\n") << QByteArray("01.01.2027 12:00:00\n") << 1;
    QTest::newRow("set start") << QByteArray("SS 4 24.12.2027 18:30:05\n") << QByteArray("1\n") << 1;
    QTest::newRow("set clock") << QByteArray("SA 07.03.2005 06:30:00\n") << QByteArray("1\n") << 1;
    QTest::newRow("commands in one burst") << QByteArray("GS 0\nR\nGS 1\n")
                                           << kSlot0 + "0\n01.01.2027 07:00:00\n" << 3;
    QTest::newRow("CR ends a line") << QByteArray("GS 1\r") << QByteArray("01.01.2027 07:00:00\n") << 1;
    // The CR already ends the command, so the line feed behind it must not produce a second reply
    // or raise the count.
    QTest::newRow("CR LF answered once") << QByteArray("R\r\n") << QByteArray("0\n") << 1;
    QTest::newRow("empty lines") << QByteArray("\n\r\n") << QByteArray() << 0;
    QTest::newRow("unknown") << QByteArray("X\n") << QByteArray() << 1;
    QTest::newRow("lower case") << QByteArray("ga\n") << QByteArray() << 1;
    QTest::newRow("space after") << QByteArray("R \n") << QByteArray() << 1;
    QTest::newRow("space before") << QByteArray(" R\n") << QByteArray() << 1;
    QTest::newRow("get start 7") << QByteArray("GS 7\n") << QByteArray() << 1;
    // The slot is a single digit: "10" must not be read as slot 1 with something left over.
    QTest::newRow("get start 10") << QByteArray("GS 10\n") << QByteArray() << 1;
    QTest::newRow("set start 7") << QByteArray("SS 7 01.01.2027 06:00:00\n") << QByteArray() << 1;
    QTest::newRow("set start no slot") << QByteArray("SS 01.01.2027 06:00:00\n") << QByteArray() << 1;
    QTest::newRow("unpadded day") << QByteArray("SA 1.01.2027 06:00:00\n") << QByteArray() << 1;
    QTest::newRow("letter in time") << QByteArray("SS 0 01.01.2027 06:0a:00\n") << QByteArray() << 1;
    // Setting the clock checks the calendar and the time of day, unlike setting a start, which
    // stores even 99.99.9999 as given.
    QTest::newRow("set clock 31.02.") << QByteArray("SA 31.02.2005 06:00:00\n") << QByteArray() << 1;
    QTest::newRow("set clock 24:00") << QByteArray("SA 01.01.2027 24:00:00\n") << QByteArray() << 1;
    // 300 bytes without a line end count as one unanswered command. The probe that follows must
    // still be answered, so the unit has to find its place again at the line feed.
    QTest::newRow("overlong line") << QByteArray(300, 'R') + "\n" << QByteArray() << 1;
}

// Each input is followed by a probe, whose "0\n" closes the expected bytes:
// a silent line shows as nothing before it, without waiting for a time-out.
void TestSimUnit::commandReply()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(int, lines);

    CSimUnit unit;
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    const QByteArray want = expected + "0\n";
    QCOMPARE(client.Exchange(input + "R\n", want.size()), want);
    // One more than the row's count, for the appended probe. Its reply has already been received,
    // so all lines before it have been counted too.
    QCOMPARE(unit.CommandCount(), lines + 1);
}

void TestSimUnit::setStartIsStoredAsGiven_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QByteArray>("timestamp");
    QTest::addColumn<DeviceTimestamp>("stored");

    QTest::newRow("slot 0") << 0 << QByteArray("24.12.2027 18:30:05") << DeviceTimestamp{24, 12, 2027, 18, 30, 5};
    QTest::newRow("slot 6") << 6 << QByteArray("07.03.2005 06:30:00") << DeviceTimestamp{7, 3, 2005, 6, 30, 0};
    // No such date or time exists. The digits must survive a round trip unchanged, so storing a
    // start may not go through a date type that checks or normalises them.
    QTest::newRow("zeros") << 3 << QByteArray("00.00.0000 00:00:00") << DeviceTimestamp{0, 0, 0, 0, 0, 0};
    QTest::newRow("nines") << 2 << QByteArray("99.99.9999 99:99:99") << DeviceTimestamp{99, 99, 9999, 99, 99, 99};
}

void TestSimUnit::setStartIsStoredAsGiven()
{
    QFETCH(int, slot);
    QFETCH(QByteArray, timestamp);
    QFETCH(DeviceTimestamp, stored);

    CSimUnit unit;
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    const QByteArray n = QByteArray::number(slot);
    QCOMPARE(client.Exchange("SS " + n + " " + timestamp + "\n", 2), QByteArray("1\n"));
    QCOMPARE(client.Exchange("GS " + n + "\n", 20), timestamp + "\n");
    // Checks the unit's memory directly as well, since a stored and repeated text alone would not
    // show that the fields were split correctly.
    QVERIFY(unit.Slot(slot) == stored);
    // Other slots keep their values.
    const int other = (slot + 1) % kSlotCount;
    // The neighbour must still hold its starting value. The remainder wraps the last slot round:
    // slot 6 is paired with slot 0, which must read 06:00:00.
    QVERIFY(unit.Slot(other) == (DeviceTimestamp{1, 1, 2027, 6 + other, 0, 0}));
}

void TestSimUnit::advanceTimestamp_data()
{
    QTest::addColumn<DeviceTimestamp>("from");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<DeviceTimestamp>("to");

    QTest::newRow("next second") << DeviceTimestamp{7, 3, 2005, 6, 30, 0} << qint64(1)
                                 << DeviceTimestamp{7, 3, 2005, 6, 30, 1};
    QTest::newRow("new year") << DeviceTimestamp{31, 12, 2026, 23, 59, 59} << qint64(1)
                              << DeviceTimestamp{1, 1, 2027, 0, 0, 0};
    QTest::newRow("back over new year") << DeviceTimestamp{1, 1, 2027, 0, 0, 0} << qint64(-1)
                                        << DeviceTimestamp{31, 12, 2026, 23, 59, 59};
    QTest::newRow("leap day 2028") << DeviceTimestamp{28, 2, 2028, 23, 59, 59} << qint64(1)
                                   << DeviceTimestamp{29, 2, 2028, 0, 0, 0};
    // The century rule: 2100 divides by 100 but not by 400 and has no leap day, while 2000 and
    // 1600 divide by 400 and have one.
    QTest::newRow("no leap day 2100") << DeviceTimestamp{28, 2, 2100, 23, 59, 59} << qint64(1)
                                      << DeviceTimestamp{1, 3, 2100, 0, 0, 0};
    QTest::newRow("leap day 2000") << DeviceTimestamp{28, 2, 2000, 12, 0, 0} << qint64(86400)
                                   << DeviceTimestamp{29, 2, 2000, 12, 0, 0};
    QTest::newRow("year 2027 has 365 days") << DeviceTimestamp{1, 1, 2027, 6, 0, 0} << qint64(365 * 86400)
                                            << DeviceTimestamp{1, 1, 2028, 6, 0, 0};
    // From 1 January, 365 days reach only 31 December, because the leap day takes one of them; the
    // same step from 2027 lands on the next 1 January.
    QTest::newRow("year 2028 has 366 days") << DeviceTimestamp{1, 1, 2028, 6, 0, 0} << qint64(365 * 86400)
                                            << DeviceTimestamp{31, 12, 2028, 6, 0, 0};
    QTest::newRow("back into leap day 1600") << DeviceTimestamp{1, 3, 1600, 0, 0, 0} << qint64(-1)
                                             << DeviceTimestamp{29, 2, 1600, 23, 59, 59};
    // The 9900 years from 100 to 9999 have 9900 * 365 = 3613500 days plus 2475 - 99 + 24 = 2400
    // leap days, together 3615900. One second less ends on the last second of 9999. The LL suffix
    // matters: the product is about 312 thousand million and overflows 32 bits.
    QTest::newRow("far, year 100 to 9999")
        << DeviceTimestamp{1, 1, 100, 0, 0, 0} << qint64(3615900LL * 86400 - 1)
        << DeviceTimestamp{31, 12, 9999, 23, 59, 59};
}

void TestSimUnit::advanceTimestamp()
{
    QFETCH(DeviceTimestamp, from);
    QFETCH(qint64, seconds);
    QFETCH(DeviceTimestamp, to);

    const DeviceTimestamp got = AdvanceTimestamp(from, seconds);
    QCOMPARE(FormatTimestamp(got), FormatTimestamp(to));
    // Runs each row backwards as well, so carrying and borrowing are both tested across the same
    // boundary.
    QCOMPARE(FormatTimestamp(AdvanceTimestamp(to, -seconds)), FormatTimestamp(from));
}

void TestSimUnit::clockStartsAtLocalTime()
{
    // Two readings of the computer's clock enclose the unit's, because the second may change while
    // the unit is being built. No Start() is needed: the clock runs from construction.
    const QDateTime before = QDateTime::currentDateTime();
    CSimUnit unit;
    const DeviceTimestamp clock = unit.Clock();
    const QDateTime after = QDateTime::currentDateTime();
    const auto asTimestamp = [](const QDateTime& t) {
        return DeviceTimestamp{t.date().day(), t.date().month(), t.date().year(),
                               t.time().hour(), t.time().minute(), t.time().second()};
    };
    const std::string low = FormatTimestamp(asTimestamp(before));
    const std::string high = FormatTimestamp(asTimestamp(after));
    const std::string got = FormatTimestamp(clock);
    // Only the two ends are accepted, so building the unit and reading it must not take so long
    // that a whole second lies between them.
    QVERIFY2(got == low || got == high, (got + " not within " + low + " .. " + high).c_str());
}

// The clock runs on with sub-second accuracy from the moment the set-clock
// line arrived: after t seconds it reads the set value plus floor(t).
void TestSimUnit::clockRunsOnFromSetValue()
{
    CSimUnit unit;
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    // Two seconds before the new year, so that running on also has to carry through day, month and
    // year once two seconds have passed.
    const DeviceTimestamp set{31, 12, 2026, 23, 59, 58};

    const auto t0 = SteadyClock::now();
    QCOMPARE(client.Exchange(QByteArray::fromStdString(FormatSetClock(set)), 2), QByteArray("1\n"));
    const auto t1 = client.LastAt();
    // Together with the 50 ms of the first exchange, this puts the reading near the middle of a
    // second. The reply and the later Clock() call then normally fall within the same second.
    std::this_thread::sleep_for(1500ms);
    const auto t2 = SteadyClock::now();
    const QByteArray reply = client.Exchange("GA\n", 20);
    const auto t3 = client.LastAt();

    // The clock was set between t0 and t1 and read between t2 and t3.
    const auto low = std::chrono::floor<std::chrono::seconds>(t2 - t1).count();
    // The unit's elapsed time lies between t2 - t1 and t3 - t0. On a quick run both are about 1.55
    // s, so only the set value plus 1 s is accepted; on a slow machine the range widens instead of
    // failing.
    const auto high = std::chrono::floor<std::chrono::seconds>(t3 - t0).count();
    bool matches = false;
    for (auto k = low; k <= high; ++k)
        matches = matches || reply == QByteArray::fromStdString(FormatTimestamp(AdvanceTimestamp(set, k)) + "\n");
    QVERIFY2(matches, qPrintable(QStringLiteral("%1 after %2..%3 s").arg(reply.constData()).arg(low).arg(high)));
    QCOMPARE(FormatTimestamp(unit.Clock()), reply.left(19).toStdString());
}

void TestSimUnit::clockOffsetAndDrift_data()
{
    QTest::addColumn<qint64>("offsetUs");
    QTest::addColumn<double>("driftPpm");

    QTest::newRow("in step") << qint64(0) << 0.0;
    QTest::newRow("437 ms ahead") << qint64(437000) << 0.0;
    QTest::newRow("1250.5 ms behind") << qint64(-1250500) << 0.0;
    QTest::newRow("37 s ahead, 5 % fast") << qint64(37000000) << 50000.0;
    QTest::newRow("5 % slow") << qint64(0) << -50000.0;
}

// The clock starts the given offset off the computer's and drifts from there;
// a get-clock reply reports the second current when its line feed arrived.
void TestSimUnit::clockOffsetAndDrift()
{
    QFETCH(qint64, offsetUs);
    QFETCH(double, driftPpm);

    const std::chrono::microseconds offset{offsetUs};
    CSimUnit unit(CSimUnit::Options{.paced = false, .onWireEvent = {}, .clockOffset = offset, .driftPpm = driftPpm});
    // Taken just after construction, so the elapsed time is slightly shorter than the unit's own.
    // The 1 ms tolerance absorbs this: even at 5 % drift, 1 ms of delay shifts the result by only
    // 0.05 ms.
    const auto t0 = SteadyClock::now();
    const auto atStart = unit.ClockOffset();
    QVERIFY2(std::chrono::abs(atStart - offset) < 1ms, qPrintable(QString::number(atStart.count())));

    std::this_thread::sleep_for(200ms);
    const auto elapsed = SteadyClock::now() - t0;
    // Parts per million of the elapsed time are added to the offset: 200 ms at 50000 ppm gains 10
    // ms, so a clock set 37 s ahead should be about 37.010 s ahead. That is ten times the
    // tolerance, so missing drift would show.
    const auto expected = offset + std::chrono::nanoseconds(static_cast<qint64>(double(elapsed.count()) * driftPpm * 1e-6));
    const auto later = unit.ClockOffset();
    QVERIFY2(std::chrono::abs(later - expected) < 1ms,
             qPrintable(QStringLiteral("%1 us, expected %2 us").arg(later.count() / 1000).arg(expected.count() / 1000)));

    // What it reports must match its offset at that moment (unless a second
    // began in between, then the next reading holds).
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string before = FormatTimestamp(unit.Clock()) + "\n";
        const QByteArray reply = client.Exchange("GA\n", 20);
        // The reply can be compared only if the clock shows the same second before and after the
        // exchange. If the second changed, the next attempt starts shortly after the change and
        // has most of a second to finish.
        if (FormatTimestamp(unit.Clock()) + "\n" == before) {
            QCOMPARE(reply.toStdString(), before);
            break;
        }
    }
}

void TestSimUnit::faults_data()
{
    using K = CSimFault::Kind;
    QTest::addColumn<std::vector<CSimFault>>("faults");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("minMs");  // lower bound from sending to the last byte

    QTest::newRow("no reply to matching") << std::vector{Fault(K::NoReply, "GS")} << QByteArray("GS 0\nR\n")
                                          << QByteArray("0\n") << 0;
    QTest::newRow("no reply from line 2") << std::vector{Fault(K::NoReply, "", 2)} << QByteArray("R\nR\nR\nR\n")
                                          << QByteArray("0\n0\n") << 0;
    QTest::newRow("match and from combine")
        << std::vector{Fault(K::NoReply, "GS 1", 2)} << QByteArray("GS 1\nR\nGS 1\nGS 0\nR\n")
        << "01.01.2027 07:00:00\n0\n" + kSlot0 + "0\n" << 0;
    QTest::newRow("delay") << std::vector{Delayed(K::Delay, 300ms)} << QByteArray("R\n") << QByteArray("0\n")
                           << 300;
    QTest::newRow("extra after reply") << std::vector{Extra("ab", "R")} << QByteArray("R\nGS 0\n")
                                       << "0\nab" + kSlot0 << 0;
    // Neither the unknown command nor the slot out of range gets a reply, so the extra bytes
    // appear once, behind the probe's answer.
    QTest::newRow("extra not after silence") << std::vector{Extra("ab")} << QByteArray("X\nGS 9\nR\n")
                                             << QByteArray("0\nab") << 0;
    QTest::newRow("split") << std::vector{Delayed(K::Split, 300ms, 5)} << QByteArray("GS 0\n") << kSlot0 << 300;
    // A two-byte reply split after two bytes has no second part, so the reply must arrive whole
    // and no pause is demanded.
    QTest::newRow("split beyond the end") << std::vector{Delayed(K::Split, 300ms, 2)} << QByteArray("R\n")
                                          << QByteArray("0\n") << 0;
    // Only the digits of a timestamp are replaced; the separators stay, and so does the "0" of the
    // probe reply.
    QTest::newRow("non-digit") << std::vector{Fault(K::NonDigit)} << QByteArray("GA\nR\n")
                               << QByteArray("xx.xx.xxxx xx:xx:xx\n0\n") << 0;
    // The date is replaced but the time is kept, so slot 3 still shows its 09:00:00.
    QTest::newRow("invalid date") << std::vector{Fault(K::InvalidDate)} << QByteArray("GS 3\nR\n")
                                  << QByteArray("31.02.2005 09:00:00\n0\n") << 0;
    QTest::newRow("invalid date and non-digit")
        << std::vector{Fault(K::InvalidDate), Fault(K::NonDigit)} << QByteArray("GS 3\n")
        << QByteArray("xx.xx.xxxx xx:xx:xx\n") << 0;
    // The extra byte joins the reply before it is split: "0\nZ" is cut after two bytes and "Z"
    // comes last. The lower bound is 100 + 100 + 200 = 400 ms.
    QTest::newRow("delays add, extra is split off")
        << std::vector{Delayed(K::Delay, 100ms), Delayed(K::Delay, 100ms), Extra("Z"), Delayed(K::Split, 200ms, 2)}
        << QByteArray("R\n") << QByteArray("0\nZ") << 400;
}

void TestSimUnit::faults()
{
    QFETCH(std::vector<CSimFault>, faults);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(int, minMs);

    CSimUnit unit;
    for (const CSimFault& f : faults)
        unit.AddFault(f);
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    QCOMPARE(client.Exchange(input, expected.size()), expected);
    // The previous check has ruled out surplus bytes, so LastAt() is the arrival of the reply's
    // own last byte.
    const double took = Ms(client.LastAt() - client.SentAt());
    QVERIFY2(took >= minMs, qPrintable(QStringLiteral("last byte after %1 ms").arg(took)));

    unit.ClearFaults();
    // Faults can be cleared while the unit runs; the same client then gets an ordinary reply, so
    // no delay or leftover byte remains from the row.
    QCOMPARE(client.Exchange("GS 0\n", 20), kSlot0);
}

void TestSimUnit::deviceVanishes_data()
{
    QTest::addColumn<bool>("byFault");
    QTest::newRow("hang-up fault") << true;
    QTest::newRow("Stop()") << false;
}

// A vanished device must show to a client as a hang-up (POLLHUP, then EIO or
// end of file), never as a silent line.
void TestSimUnit::deviceVanishes()
{
    QFETCH(bool, byFault);

    CSimUnit unit;
    // Counting from 0, the first command is still answered and the second triggers the hang-up.
    // The Stop() row sends only one command and so does not reach it.
    unit.AddFault(Fault(CSimFault::Kind::HangUp, "", 1));
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    QCOMPARE(client.Exchange("R\n", 2), QByteArray("0\n"));
    QVERIFY(!unit.HungUp());

    if (byFault)
        client.Send("R\n");
    else
        unit.Stop();
    pollfd pfd{client.Fd(), POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, 3000), 1);
    // poll() reports POLLHUP without being asked for it, so requesting POLLIN is enough.
    QVERIFY(pfd.revents & POLLHUP);
    char byte = 0;
    const ssize_t r = ::read(client.Fd(), &byte, 1);
    QVERIFY2(r == 0 || (r < 0 && errno == EIO), qPrintable(QStringLiteral("read gave %1").arg(r)));
    if (byFault) {
        QVERIFY(unit.HungUp());
        QCOMPARE(unit.CommandCount(), 2);
        // The command that caused the hang-up is counted and logged as received, but no reply line
        // follows it.
        QCOMPARE(FormatWireLog(unit.WireLog()), std::string("> R\\n\n< 0\\n\n> R\\n\n"));
    } else {
        // After Stop() the path is empty, so it cannot be used to open a terminal that is gone.
        QCOMPARE(unit.DevicePath(), std::string());
    }
}

// The unit keeps its side open, so a client closing is no hang-up for it; a
// client can hold the port exclusively and hand it on.
void TestSimUnit::clientsReopenAndLock()
{
    CSimUnit unit;
    QVERIFY(unit.Start());
    for (int round = 0; round < 2; ++round) {
        CClient client;
        QVERIFY(client.Open(unit.DevicePath()));
        QCOMPARE(::flock(client.Fd(), LOCK_EX | LOCK_NB), 0);
        QCOMPARE(::ioctl(client.Fd(), TIOCEXCL), 0);
        QCOMPARE(client.Exchange("R\n", 2), QByteArray("0\n"));
        // Exclusive mode belongs to the terminal, not to the descriptor, and is not undone like
        // the flock() when the client closes. Left set, it could make the open in the second round
        // fail with EBUSY.
        QCOMPARE(::ioctl(client.Fd(), TIOCNXCL), 0);
    }
    QVERIFY(!unit.HungUp());
}

void TestSimUnit::wireLog()
{
    // The unit calls back while the test waits in its own reads, so the events are shared between
    // threads. Mutex and vector are declared before the unit and so outlive it, since the callback
    // refers to both.
    std::mutex mutex;
    std::vector<CSimWireEvent> delivered;
    CSimUnit::Options options;
    options.onWireEvent = [&](const CSimWireEvent& e) {
        std::lock_guard lock(mutex);
        delivered.push_back(e);
    };
    CSimUnit unit(options);
    // A carriage return and a control byte, chosen to show how the log escapes them.
    unit.AddFault(Extra("\r\x01", "SA"));
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));

    const auto before = SteadyClock::now();
    QCOMPARE(client.Exchange("R\n", 2), QByteArray("0\n"));
    QCOMPARE(client.Exchange("GS 0\nX\\\n", 20), kSlot0);
    QCOMPARE(client.Exchange("SA 07.03.2005 06:30:00\n", 4), QByteArray("1\n\r\x01"));

    const std::vector<CSimWireEvent> log = unit.WireLog();
    // Each entry ends with a real line break, while bytes on the wire are written as escapes and a
    // backslash is doubled. The ignored command has no reply entry, and the extra bytes share one
    // entry with the reply they follow.
    QCOMPARE(FormatWireLog(log), std::string("> R\\n\n"
                                             "< 0\\n\n"
                                             "> GS 0\\n\n"
                                             "< 01.01.2027 06:00:00\\n\n"
                                             "> X\\\\\\n\n"
                                             "> SA 07.03.2005 06:30:00\\n\n"
                                             "< 1\\n\\r\\x01\n"));
    auto last = before;
    for (const CSimWireEvent& e : log) {
        QVERIFY(e.at >= last);
        last = e.at;
    }
    // A reply is logged no later than the client finishes reading it, so a caller that has its
    // answer also finds it in the log.
    QVERIFY(last <= client.LastAt());
    // Retried, because the callback may deliver the last event slightly after the client has its
    // reply. Nothing may be missing or out of order in the end.
    QTRY_COMPARE(([&] {
                     std::lock_guard lock(mutex);
                     return FormatWireLog(delivered);
                 }()),
                 FormatWireLog(log));

    unit.ClearWireLog();
    QVERIFY(unit.WireLog().empty());
    // Clearing the log leaves the command count alone: probe, get start, the ignored line and set
    // clock make four.
    QCOMPARE(unit.CommandCount(), 4);
}

void TestSimUnit::pacedReplyTakesLineTime_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("replyLength");
    QTest::newRow("get clock") << QByteArray("GA\n") << 20;
    QTest::newRow("get start") << QByteArray("GS 5\n") << 20;
    QTest::newRow("set start") << QByteArray("SS 4 24.12.2027 18:30:05\n") << 2;
}

// On the cable the command and the reply each take 10 bits per byte at 19200
// baud; the paced unit must not be faster (no upper bound is checked here).
void TestSimUnit::pacedReplyTakesLineTime()
{
    QFETCH(QByteArray, command);
    QFETCH(int, replyLength);

    CSimUnit unit(CSimUnit::Options{.paced = true, .onWireEvent = {}});
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    // Only the length is compared, since the clock's text varies. A short reply would make the
    // time measured below meaningless.
    QCOMPARE(client.Exchange(command, replyLength).size(), replyLength);

    const double total = Ms(client.LastAt() - client.SentAt());
    // For "GA\n" this is 3 + 20 = 23 bytes, or 230 bits at 19200 baud, about 12 ms.
    const double lineTime = static_cast<double>(command.size() + replyLength) * Ms(kByteTime);
    QVERIFY2(total >= lineTime, qPrintable(QStringLiteral("%1 ms, line time %2 ms").arg(total).arg(lineTime)));
}

void TestSimUnit::floodIsHeldBack_data()
{
    QTest::addColumn<bool>("paced");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");

    // Here 5 bytes of input call for 20 bytes of output, so unread replies pile up first. In the
    // paced row the line rate is the bottleneck and the input has to wait.
    QTest::newRow("replies never read") << false << QByteArray("GS 0\n") << kSlot0;
    QTest::newRow("input faster than the line") << true << QByteArray("R\n") << QByteArray("0\n");
}

// A client that floods the unit meets full buffers (its writes are refused)
// while the unit holds no more than its limits; nothing is lost, and the unit
// answers normally once the client reads.
void TestSimUnit::floodIsHeldBack()
{
    QFETCH(bool, paced);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);

    CSimUnit unit(CSimUnit::Options{.paced = paced, .onWireEvent = {}});
    QVERIFY(unit.Start());
    CClient client;
    QVERIFY(client.Open(unit.DevicePath()));
    const qint64 written = Flood(client.Fd(), line);
    QVERIFY2(written > 0, "the unit took 4 MB without holding back");

    const CSimUnit::Backlog backlog = unit.CurrentBacklog();
    QVERIFY2(backlog.inputBytes <= CSimUnit::kMaxInputBacklog, qPrintable(QString::number(backlog.inputBytes)));
    // One whole reply above the limit is allowed, so the bound holds even if the last reply was
    // added when the output was just below it.
    QVERIFY2(backlog.outputBytes <= CSimUnit::kMaxOutputBytes + reply.size(),
             qPrintable(QString::number(backlog.outputBytes)));
    if (paced)
        return;  // draining at line rate would take long; the limits are what counts

    // Every complete line is answered once the client reads; then a probe.
    const qint64 lines = written / line.size();
    // Counts complete lines only: 1003 bytes of a 5-byte line are 200 lines, which must bring 4000
    // bytes of 20-byte replies. A single lost or doubled reply makes the comparison fail.
    QCOMPARE(client.Receive(lines * reply.size(), 10s), reply.repeated(lines));
    const QByteArray rest = written % line.size() ? reply + "0\n" : QByteArray("0\n");
    QCOMPARE(client.Exchange(line.mid(written % line.size()) + "R\n", rest.size()), rest);
}

// Supplies main() with a core application only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSimUnit)
#include "test_sim_unit.moc"
