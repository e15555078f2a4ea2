// The unit's protocol: command bytes, reply decoding, calendar checks, and the
// reply-wait and exchange rules on a fake clock.

#include "device_protocol.h"
#include "fake_channel.h"
#include "link_delay.h"
#include "wire_trace.h"

#include <QtTest>

#include <vector>

namespace {

// Which protocol function Run calls. As a plain value it can stand in a data table, so one test
// body serves all five exchanges.
enum class Exchange { Probe, SetStart, SetClock, GetStart, GetClock };

// Bytes that reach the channel together at one moment. What the time counts from depends on the
// use: the start of the clock when passed to ArriveAt, the sending of the command when passed to
// ReplyAfterSend.
struct Step {
    std::chrono::milliseconds at;
    std::string bytes;
};
using Script = std::vector<Step>;

// The fields run day, month, year, hour, minute, second. Day and month differ and both need a
// leading zero, so a swap or missing padding shows up in the expected texts.
const DeviceTimestamp kTs {7, 3, 2005, 6, 30, 0};  // 07.03.2005 06:30:00

// Carries out one exchange with fixed arguments: index 3 and kTs. The wire texts in
// commandOnWire_data ("SS 3 ...", "GS 3") depend on these values, so change them together. The
// result is the called function's own; out matters only for the two get exchanges and may be null.
bool Run(Exchange exchange, CFakeChannel& channel, CFakeClock& clock, DeviceTimestamp* out = nullptr)
{
    // Gives the get calls something to write to when the caller passed no out.
    DeviceTimestamp ignored;
    DeviceTimestamp& got = out ? *out : ignored;
    switch (exchange) {
    case Exchange::Probe:
        return ProbeUnit(channel, clock);
    case Exchange::SetStart:
        return SetStart(channel, 3, kTs, clock);
    case Exchange::SetClock:
        return SetClock(channel, kTs, clock);
    case Exchange::GetStart:
        return GetStart(channel, 3, got, clock);
    case Exchange::GetClock:
        return GetClock(channel, got, clock);
    }
    // Reached only with a value outside the enum, since the switch returns for each of the five
    // names.
    return false;
}

// A spinning wait would call BytesWaiting far more often than once per
// sleep of one byte's line time.
qint64 SpinBound(std::chrono::nanoseconds elapsed)
{
    // Dividing one duration by another gives a plain count of byte times. The added 10 covers the
    // calls an exchange makes however short it is, so a reply that is already queued (elapsed 0)
    // may still cost up to 10 looks.
    return 10 + elapsed / kByteTime;
}

}  // namespace

// Qt Test keeps table values by their meta type, so a type used in addColumn and QFETCH that Qt
// does not know must be declared here, outside the unnamed namespace and ahead of its first use.
Q_DECLARE_METATYPE(Exchange)
Q_DECLARE_METATYPE(std::vector<Script>)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(DeviceTimestamp)

class TestDeviceProtocol : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: format_data fills the table, then format runs once for each
    // row. A slot without a _data partner runs once.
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
    void hangUpEndsWait_data();
    void hangUpEndsWait();

    void exchange_data();
    void exchange();
    void commandOnWire_data();
    void commandOnWire();
    void getDecodesReply();
    void lateReplyIsDroppedBeforeNextCommand();
    void strayBytesAreTraced();
    void probeOnClosedChannelFailsAtOnce();
    void probeAfterOpen_data();
    void probeAfterOpen();
};

// The formatters are called while the table is being filled, so functions with different
// parameters can share one comparison in format().
void TestDeviceProtocol::format_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    // The length is passed explicitly, so a zero byte inside a command would be compared too
    // instead of ending the text.
    auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
    QTest::newRow("set clock, 23 bytes") << bytes(FormatSetClock(kTs)) << QByteArray("SA 07.03.2005 06:30:00\n");
    QTest::newRow("set start, 25 bytes") << bytes(FormatSetStart(3, kTs))
                                         << QByteArray("SS 3 07.03.2005 06:30:00\n");
    QTest::newRow("get start, 5 bytes") << bytes(FormatGetStart(6)) << QByteArray("GS 6\n");
    QTest::newRow("get clock, 3 bytes") << bytes(FormatGetClock()) << QByteArray("GA\n");
    // The formatter pads and does not judge: year 99 becomes 0099 here although validDate_data
    // expects the same year to be refused.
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
    // Only the digit positions count. Even the last byte may be something other than a line end,
    // because finding the end of the line is AwaitReply's work and not the decoder's.
    QTest::newRow("separators not looked at") << QByteArray("07x03/2005T06-30_00!") << kTs;
    QTest::newRow("all zero") << QByteArray("00.00.0000 00:00:00\n") << DeviceTimestamp {};
    // 'x' - '0' = 72: the number is out of range, not an error.
    QTest::newRow("non-digit day") << QByteArray("xx.03.2005 06:30:00\n") << DeviceTimestamp {792, 3, 2005, 6, 30, 0};
    // '?' is 63 and '0' is 48, so the second becomes 0 * 10 + 15 = 15. That is a possible second,
    // so a value in range does not prove that the unit sent digits.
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
    // DecodeTimestamp gets a bare pointer and no length, so a row must supply the full reply: 19
    // characters and the line end.
    QCOMPARE(reply.size(), kTimestampReplyLength);
    const DeviceTimestamp got = DecodeTimestamp(reply.constData());
    // Compared field by field so that a failure names the field that is wrong.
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

    // These rows take the three leap year rules in turn: divisible by 4 is a leap year, by 100 is
    // not, by 400 is one after all.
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
    // The accepted years run from 100 to 9999, both included; the rows test each end and its
    // neighbour outside.
    QTest::newRow("year 99") << 99 << 1 << 1 << false;
    QTest::newRow("year 100") << 100 << 1 << 1 << true;
    QTest::newRow("year 9999") << 9999 << 12 << 31 << true;
    QTest::newRow("year 10000") << 10000 << 1 << 1 << false;
    // 792 and -1233 are days that decode_data expects from broken replies, for instance (-61 - 48)
    // * 10 + (-95 - 48) = -1233. The decoder reports no error, so this check is where such a reply
    // is caught.
    QTest::newRow("decoded non-digit") << 2005 << 3 << 792 << false;
    QTest::newRow("decoded negative") << 2005 << 3 << -1233 << false;
}

void TestDeviceProtocol::validDate()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(bool, valid);
    // The order here is year, month, day, the reverse of DeviceTimestamp. All are plain ints, so
    // the compiler would not notice a swap.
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
    // Negative fields are a real case, because the decoder gives them for bytes above 127.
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

// n is the length of the expected reply with its line end, 2 for an acknowledgement and 20 for a
// timestamp, while line is what the caller gets, without the line end.
void TestDeviceProtocol::awaitReply_data()
{
    QTest::addColumn<Script>("arrivals");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("elapsedMs");

    QTest::newRow("reply at 1.2 s") << Script {{1200ms, "1\n"}} << 2 << 2000 << true << QByteArray("1") << 1200;
    QTest::newRow("reply just before the limit")
        << Script {{1999ms, "1\n"}} << 2 << 2000 << true << QByteArray("1") << 1999;
    // The limit itself is already too late: a reply at 1999 ms counts, one at 2000 ms does not.
    QTest::newRow("reply exactly at the limit") << Script {{2000ms, "1\n"}} << 2 << 2000 << false << QByteArray() << 2000;
    QTest::newRow("already queued") << Script {{0ms, "1\n"}} << 2 << 2000 << true << QByteArray("1") << 0;
    QTest::newRow("silence") << Script {} << 2 << 2000 << false << QByteArray() << 2000;
    QTest::newRow("partial completes in time")
        << Script {{100ms, "1"}, {400ms, "\n"}} << 2 << 2000 << true << QByteArray("1") << 400;
    QTest::newRow("partial completes at the limit")
        << Script {{100ms, "1"}, {2000ms, "\n"}} << 2 << 2000 << false << QByteArray() << 2000;
    QTest::newRow("partial never completes") << Script {{100ms, "1"}} << 2 << 2000 << false << QByteArray() << 2000;
    // Whatever follows the line end is dropped and is not kept as the start of a next reply.
    QTest::newRow("stray byte after the line end")
        << Script {{100ms, "1\nX"}} << 2 << 2000 << true << QByteArray("1") << 100;
    QTest::newRow("stray byte later") << Script {{100ms, "1"}, {200ms, "\nX"}} << 2 << 2000 << true << QByteArray("1")
                                      << 200;
    // The CR is no part of the returned line, and n stays 2 although three bytes arrive.
    QTest::newRow("CR LF") << Script {{100ms, "1\r\n"}} << 2 << 2000 << true << QByteArray("1") << 100;
    // An empty line is skipped, not taken as a failed reply, so the wait goes on to its limit. The
    // next row shows why: the real reply may still follow.
    QTest::newRow("short line") << Script {{100ms, "\n"}} << 20 << 2000 << false << QByteArray() << 2000;
    QTest::newRow("line ends before the reply are no reply")
        << Script {{100ms, "\n"}, {150ms, "\r\n"}, {200ms, "07.03.2005 06:30:00\n"}} << 20 << 2000 << true
        << QByteArray("07.03.2005 06:30:00") << 200;
    QTest::newRow("stray bytes before an acknowledgement")
        << Script {{100ms, "\r"}, {150ms, "X\x00"}, {200ms, "1\n"}} << 2 << 2000 << true << QByteArray("1") << 200;
    // The string is built with a length because its first byte is zero, which would end a plain
    // literal at once. The three control bytes are skipped, but the "xx" stays: it holds the place
    // of the day and is left to the decoder.
    QTest::newRow("control bytes before a timestamp")
        << Script {{100ms, std::string("\x00\xff\r", 3)}, {200ms, "xx.03.2005 06:30:00\n"}} << 20 << 2000 << true
        << QByteArray("xx.03.2005 06:30:00") << 200;
    // A line longer than the reply can be fails when it is seen, at 100 ms, without using up the
    // rest of the limit.
    QTest::newRow("line too long") << Script {{100ms, std::string(30, 'x') + "\n"}} << 20 << 2000 << false
                                   << QByteArray() << 100;
    QTest::newRow("20 bytes in two parts")
        << Script {{50ms, "07.03.2005"}, {1500ms, " 06:30:00\n"}} << 20 << 2000 << true
        << QByteArray("07.03.2005 06:30:00") << 1500;
    // The limit is the caller's argument: with 500 ms, a reply at 600 ms is missed.
    QTest::newRow("shorter limit") << Script {{600ms, "1\n"}} << 2 << 500 << false << QByteArray() << 500;
}

void TestDeviceProtocol::awaitReply()
{
    QFETCH(Script, arrivals);
    QFETCH(int, n);
    QFETCH(int, limitMs);
    QFETCH(bool, expected);
    QFETCH(QByteArray, line);
    QFETCH(int, elapsedMs);

    // Channel and waiting code share this clock. Scheduled bytes fall due as it advances, so a
    // limit of two seconds is tested without waiting for two seconds.
    CFakeClock clock;
    CFakeChannel channel(clock);
    for (const Step& s : arrivals)
        channel.ArriveAt(s.at, s.bytes);

    std::string got;
    QCOMPARE(AwaitReply(channel, n, got, clock, std::chrono::milliseconds(limitMs)), expected);
    // Checked after a failure as well: the caller must then get an empty line, even when part of a
    // reply such as "1" had come.
    QCOMPARE(QByteArray::fromStdString(got), line);
    // Only a successful wait has to leave the queue empty. After a failure, leftovers are a matter
    // for the next command, which drops what is waiting before it is sent.
    if (expected)
        QCOMPARE(channel.Queued(), std::string());  // what followed the line end is gone

    // A partial reply is looked at again after the line time of the missing
    // bytes, so the wait may end that much after the last arrival.
    const auto elapsed = clock.Elapsed();
    // The lower bound catches a wait that gives up early, the upper one a wait that oversleeps.
    // The allowance grows with n because a longer reply can have more bytes missing.
    QVERIFY2(elapsed >= std::chrono::milliseconds(elapsedMs), qPrintable(QString::number(elapsed.count())));
    QVERIFY2(elapsed <= std::chrono::milliseconds(elapsedMs) + 2 * kByteTime * n,
             qPrintable(QString::number(elapsed.count())));
    QVERIFY2(channel.waitingCalls <= SpinBound(elapsed), qPrintable(QString::number(channel.waitingCalls)));
}

void TestDeviceProtocol::awaitReplyWithoutDevice_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("gone");

    QTest::newRow("link not open") << false << false;
    QTest::newRow("device vanished") << true << true;
}

// Goes through SetStart and not AwaitReply alone, so the sending step is covered too.
void TestDeviceProtocol::awaitReplyWithoutDevice()
{
    QFETCH(bool, open);
    QFETCH(bool, gone);

    CFakeClock clock;
    CFakeChannel channel(clock);
    channel.open = open;
    channel.gone = gone;

    QVERIFY(!SetStart(channel, 0, kTs, clock));
    // Nothing will come: the exchange ends at once, told as the device gone.
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration::zero());
    // A link that was never opened and a device that vanished look the same to the caller.
    QVERIFY(ChannelGone(channel));
    // A loop whose calls return at once would not move the fake clock, so the check of the elapsed
    // time could not see it. Counting the waits and sleeps does.
    QVERIFY2(channel.waitCalls + clock.sleepCalls <= 4,
             qPrintable(QStringLiteral("%1 waits, %2 sleeps").arg(channel.waitCalls).arg(clock.sleepCalls)));
    QVERIFY(channel.waitingCalls <= 4);
}

// The device hangs up while the wait is blocked on it (an adapter pulled):
// the exchange ends at that moment, not at the reply limit, and the channel
// tells it as gone. A unit that merely stays silent is no device gone.
void TestDeviceProtocol::hangUpEndsWait_data()
{
    // A negative value means that the device never hangs up.
    QTest::addColumn<int>("hangUpMs");
    QTest::addColumn<QByteArray>("partial");  // bytes of the reply before the hang-up
    QTest::newRow("at 1.4 s") << 1400 << QByteArray();
    QTest::newRow("at once") << 0 << QByteArray();
    QTest::newRow("just before the limit") << 1999 << QByteArray();
    QTest::newRow("after part of the reply") << 1400 << QByteArray("07.03");
    QTest::newRow("silent unit, no hang-up") << -1 << QByteArray();
}

void TestDeviceProtocol::hangUpEndsWait()
{
    QFETCH(int, hangUpMs);
    QFETCH(QByteArray, partial);
    CFakeClock clock;
    CFakeChannel channel(clock);
    // The partial reply is due at 100 ms, so a row that has one needs a later hang-up, as here at
    // 1400 ms.
    if (!partial.isEmpty())
        channel.ArriveAt(100ms, partial.toStdString());
    if (hangUpMs >= 0)
        channel.HangUpAt(std::chrono::milliseconds(hangUpMs));

    DeviceTimestamp got;
    QVERIFY(!GetClock(channel, got, clock));
    // With part of a reply queued the wait sleeps for the rest's line time,
    // so it sees the hang-up at most that much later.
    const auto ended = hangUpMs >= 0 ? CWaitClock::Clock::duration(std::chrono::milliseconds(hangUpMs))
                                     : CWaitClock::Clock::duration(kReplyLimit);
    // "07.03" is 5 of 20 bytes, so 15 are missing; the allowance of 20 byte times covers that.
    // With nothing queued the wait blocks on the channel itself and must end exactly at the
    // hang-up.
    const auto late = partial.isEmpty() ? CWaitClock::Clock::duration::zero()
                                        : CWaitClock::Clock::duration(kByteTime * kTimestampReplyLength);
    QVERIFY2(clock.Elapsed() >= ended && clock.Elapsed() <= ended + late,
             qPrintable(QString::number(std::chrono::duration<double, std::milli>(clock.Elapsed()).count())));
    // Both cases make GetClock return false; ChannelGone is what tells a pulled adapter from a
    // unit that stays silent.
    QCOMPARE(ChannelGone(channel), hangUpMs >= 0);
    QVERIFY2(channel.waitingCalls <= SpinBound(clock.Elapsed()), qPrintable(QString::number(channel.waitingCalls)));
}

void TestDeviceProtocol::exchange_data()
{
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<QByteArray>("before");  // waiting before the command is sent
    QTest::addColumn<Script>("reply");       // times after the command was sent
    QTest::addColumn<QByteArray>("late");    // arrives after the count was seen, before the read
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("elapsedMs");

    const std::string stamp = "07.03.2005 06:30:00\n";
    const QByteArray none;

    // Success is a different digit for different commands: the probe wants "0" and fails on "1",
    // while the set commands want "1" and fail on "0".
    QTest::newRow("probe 0") << Exchange::Probe << none << Script {{300ms, "0\n"}} << none << true << 300;
    QTest::newRow("probe 1") << Exchange::Probe << none << Script {{300ms, "1\n"}} << none << false << 300;
    QTest::newRow("probe 0 + stray byte, one burst")
        << Exchange::Probe << none << Script {{300ms, "0\nX"}} << none << true << 300;
    // The stray byte slips in between counting the queued bytes and reading them, so the read may
    // return more than was counted. The reply must still be recognised.
    QTest::newRow("probe 0 + stray byte before read")
        << Exchange::Probe << none << Script {{300ms, "0\n"}} << QByteArray("X") << true << 300;
    QTest::newRow("probe 0 CR LF") << Exchange::Probe << none << Script {{300ms, "0\r\n"}} << none << true << 300;
    // The banner is in the queue before the command goes out and has to be dropped then, or its
    // line would be read as the answer.
    QTest::newRow("probe after a banner")
        << Exchange::Probe << QByteArray("Tiklo 1.0\r\n") << Script {{300ms, "0\n"}} << none << true << 300;
    QTest::newRow("probe 0 after a stray byte, one burst")
        << Exchange::Probe << none << Script {{300ms, "X0\n"}} << none << true << 300;
    // Such a unit sends CR after LF, so the last byte of an earlier reply can arrive just after
    // the new command was sent, too late for the clearing of the queue. It must not count as an
    // empty answer.
    QTest::newRow("probe 0 after the late CR of an LF CR unit")
        << Exchange::Probe << none << Script {{1ms, "\r"}, {300ms, "0\n\r"}} << none << true << 300;
    // The greeting's line ends in "0", which would pass as a good probe reply if a long line were
    // cut down to its last character. The line as a whole is judged, so the exchange fails, even
    // though a real "0" follows.
    QTest::newRow("probe: a greeting's digit is no reply")
        << Exchange::Probe << none << Script {{300ms, "Tiklo 1.0\r\n0\n"}} << none << false << 300;
    QTest::newRow("probe silent") << Exchange::Probe << none << Script {} << none << false << 2000;

    QTest::newRow("set clock 1 at 1.2 s")
        << Exchange::SetClock << none << Script {{1200ms, "1\n"}} << none << true << 1200;
    QTest::newRow("set clock 1 at 2 s")
        << Exchange::SetClock << none << Script {{2000ms, "1\n"}} << none << false << 2000;
    QTest::newRow("set clock 0") << Exchange::SetClock << none << Script {{100ms, "0\n"}} << none << false << 100;
    QTest::newRow("set clock 1 + stray bytes before read")
        << Exchange::SetClock << none << Script {{100ms, "1\n"}} << QByteArray("XYZ") << true << 100;

    QTest::newRow("set start 1") << Exchange::SetStart << none << Script {{100ms, "1\n"}} << none << true << 100;
    QTest::newRow("set start 0") << Exchange::SetStart << none << Script {{100ms, "0\n"}} << none << false << 100;
    QTest::newRow("set start 1 + stray byte, one burst")
        << Exchange::SetStart << none << Script {{100ms, "1\nX"}} << none << true << 100;
    QTest::newRow("set start after a late reply")
        << Exchange::SetStart << QByteArray("1\n") << Script {{100ms, "1\n"}} << none << true << 100;
    // Unlike the X before a 0 in the probe row, an extra digit is not skipped as a stray byte:
    // "11" is a wrong answer, refused as soon as it is seen.
    QTest::newRow("set start 11") << Exchange::SetStart << none << Script {{100ms, "11\n"}} << none << false << 100;
    QTest::newRow("set clock 1 + stray byte before read")
        << Exchange::SetClock << none << Script {{100ms, "1\n"}} << QByteArray("X") << true << 100;
    QTest::newRow("set clock 1 split, in time")
        << Exchange::SetClock << none << Script {{100ms, "1"}, {900ms, "\n"}} << none << true << 900;

    QTest::newRow("get start 20 bytes") << Exchange::GetStart << none << Script {{50ms, stamp}} << none << true << 50;
    // 19 bytes are the whole timestamp but no line end, so the reply never counts as complete and
    // the limit runs out.
    QTest::newRow("get start 19 bytes")
        << Exchange::GetStart << none << Script {{50ms, stamp.substr(0, 19)}} << none << false << 2000;
    QTest::newRow("get start after stray bytes at line speed")
        << Exchange::GetStart << none << Script {{1ms, "\r"}, {2ms, std::string(1, '\0')}, {50ms, stamp}} << none
        << true << 50;
    // Too long and too short end differently. 20 characters before the line end fail at once, at
    // 50 ms; the 18 of the next row are passed over as a stray line and the wait runs to 2000 ms.
    QTest::newRow("get start line of 20 characters")
        << Exchange::GetStart << none << Script {{50ms, "X" + stamp}} << none << false << 50;
    QTest::newRow("get start line of 18 characters")
        << Exchange::GetStart << none << Script {{50ms, stamp.substr(1)}} << none << false << 2000;
    QTest::newRow("get start CR LF + stray byte")
        << Exchange::GetStart << none << Script {{50ms, stamp.substr(0, 19) + "\r\nX"}} << none << true << 50;
    QTest::newRow("get start + stray byte before read")
        << Exchange::GetStart << none << Script {{50ms, stamp}} << QByteArray("X") << true << 50;
    QTest::newRow("get clock split, in time")
        << Exchange::GetClock << none << Script {{50ms, stamp.substr(0, 7)}, {1500ms, stamp.substr(7)}} << none << true
        << 1500;
    // The exchange succeeds on a line of the right length. Whether the fields make a date is left
    // to the caller.
    QTest::newRow("get clock non-digit")
        << Exchange::GetClock << none << Script {{50ms, "xx.03.2005 06:30:00\n"}} << none << true << 50;
    QTest::newRow("get clock at 2 s") << Exchange::GetClock << none << Script {{2000ms, stamp}} << none << false << 2000;
}

void TestDeviceProtocol::exchange()
{
    QFETCH(Exchange, exchange);
    QFETCH(QByteArray, before);
    QFETCH(Script, reply);
    QFETCH(QByteArray, late);
    QFETCH(bool, expected);
    QFETCH(int, elapsedMs);

    CFakeClock clock;
    CFakeChannel channel(clock);
    // Due at time 0, so these bytes are in the queue before the command is sent.
    if (!before.isEmpty())
        channel.ArriveAt(0ms, before.toStdString());
    for (const Step& s : reply)
        channel.ReplyAfterSend(s.at, s.bytes);
    // Set up from the send, so that a read which clears the queue before the command cannot
    // already pick these bytes up.
    channel.onSend = [&](const std::string&) { channel.ArriveOnRead(late.toStdString()); };

    QCOMPARE(Run(exchange, channel, clock), expected);

    const auto elapsed = clock.Elapsed();
    QVERIFY2(elapsed >= std::chrono::milliseconds(elapsedMs), qPrintable(QString::number(elapsed.count())));
    QVERIFY2(elapsed <= std::chrono::milliseconds(elapsedMs) + 2 * kByteTime * kTimestampReplyLength,
             qPrintable(QString::number(elapsed.count())));
    QVERIFY2(channel.waitingCalls <= SpinBound(elapsed), qPrintable(QString::number(channel.waitingCalls)));
    // A plain exchange sends its command once, also when it fails. Repeating a probe is left to
    // ProbeOpenedUnit.
    QCOMPARE(channel.sendCalls, 1);
}

void TestDeviceProtocol::commandOnWire_data()
{
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("probe") << Exchange::Probe << QByteArray("R\n");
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
    // No reply is scheduled, so the exchange fails; its result does not matter here, only what was
    // sent.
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
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    QCOMPARE(got, (DeviceTimestamp {24, 12, 2026, 18, 5, 9}));

    // Out-of-range digits reach the caller as they are, for it to judge.
    channel.ReplyAfterSend(30ms, "31.02.2005 25:61:00\n");
    // The call reports success for 31 February, 25:61, which is why a caller has to run both
    // validity checks before using the result.
    QVERIFY(GetClock(channel, got, clock));
    QCOMPARE(got, (DeviceTimestamp {31, 2, 2005, 25, 61, 0}));
    QVERIFY(!IsValidDate(got.year, got.month, got.day));
    QVERIFY(!IsValidTime(got.hour, got.minute, got.second));
}

void TestDeviceProtocol::lateReplyIsDroppedBeforeNextCommand()
{
    CFakeClock clock;
    CFakeChannel channel(clock);

    // The unit answers a set command too late: the exchange has failed...
    channel.ReplyAfterSend(2500ms, "1\n");
    QVERIFY(!SetStart(channel, 0, kTs, clock));
    // Exactly two seconds, without allowance: nothing was queued, so there was no sleeping for the
    // rest of a reply.
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration(2s));
    // Moves the clock from 2 s to 3 s, past the late reply due at 2.5 s, so that it is in the
    // queue when the next command starts.
    clock.SleepFor(1s);

    // ...and its reply, queued meanwhile, does not shift the next one.
    channel.ReplyAfterSend(50ms, "07.03.2005 06:30:00\n");
    DeviceTimestamp got;
    QVERIFY(GetStart(channel, 0, got, clock));
    QCOMPARE(got, kTs);
}

// What no exchange asked for is written to the trace as dropped, apart from
// the reply line.
void TestDeviceProtocol::strayBytesAreTraced()
{
    CFakeClock clock;
    CFakeChannel channel(clock);
    CWireTrace trace(clock);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("trace")).toStdString();
    QVERIFY(trace.Open(path));
    // The layers wrap one another: SetStart talks to timed, which passes on to traced, which
    // writes to the trace and uses the fake channel. The trace therefore shows the bytes as they
    // cross the innermost link.
    CTracedChannel traced(channel, trace);
    CLinkDelay delay;
    CLinkTimingChannel timed(traced, delay, clock);

    channel.ArriveAt(0ms, "boot\r\n");
    // One burst with a stray CR, the reply "1" with CR LF, and a stray X, so dropped bytes stand
    // on both sides of the reply.
    channel.ReplyAfterSend(50ms, "\r1\r\nX");
    QVERIFY(SetStart(timed, 0, kTs, clock));
    // The file is read back while the trace is still open, so the lines must be written out first.
    QVERIFY(trace.Flush());

    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Cuts off the time at the head of each line: the search finds the first '.', then the
        // next space, and keeps what follows. The empty piece after the last line end is skipped.
        if (!line.isEmpty())
            lines << QString::fromLatin1(line.mid(line.indexOf(' ', line.indexOf('.')) + 1));
    }
    // In these lines "x" marks dropped bytes, ">" sent and "<" read as part of the reply. The
    // reply takes two reads: first the two bytes a bare "1" and line end would need, which gives
    // "1\r", then the "\n" left over from CR LF.
    QCOMPARE(lines, (QStringList {QStringLiteral("x boot\\r\\n"), QStringLiteral("> SS 0 07.03.2005 06:30:00\\n"),
                                  QStringLiteral("x \\r"), QStringLiteral("< 1\\r"), QStringLiteral("< \\n"),
                                  QStringLiteral("x X")}));
}

void TestDeviceProtocol::probeOnClosedChannelFailsAtOnce()
{
    CFakeClock clock;
    CFakeChannel channel(clock);
    channel.open = false;
    QVERIFY(!ProbeUnit(channel, clock));
    QCOMPARE(clock.Elapsed(), CWaitClock::Clock::duration::zero());
    // The closed link is noticed before anything is sent, not by a missing reply.
    QCOMPARE(channel.sendCalls, 0);
}

// The probe right after an open. A unit that says nothing on its own costs no
// wait; a greeting is let end (the line quiet for kQuietLine, kDrainLimit at
// most); a probe spoiled by a greeting still coming is sent once more when the
// line is quiet; a silent unit or one that just answers wrong is probed once.
void TestDeviceProtocol::probeAfterOpen_data()
{
    QTest::addColumn<Script>("unsolicited");       // from the open
    // The first script answers the first send, the second the second. A send beyond the end of the
    // list gets no answer.
    QTest::addColumn<std::vector<Script>>("replies");  // to each send, times from the send
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("sends");
    QTest::addColumn<int>("elapsedMs");

    // A byte each 50 ms up to 2950 ms. The gap is shorter than the 100 ms of quiet that the rows
    // below count with, and the chatter outlasts the 1000 ms limit, so only that limit can end the
    // wait.
    Script chatter;
    for (int ms = 0; ms < 3000; ms += 50)
        chatter.push_back({std::chrono::milliseconds(ms), "."});

    // The elapsed times are written as sums of their parts. In the greeting row, the last greeting
    // byte comes at 30 ms, 100 ms of quiet follow, and the reply takes 10 ms, 140 ms in all.
    QTest::newRow("quiet unit: probed at once") << Script {} << std::vector<Script> {{{10ms, "0\n"}}} << true << 1 << 10;
    QTest::newRow("greeting waiting: probed when it has ended")
        << Script {{0ms, "Tiklo 1.0\r\n"}, {30ms, "ready\r\n"}} << std::vector<Script> {{{10ms, "0\n"}}} << true << 1
        << 30 + 100 + 10;
    QTest::newRow("greeting that never ends: probed after the limit")
        << chatter << std::vector<Script> {{{10ms, "0\n"}}} << true << 1 << 1000 + 10;
    // The queue is still empty at 0 ms, so the probe goes out at once and the greeting arrives 1
    // ms later. The last byte comes at 20 ms, the line is quiet until 120 ms, and the second probe
    // is answered at 130 ms.
    QTest::newRow("greeting overlaps the probe: probed again")
        << Script {{1ms, "Tiklo 1.0\r\nready\r\n"}} << std::vector<Script> {{{20ms, "0\n"}}, {{10ms, "0\n"}}} << true
        << 2 << 20 + 100 + 10;
    QTest::newRow("silent unit: probed once") << Script {} << std::vector<Script> {} << false << 1 << 2000;
    // The extra 100 ms are spent finding out whether more is coming. Nothing does, so the "1" was
    // the unit's real answer and asking again would not help.
    QTest::newRow("wrong reply and nothing more: probed once")
        << Script {} << std::vector<Script> {{{10ms, "1\n"}}} << false << 1 << 10 + 100;
}

void TestDeviceProtocol::probeAfterOpen()
{
    QFETCH(Script, unsolicited);
    QFETCH(std::vector<Script>, replies);
    QFETCH(bool, expected);
    QFETCH(int, sends);
    QFETCH(int, elapsedMs);

    CFakeClock clock;
    CFakeChannel channel(clock);
    for (const Step& s : unsolicited)
        channel.ArriveAt(s.at, s.bytes);
    channel.onSend = [&](const std::string&) {
        // Relies on sendCalls already counting the send in progress: it is 1 during the first,
        // which gives index 0.
        const size_t index = static_cast<size_t>(channel.sendCalls - 1);
        if (index < replies.size()) {
            // ArriveAt counts from the start of the clock, so the time already passed is added to
            // make the step relative to this send: a second send at 120 ms with a step of 10 ms
            // arrives at 130 ms.
            for (const Step& s : replies[index])
                channel.ArriveAt(clock.now - clock.start + s.at, s.bytes);
        }
    };

    QCOMPARE(ProbeOpenedUnit(channel, clock), expected);
    QCOMPARE(channel.sendCalls, sends);
    const auto elapsed = clock.Elapsed();
    QVERIFY2(elapsed >= std::chrono::milliseconds(elapsedMs), qPrintable(QString::number(elapsed.count())));
    QVERIFY2(elapsed <= std::chrono::milliseconds(elapsedMs) + 2 * kByteTime * kTimestampReplyLength,
             qPrintable(QString::number(elapsed.count())));
    // Twice the usual bound, because up to two probes and the waits for a quiet line fall into the
    // same run.
    QVERIFY2(channel.waitingCalls <= 2 * SpinBound(elapsed), qPrintable(QString::number(channel.waitingCalls)));
}

// Runs the tests without a GUI application. The moc include below is needed because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceProtocol)
#include "test_device_protocol.moc"
