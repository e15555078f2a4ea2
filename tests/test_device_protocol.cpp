// The unit's protocol: command bytes, reply decoding, calendar checks, and the
// reply-wait and exchange rules on a fake clock.

#include "device_protocol.h"
#include "fake_channel.h"

#include <QtTest>

#include <vector>

namespace {

enum class Exchange { Probe, StartupClock, SetStart, SetClock, GetStart, GetClock };

struct Step {
    std::chrono::milliseconds at;
    std::string bytes;
};
using Script = std::vector<Step>;

const DeviceTimestamp kTs {7, 3, 2005, 6, 30, 0};  // 07.03.2005 06:30:00

bool Run(Exchange exchange, CFakeChannel& channel, CFakeClock& clock, DeviceTimestamp* out = nullptr)
{
    DeviceTimestamp ignored;
    DeviceTimestamp& got = out ? *out : ignored;
    switch (exchange) {
    case Exchange::Probe:
        return ProbeUnit(channel, clock);
    case Exchange::StartupClock:
        return SetClockAtStartup(channel, kTs, clock);
    case Exchange::SetStart:
        return SetStart(channel, 3, kTs, clock);
    case Exchange::SetClock:
        return SetClock(channel, kTs, clock);
    case Exchange::GetStart:
        return GetStart(channel, 3, got, clock);
    case Exchange::GetClock:
        return GetClock(channel, got, clock);
    }
    return false;
}

// A spinning wait would call BytesWaiting far more often than once per
// sleep of one byte's line time.
qint64 SpinBound(std::chrono::nanoseconds elapsed)
{
    return 10 + elapsed / kByteTime;
}

}  // namespace

Q_DECLARE_METATYPE(Exchange)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(DeviceTimestamp)

class TestDeviceProtocol : public QObject {
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void decode_data();
    void decode();
    void validDate_data();
    void validDate();
    void validTime_data();
    void validTime();

    void awaitReply_data();
    void awaitReply();
    void awaitReplyWithoutDevice_data();
    void awaitReplyWithoutDevice();
    void hangUpDuringWaitKeepsLimit_data();
    void hangUpDuringWaitKeepsLimit();

    void exchange_data();
    void exchange();
    void commandOnWire_data();
    void commandOnWire();
    void getDecodesReply();
    void leftoverPoisonsNextExchange();
    void failedExchangeStillTakesItsBytes();
    void probeOnClosedChannelFailsAtOnce();
};

void TestDeviceProtocol::format_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
    QTest::newRow("set clock, 23 bytes") << bytes(FormatSetClock(kTs)) << QByteArray("SA 07.03.2005 06:30:00\n");
    QTest::newRow("set start, 25 bytes") << bytes(FormatSetStart(3, kTs))
                                         << QByteArray("SS 3 07.03.2005 06:30:00\n");
    QTest::newRow("get start, 5 bytes") << bytes(FormatGetStart(6)) << QByteArray("GS 6\n");
    QTest::newRow("get clock, 3 bytes") << bytes(FormatGetClock()) << QByteArray("GA\n");
    QTest::newRow("zero padding") << bytes(FormatTimestamp({1, 2, 99, 0, 5, 9})) << QByteArray("01.02.0099 00:05:09");
    QTest::newRow("largest values") << bytes(FormatTimestamp({31, 12, 9999, 23, 59, 59}))
                                    << QByteArray("31.12.9999 23:59:59");
}

void TestDeviceProtocol::format()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual, expected);
}

void TestDeviceProtocol::decode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<DeviceTimestamp>("expected");

    QTest::newRow("normal") << QByteArray("07.03.2005 06:30:00\n") << kTs;
    QTest::newRow("separators not looked at") << QByteArray("07x03/2005T06-30_00!") << kTs;
    QTest::newRow("all zero") << QByteArray("00.00.0000 00:00:00\n") << DeviceTimestamp {};
    // 'x' - '0' = 72: the number is out of range, not an error.
    QTest::newRow("non-digit day") << QByteArray("xx.03.2005 06:30:00\n") << DeviceTimestamp {792, 3, 2005, 6, 30, 0};
    QTest::newRow("non-digit second") << QByteArray("07.03.2005 06:30:0?\n")
                                      << DeviceTimestamp {7, 3, 2005, 6, 30, 15};
    // Bytes above 127 count as negative: 0xC3 -> -61 - 48, 0xA1 -> -95 - 48.
    QTest::newRow("high bytes are signed") << QByteArray("\xC3\xA1.03.2005 06:30:00\n")
                                           << DeviceTimestamp {-1233, 3, 2005, 6, 30, 0};
}

void TestDeviceProtocol::decode()
{
    QFETCH(QByteArray, reply);
    QFETCH(DeviceTimestamp, expected);
    QCOMPARE(reply.size(), kTimestampReplyLength);
    const DeviceTimestamp got = DecodeTimestamp(reply.constData());
    QCOMPARE(got.day, expected.day);
    QCOMPARE(got.month, expected.month);
    QCOMPARE(got.year, expected.year);
    QCOMPARE(got.hour, expected.hour);
    QCOMPARE(got.minute, expected.minute);
    QCOMPARE(got.second, expected.second);
}

void TestDeviceProtocol::validDate_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<bool>("valid");

    QTest::newRow("29.02.2004 (4)") << 2004 << 2 << 29 << true;
    QTest::newRow("29.02.1900 (100)") << 1900 << 2 << 29 << false;
    QTest::newRow("29.02.2000 (400)") << 2000 << 2 << 29 << true;
    QTest::newRow("29.02.2005") << 2005 << 2 << 29 << false;
    QTest::newRow("31.02.2005") << 2005 << 2 << 31 << false;
    QTest::newRow("31.04.2005") << 2005 << 4 << 31 << false;
    QTest::newRow("31.12.2005") << 2005 << 12 << 31 << true;
    QTest::newRow("day 0") << 2005 << 1 << 0 << false;
    QTest::newRow("month 0") << 2005 << 0 << 1 << false;
    QTest::newRow("month 13") << 2005 << 13 << 1 << false;
    QTest::newRow("year 99") << 99 << 1 << 1 << false;
    QTest::newRow("year 100") << 100 << 1 << 1 << true;
    QTest::newRow("year 9999") << 9999 << 12 << 31 << true;
    QTest::newRow("year 10000") << 10000 << 1 << 1 << false;
    QTest::newRow("decoded non-digit") << 2005 << 3 << 792 << false;
    QTest::newRow("decoded negative") << 2005 << 3 << -1233 << false;
}

void TestDeviceProtocol::validDate()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(bool, valid);
    QCOMPARE(IsValidDate(year, month, day), valid);
}

void TestDeviceProtocol::validTime_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("valid");

    QTest::newRow("midnight") << 0 << 0 << 0 << true;
    QTest::newRow("last second") << 23 << 59 << 59 << true;
    QTest::newRow("hour 24") << 24 << 0 << 0 << false;
    QTest::newRow("minute 60") << 0 << 60 << 0 << false;
    QTest::newRow("second 60") << 0 << 0 << 60 << false;
    QTest::newRow("negative hour") << -1 << 0 << 0 << false;
    QTest::newRow("negative second") << 0 << 0 << -1 << false;
}

void TestDeviceProtocol::validTime()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(bool, valid);
    QCOMPARE(IsValidTime(hour, minute, second), valid);
}

void TestDeviceProtocol::awaitReply_data()
{
    QTest::addColumn<Script>("arrivals");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("elapsedMs");

    QTest::newRow("reply at 1.2 s") << Script {{1200ms, "1\n"}} << 2 << 2000 << true << 1200;
    QTest::newRow("reply just before the limit") << Script {{1999ms, "1\n"}} << 2 << 2000 << true << 1999;
    QTest::newRow("reply exactly at the limit") << Script {{2000ms, "1\n"}} << 2 << 2000 << false << 2000;
    QTest::newRow("already queued") << Script {{0ms, "1\n"}} << 2 << 2000 << true << 0;
    QTest::newRow("silence") << Script {} << 2 << 2000 << false << 2000;
    QTest::newRow("partial completes in time") << Script {{100ms, "1"}, {400ms, "\n"}} << 2 << 2000 << true << 400;
    QTest::newRow("partial completes at the limit")
        << Script {{100ms, "1"}, {2000ms, "\n"}} << 2 << 2000 << false << 2000;
    QTest::newRow("partial never completes") << Script {{100ms, "1"}} << 2 << 2000 << false << 2000;
    QTest::newRow("more than n in one burst") << Script {{100ms, "1\nX"}} << 2 << 2000 << false << 2000;
    QTest::newRow("count jumps over n") << Script {{100ms, "1"}, {200ms, "\nX"}} << 2 << 2000 << false << 2000;
    QTest::newRow("20 bytes in two parts")
        << Script {{50ms, "07.03.2005"}, {1500ms, " 06:30:00\n"}} << 20 << 2000 << true << 1500;
    QTest::newRow("shorter limit") << Script {{600ms, "1\n"}} << 2 << 500 << false << 500;
}

void TestDeviceProtocol::awaitReply()
{
    QFETCH(Script, arrivals);
    QFETCH(int, n);
    QFETCH(int, limitMs);
    QFETCH(bool, expected);
    QFETCH(int, elapsedMs);

    CFakeClock clock;
    CFakeChannel channel(clock);
    for (const Step& s : arrivals)
        channel.ArriveAt(s.at, s.bytes);

    QCOMPARE(AwaitReply(channel, n, clock, std::chrono::milliseconds(limitMs)), expected);

    // A partial reply is looked at again after the line time of the missing
    // bytes, so the wait may end that much after the last arrival.
    const auto elapsed = clock.Elapsed();
    QVERIFY2(elapsed >= std::chrono::milliseconds(elapsedMs), qPrintable(QString::number(elapsed.count())));
    QVERIFY2(elapsed <= std::chrono::milliseconds(elapsedMs) + kByteTime * n,
             qPrintable(QString::number(elapsed.count())));
    QVERIFY2(channel.waitingCalls <= SpinBound(elapsed), qPrintable(QString::number(channel.waitingCalls)));
    QCOMPARE(channel.readCalls, 0);  // the wait only counts
}

void TestDeviceProtocol::awaitReplyWithoutDevice_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("gone");

    QTest::newRow("link not open") << false << false;
    QTest::newRow("device vanished") << true << true;
}

void TestDeviceProtocol::awaitReplyWithoutDevice()
{
    QFETCH(bool, open);
    QFETCH(bool, gone);

    CFakeClock clock;
    CFakeChannel channel(clock);
    channel.open = open;
    channel.gone = gone;

    QVERIFY(!SetStart(channel, 0, kTs, clock));
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration(kReplyLimit));
    // Nothing to block on: the wait must sleep out the limit, not spin.
    QVERIFY2(channel.waitCalls + clock.sleepCalls <= 4,
             qPrintable(QStringLiteral("%1 waits, %2 sleeps").arg(channel.waitCalls).arg(clock.sleepCalls)));
    QVERIFY(channel.waitingCalls <= 4);
}

// The device hangs up while the wait is blocked on it: the limit still
// counts from the command. The wait used to sleep the whole limit again from
// the hang-up, so a hang-up 1.4 s in ended the exchange at 3.4 s.
void TestDeviceProtocol::hangUpDuringWaitKeepsLimit_data()
{
    QTest::addColumn<int>("hangUpMs");
    QTest::addColumn<QByteArray>("partial");  // bytes of the reply before the hang-up
    QTest::newRow("at 1.4 s") << 1400 << QByteArray();
    QTest::newRow("at once") << 0 << QByteArray();
    QTest::newRow("just before the limit") << 1999 << QByteArray();
    QTest::newRow("after part of the reply") << 1400 << QByteArray("07.03");
}

void TestDeviceProtocol::hangUpDuringWaitKeepsLimit()
{
    QFETCH(int, hangUpMs);
    QFETCH(QByteArray, partial);
    CFakeClock clock;
    CFakeChannel channel(clock);
    if (!partial.isEmpty())
        channel.ArriveAt(100ms, partial.toStdString());
    channel.HangUpAt(std::chrono::milliseconds(hangUpMs));

    DeviceTimestamp got;
    QVERIFY(!GetClock(channel, got, clock));
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration(kReplyLimit));
    QVERIFY2(channel.waitingCalls <= SpinBound(clock.Elapsed()), qPrintable(QString::number(channel.waitingCalls)));
}

void TestDeviceProtocol::exchange_data()
{
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<Script>("reply");   // times after the command was sent
    QTest::addColumn<QByteArray>("late");  // arrives after the count was seen, before the read
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("elapsedMs");

    const std::string stamp = "07.03.2005 06:30:00\n";

    QTest::newRow("probe 0") << Exchange::Probe << Script {{300ms, "0\n"}} << QByteArray() << true << 300;
    QTest::newRow("probe 1") << Exchange::Probe << Script {{300ms, "1\n"}} << QByteArray() << false << 300;
    QTest::newRow("probe 0 + extra, one burst")
        << Exchange::Probe << Script {{300ms, "0\nX"}} << QByteArray() << false << 2000;
    QTest::newRow("probe 0 + extra before read")
        << Exchange::Probe << Script {{300ms, "0\n"}} << QByteArray("X") << false << 300;
    QTest::newRow("probe silent") << Exchange::Probe << Script {} << QByteArray() << false << 2000;

    QTest::newRow("start-up clock 1 at 1.2 s")
        << Exchange::StartupClock << Script {{1200ms, "1\n"}} << QByteArray() << true << 1200;
    QTest::newRow("start-up clock 1 at 2 s")
        << Exchange::StartupClock << Script {{2000ms, "1\n"}} << QByteArray() << false << 2000;
    QTest::newRow("start-up clock 0")
        << Exchange::StartupClock << Script {{100ms, "0\n"}} << QByteArray() << false << 100;
    QTest::newRow("start-up clock 1 + extra, one burst")
        << Exchange::StartupClock << Script {{100ms, "1\nX"}} << QByteArray() << false << 2000;
    QTest::newRow("start-up clock 1 + extra before read")
        << Exchange::StartupClock << Script {{100ms, "1\n"}} << QByteArray("XYZ") << true << 100;

    QTest::newRow("set start 1") << Exchange::SetStart << Script {{100ms, "1\n"}} << QByteArray() << true << 100;
    QTest::newRow("set start 0") << Exchange::SetStart << Script {{100ms, "0\n"}} << QByteArray() << false << 100;
    QTest::newRow("set start 1 + extra, one burst")
        << Exchange::SetStart << Script {{100ms, "1\nX"}} << QByteArray() << false << 2000;
    QTest::newRow("set start 1 + extra before read")
        << Exchange::SetStart << Script {{100ms, "1\n"}} << QByteArray("X") << false << 100;
    QTest::newRow("set clock 1 + extra before read")
        << Exchange::SetClock << Script {{100ms, "1\n"}} << QByteArray("X") << false << 100;
    QTest::newRow("set clock 1 split, in time")
        << Exchange::SetClock << Script {{100ms, "1"}, {900ms, "\n"}} << QByteArray() << true << 900;

    QTest::newRow("get start 20 bytes") << Exchange::GetStart << Script {{50ms, stamp}} << QByteArray() << true << 50;
    QTest::newRow("get start 19 bytes")
        << Exchange::GetStart << Script {{50ms, stamp.substr(0, 19)}} << QByteArray() << false << 2000;
    QTest::newRow("get start 21 bytes together")
        << Exchange::GetStart << Script {{50ms, stamp + "X"}} << QByteArray() << false << 2000;
    QTest::newRow("get start + extra before read")
        << Exchange::GetStart << Script {{50ms, stamp}} << QByteArray("X") << true << 50;
    QTest::newRow("get clock split, in time")
        << Exchange::GetClock << Script {{50ms, stamp.substr(0, 7)}, {1500ms, stamp.substr(7)}} << QByteArray()
        << true << 1500;
    QTest::newRow("get clock non-digit")
        << Exchange::GetClock << Script {{50ms, "xx.03.2005 06:30:00\n"}} << QByteArray() << true << 50;
    QTest::newRow("get clock at 2 s") << Exchange::GetClock << Script {{2000ms, stamp}} << QByteArray() << false << 2000;
}

void TestDeviceProtocol::exchange()
{
    QFETCH(Exchange, exchange);
    QFETCH(Script, reply);
    QFETCH(QByteArray, late);
    QFETCH(bool, expected);
    QFETCH(int, elapsedMs);

    CFakeClock clock;
    CFakeChannel channel(clock);
    for (const Step& s : reply)
        channel.ReplyAfterSend(s.at, s.bytes);
    channel.ArriveOnRead(late.toStdString());

    QCOMPARE(Run(exchange, channel, clock), expected);

    const auto elapsed = clock.Elapsed();
    QVERIFY2(elapsed >= std::chrono::milliseconds(elapsedMs), qPrintable(QString::number(elapsed.count())));
    QVERIFY2(elapsed <= std::chrono::milliseconds(elapsedMs) + kByteTime * kTimestampReplyLength,
             qPrintable(QString::number(elapsed.count())));
    QVERIFY2(channel.waitingCalls <= SpinBound(elapsed), qPrintable(QString::number(channel.waitingCalls)));
    QCOMPARE(channel.sendCalls, 1);
}

void TestDeviceProtocol::commandOnWire_data()
{
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("probe") << Exchange::Probe << QByteArray("R\n");
    QTest::newRow("start-up clock") << Exchange::StartupClock << QByteArray("SA 07.03.2005 06:30:00\n");
    QTest::newRow("set start") << Exchange::SetStart << QByteArray("SS 3 07.03.2005 06:30:00\n");
    QTest::newRow("set clock") << Exchange::SetClock << QByteArray("SA 07.03.2005 06:30:00\n");
    QTest::newRow("get start") << Exchange::GetStart << QByteArray("GS 3\n");
    QTest::newRow("get clock") << Exchange::GetClock << QByteArray("GA\n");
}

void TestDeviceProtocol::commandOnWire()
{
    QFETCH(Exchange, exchange);
    QFETCH(QByteArray, wire);

    CFakeClock clock;
    CFakeChannel channel(clock);
    Run(exchange, channel, clock);
    QCOMPARE(QByteArray::fromStdString(channel.sent), wire);
}

void TestDeviceProtocol::getDecodesReply()
{
    CFakeClock clock;
    CFakeChannel channel(clock);
    channel.ReplyAfterSend(30ms, "24.12.2026 18:05:09\n");
    DeviceTimestamp got;
    QVERIFY(GetStart(channel, 6, got, clock));
    QCOMPARE(got, (DeviceTimestamp {24, 12, 2026, 18, 5, 9}));

    // Out-of-range digits reach the caller as they are, for it to judge.
    channel.ReplyAfterSend(30ms, "31.02.2005 25:61:00\n");
    QVERIFY(GetClock(channel, got, clock));
    QCOMPARE(got, (DeviceTimestamp {31, 2, 2005, 25, 61, 0}));
    QVERIFY(!IsValidDate(got.year, got.month, got.day));
    QVERIFY(!IsValidTime(got.hour, got.minute, got.second));
}

void TestDeviceProtocol::leftoverPoisonsNextExchange()
{
    CFakeClock clock;
    CFakeChannel channel(clock);

    // The unit answers a set command too late: the exchange has failed and
    // read nothing, and the reply is queued a little later...
    channel.ReplyAfterSend(2500ms, "1\n");
    QVERIFY(!SetStart(channel, 0, kTs, clock));
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration(2s));
    clock.SleepFor(1s);

    // ...so a get answered in time sees 22 bytes, never 20.
    channel.ReplyAfterSend(50ms, "07.03.2005 06:30:00\n");
    DeviceTimestamp got;
    QVERIFY(!GetStart(channel, 0, got, clock));
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration(5s));
}

void TestDeviceProtocol::failedExchangeStillTakesItsBytes()
{
    CFakeClock clock;
    CFakeChannel channel(clock);

    // 21 bytes run into the limit, but are read off the queue all the same.
    channel.ReplyAfterSend(50ms, "07.03.2005 06:30:00\nX");
    DeviceTimestamp got;
    QVERIFY(!GetStart(channel, 0, got, clock));
    QCOMPARE(channel.Queued(), std::string());

    channel.ReplyAfterSend(50ms, "1\n");
    QVERIFY(SetStart(channel, 0, kTs, clock));
}

void TestDeviceProtocol::probeOnClosedChannelFailsAtOnce()
{
    CFakeClock clock;
    CFakeChannel channel(clock);
    channel.open = false;
    QVERIFY(!ProbeUnit(channel, clock));
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration::zero());
    QCOMPARE(channel.sendCalls, 0);
}

QTEST_GUILESS_MAIN(TestDeviceProtocol)
#include "test_device_protocol.moc"
