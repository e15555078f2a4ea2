// Setting the unit's clock on the second's edge and measuring its offset: on
// the fake clock against an in-process unit whose tick is known, and once end
// to end through the serial link against the paced simulated unit.

#include "clock_sync.h"
#include "clock_tracker.h"
#include "computer_clock.h"
#include "fake_channel.h"
#include "serial_link.h"
#include "sim_link.h"
#include "start_line.h"
#ifdef TIKLO_WITH_SIM
#include "sim_unit.h"
#endif

#include <QtTest>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using LocalTime = CWaitClock::LocalTime;

const local_seconds kSecond = local_days{year{2027} / 3 / 7} + 6h + 30min;  // 07.03.2027 06:30:00

// What the fake unit's link adds to the line time of the computer's bytes:
// what a link that told nothing of itself is aimed at for a set (within a
// USB frame), so that the edge's arithmetic shows exactly.
constexpr nanoseconds kPlainLineAddition = kSetClockLineTime - kSetClockLength * kByteTime;

// A unit on a CFakeChannel. It takes a command when its line feed arrives
// (the bytes' line time plus `linkAddition` after the send) and answers a
// line time later: "GA\n" with its clock, which runs `offset` ahead of the
// computer's; "SA ...\n" with "1\n", after which its clock runs from that
// value; "SS ...\n" with "1\n".
class CFakeUnit {
public:
    CFakeUnit(CFakeClock& clock, CFakeChannel& channel, nanoseconds offset)
        : offset(offset), m_clock(clock), m_channel(channel)
    {
        channel.onSend = [this](const std::string& bytes) { OnSend(bytes); };
    }

    nanoseconds offset;
    nanoseconds linkAddition = kPlainLineAddition;
    // When set, the link carries the bytes as this kind does instead (and
    // linkAddition is not used).
    std::optional<CSimLink> link;
    nanoseconds replyDelay{0};  // from the line feed to the start of the reply
    std::optional<local_seconds> stoppedAt;  // a clock that does not run
    bool invalid = false;                    // readings are no valid date
    bool silent = false;                     // never answers
    std::string surplusOnSet;                // arrives after the set's reply, just before it is read
    // After this many readings the unit's clock jumps by `jump`.
    int jumpAfter = -1;
    nanoseconds jump{0};
    int jumpAgainAfter = -1;  // and jumps by it again after this many

    std::vector<LocalTime> readAt;  // the computer's time of each reading
    std::vector<LocalTime> setAt;   // the computer's time each set took effect

    local_seconds Reading(LocalTime at) const
    {
        return stoppedAt ? *stoppedAt : floor<seconds>(at + offset);
    }

    // Distance from the computer's time `at` to the nearest tick of the unit.
    nanoseconds FromTick(LocalTime at) const
    {
        const nanoseconds phase = (at + offset) - floor<seconds>(at + offset);
        return std::min(phase, 1s - phase);
    }

private:
    void OnSend(const std::string& bytes)
    {
        const auto arrival = Arrival(static_cast<int>(bytes.size()));
        const LocalTime at = m_clock.LocalAt(arrival);
        std::string reply;
        if (bytes == "GA\n") {
            readAt.push_back(at);
            if (static_cast<int>(readAt.size()) == jumpAfter + 1 ||
                static_cast<int>(readAt.size()) == jumpAgainAfter + 1)
                offset += jump;
            reply = invalid ? "xx.03.2027 06:30:00\n" : FormatTimestamp(ToDeviceTimestamp(Reading(at))) + "\n";
        } else if (bytes.starts_with("SA ")) {
            const DeviceTimestamp value = DecodeTimestamp(bytes.data() + 3);
            offset = *ToLocalSeconds(value) - at;
            setAt.push_back(at);
            reply = "1\n";
            m_channel.ArriveOnRead(surplusOnSet);
        } else if (bytes.starts_with("SS ")) {
            reply = "1\n";
        } else if (bytes == "R\n") {
            reply = "0\n";
        }
        if (silent || reply.empty())
            return;
        if (!link) {
            m_channel.ArriveAt(arrival - m_clock.start + replyDelay + static_cast<int>(reply.size()) * kByteTime,
                               reply);
            return;
        }
        // Each byte as the link hands it on, in pieces of what comes together.
        std::vector<nanoseconds> wire;
        for (std::size_t i = 0; i < reply.size(); ++i)
            wire.push_back(arrival - m_clock.start + replyDelay +
                           (link->Paced() ? static_cast<int>(i + 1) * kByteTime : nanoseconds::zero()));
        const std::vector<nanoseconds> delivered = link->Delivered(wire);
        for (std::size_t i = 0, from = 0; i < reply.size(); ++i) {
            if (i + 1 == reply.size() || delivered[i + 1] != delivered[i]) {
                m_channel.ArriveAt(delivered[i], reply.substr(from, i + 1 - from));
                from = i + 1;
            }
        }
    }

    // When the line feed of a command of `bytes` sent now reaches the unit.
    CFakeClock::Clock::time_point Arrival(int bytes) const
    {
        if (!link)
            return m_clock.now + bytes * kByteTime + linkAddition;
        const nanoseconds start = link->TxStart(m_clock.now - m_clock.start);
        return m_clock.start + start + (link->Paced() ? bytes * kByteTime : nanoseconds::zero());
    }

    CFakeClock& m_clock;
    CFakeChannel& m_channel;
};

// The fake channel timed into a link delay, as the programs time theirs.
struct CTracedFake {
    CTracedFake(CFakeChannel& inner, CFakeClock& clock) : channel(inner, delay, clock) {}
    CLinkDelay delay;
    CLinkTimingChannel channel;
};

DeviceTimestamp Identity(const DeviceTimestamp& edge) { return edge; }

// A link that has told nothing of itself: timed as the cable.
const CLinkDelay kCable;

qint64 Ns(nanoseconds d) { return d.count(); }

// A modelled link of `kind` (a CSimLink::Kind) with its timers at the phase
// that `round` of a sweep over twelve gives them.
CSimLink LinkAtPhase(int kind, nanoseconds latencyTimer, int round)
{
    CSimLink link{CSimLink::Kind(kind)};
    link.latencyTimer = latencyTimer;
    link.timerPhase = (latencyTimer * (round * 5 % 12)) / 12;
    link.framePhase = (CSimLink::kUsbFrame * (round * 7 % 12)) / 12;
    return link;
}

// A fake unit at the phase that `round` of a sweep over twelve gives the
// computer's clock and the unit's (`offset` plus round * 71 ms ahead), on
// the modelled link `kind` (none when below zero) with `latencyTimer`.
struct CFakeAtPhase {
    CFakeAtPhase(int round, nanoseconds offset, nanoseconds replyDelay, int kind, nanoseconds latencyTimer)
        : channel(clock), timed(channel, clock), unit(clock, channel, offset + round * 71ms)
    {
        clock.localAtStart = kSecond + round * 83ms;
        unit.replyDelay = replyDelay;
        if (kind >= 0)
            unit.link = LinkAtPhase(kind, latencyTimer, round);
    }
    CFakeClock clock;
    CFakeChannel channel;
    CTracedFake timed;
    CFakeUnit unit;
};

}  // namespace

Q_DECLARE_METATYPE(nanoseconds)
#ifdef TIKLO_WITH_SIM
Q_DECLARE_METATYPE(CSimUnit::LinkKind)
#endif

class TestClockSync : public QObject {
    Q_OBJECT

private slots:
    void calendar_data();
    void calendar();
    void sendOnEdge_data();
    void sendOnEdge();
    void computerClockSet_data();
    void computerClockSet();
    void valueAtEdge_data();
    void valueAtEdge();
    void startup_data();
    void startup();
    void measure_data();
    void measure();
    void checkAfterSet_data();
    void checkAfterSet();
    void linkModel_data();
    void linkModel();
    void everyLink_data();
    void everyLink();
    void measureFails_data();
    void measureFails();
    void measureSteppedSweep_data();
    void measureSteppedSweep();
    void linkDelay_data();
    void linkDelay();
    void trackerAcrossTheTick_data();
    void trackerAcrossTheTick();
    void computerClockStatus_data();
    void computerClockStatus();
    void computerClockStatusRefused_data();
    void computerClockStatusRefused();
    void computerClockOfThisMachine();
    void startLine_data();
    void startLine();
#ifdef TIKLO_WITH_SIM
    void startupAndMeasureOnPty_data();
    void startupAndMeasureOnPty();
    void measureStepOnPty_data();
    void measureStepOnPty();
#endif
};

void TestClockSync::calendar_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("valid");

    QTest::newRow("ordinary") << 7 << 3 << 2027 << 6 << 30 << 0 << true;
    QTest::newRow("leap day") << 29 << 2 << 2028 << 23 << 59 << 59 << true;
    QTest::newRow("year 100") << 1 << 1 << 100 << 0 << 0 << 0 << true;
    QTest::newRow("year 9999") << 31 << 12 << 9999 << 23 << 59 << 59 << true;
    QTest::newRow("31.02.") << 31 << 2 << 2027 << 0 << 0 << 0 << false;
    QTest::newRow("24:00") << 1 << 1 << 2027 << 24 << 0 << 0 << false;
    QTest::newRow("non-digit") << 792 << 3 << 2027 << 6 << 30 << 0 << false;
}

void TestClockSync::calendar()
{
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(bool, valid);

    const DeviceTimestamp ts{day, month, year, hour, minute, second};
    const std::optional<local_seconds> t = ToLocalSeconds(ts);
    QCOMPARE(t.has_value(), valid);
    if (valid) {
        QCOMPARE(FormatTimestamp(ToDeviceTimestamp(*t)), FormatTimestamp(ts));
#ifdef TIKLO_WITH_SIM
        // The simulated unit's own calendar agrees.
        QCOMPARE(FormatTimestamp(ToDeviceTimestamp(*t + 1s)), FormatTimestamp(AdvanceTimestamp(ts, 1)));
#endif
    }
}

// When the set-clock command goes out, for the computer's clock starting at
// `phase` past a whole second: its line feed must arrive on an edge, the
// first one that can still be met. A process that wakes too late lets that
// edge pass and takes the next with twice the tolerance: on a loaded machine
// the set degrades by a few milliseconds instead of failing.
void TestClockSync::sendOnEdge_data()
{
    QTest::addColumn<nanoseconds>("phase");
    QTest::addColumn<nanoseconds>("oversleep");
    QTest::addColumn<int>("oversleeps");
    QTest::addColumn<int>("edge");           // seconds after the start's whole second
    QTest::addColumn<nanoseconds>("lateBy");  // how late the line feed arrives
    QTest::addColumn<int>("missed");          // edges let pass by a late wake-up

    const nanoseconds line = kSetClockLineTime;
    QTest::newRow("on a whole second") << nanoseconds(0) << nanoseconds(0) << 0 << 1 << nanoseconds(0) << 0;
    QTest::newRow("mid-second") << nanoseconds(500ms) << nanoseconds(0) << 0 << 1 << nanoseconds(0) << 0;
    QTest::newRow("send moment now") << 1s - line << nanoseconds(0) << 0 << 1 << nanoseconds(0) << 0;
    QTest::newRow("1 ms late: sent at once") << 1s - line + 1ms << nanoseconds(0) << 0 << 1 << nanoseconds(1ms) << 0;
    QTest::newRow("late by the tolerance") << 1s - line + kEdgeLateTolerance << nanoseconds(0) << 0 << 1
                                           << nanoseconds(kEdgeLateTolerance) << 0;
    QTest::newRow("3 ms late: next second") << 1s - line + 3ms << nanoseconds(0) << 0 << 2 << nanoseconds(0) << 0;
    QTest::newRow("just before a whole second") << nanoseconds(999ms) << nanoseconds(0) << 0 << 2
                                                << nanoseconds(0) << 0;
    QTest::newRow("woke 1 ms late") << nanoseconds(500ms) << nanoseconds(1ms) << 1 << 1 << nanoseconds(1ms) << 0;
    QTest::newRow("woke 5 ms late: next second") << nanoseconds(500ms) << nanoseconds(5ms) << 1 << 2
                                                 << nanoseconds(0) << 1;
    QTest::newRow("always 5 ms late: third edge, 5 ms late") << nanoseconds(500ms) << nanoseconds(5ms) << 100 << 3
                                                             << nanoseconds(5ms) << 2;
    QTest::newRow("always 300 ms late: ninth edge") << nanoseconds(500ms) << nanoseconds(300ms) << 100 << 9
                                                     << nanoseconds(300ms) << 8;
}

void TestClockSync::sendOnEdge()
{
    QFETCH(nanoseconds, phase);
    QFETCH(nanoseconds, oversleep);
    QFETCH(int, oversleeps);
    QFETCH(int, edge);
    QFETCH(nanoseconds, lateBy);
    QFETCH(int, missed);

    CFakeClock clock;
    clock.localAtStart = kSecond + phase;
    clock.oversleep = oversleep;
    clock.oversleeps = oversleeps;
    CFakeChannel channel(clock);
    CFakeUnit unit(clock, channel, 0ns);

    EdgeSetReport report;
    QVERIFY(SetClockOnEdge(channel, Identity, clock, kCable, &report));
    const local_seconds edgeAt = kSecond + seconds(edge);
    QCOMPARE(channel.sent, FormatSetClock(ToDeviceTimestamp(edgeAt)));
    QCOMPARE(channel.sendTimes.size(), size_t(1));
    QCOMPARE(Ns(clock.LocalAt(channel.sendTimes[0]) + kSetClockLineTime - edgeAt), Ns(lateBy));
    // The unit's clock now runs behind the computer's by just that, as told.
    QCOMPARE(Ns(unit.offset), Ns(-lateBy));
    QCOMPARE(Ns(report.late), Ns(lateBy));
    QVERIFY(report.late <= report.tolerance);
    QCOMPARE(report.missedEdges, missed);
}

// The computer's clock is set while the send waits for its edge: the send
// goes out on an edge of the new time, without waiting out the step.
void TestClockSync::computerClockSet_data()
{
    QTest::addColumn<nanoseconds>("step");

    QTest::newRow("back an hour") << nanoseconds(-1h);
    QTest::newRow("forward an hour") << nanoseconds(1h);
    QTest::newRow("back 0.3 s") << nanoseconds(-300ms);
    QTest::newRow("forward 0.3 s") << nanoseconds(300ms);
}

void TestClockSync::computerClockSet()
{
    QFETCH(nanoseconds, step);

    CFakeClock clock;
    clock.localAtStart = kSecond + 500ms;
    clock.localStepAt = clock.start + 200ms;
    clock.localStep = step;
    CFakeChannel channel(clock);
    CFakeUnit unit(clock, channel, 0ns);

    QVERIFY(SetClockOnEdge(channel, Identity, clock, kCable));
    QVERIFY2(clock.Elapsed() < 2100ms, qPrintable(QString::number(Ns(clock.Elapsed()))));
    QCOMPARE(unit.setAt.size(), size_t(1));
    const local_seconds edge = round<seconds>(unit.setAt[0]);
    QCOMPARE(Ns(unit.setAt[0] - edge), qint64(0));
    QCOMPARE(channel.sent, FormatSetClock(ToDeviceTimestamp(edge)));
}

// The value written is what the caller gives for the edge, asked for at the
// send moment; a caller too slow for one edge is asked earlier for the next.
void TestClockSync::valueAtEdge_data()
{
    QTest::addColumn<nanoseconds>("rowOffset");  // an unedited row: the unit's clock as it ticks
    QTest::addColumn<bool>("edited");            // an edited row: a fixed value
    QTest::addColumn<nanoseconds>("firstCallTakes");
    QTest::addColumn<int>("edge");

    QTest::newRow("unedited row 10 s behind") << nanoseconds(-10s) << false << nanoseconds(0) << 1;
    QTest::newRow("unedited row in step") << nanoseconds(0) << false << nanoseconds(0) << 1;
    QTest::newRow("edited row") << nanoseconds(0) << true << nanoseconds(0) << 1;
    QTest::newRow("slow caller: next edge") << nanoseconds(-10s) << false << nanoseconds(30ms) << 2;
    QTest::newRow("slow caller, edited row") << nanoseconds(0) << true << nanoseconds(30ms) << 2;
}

void TestClockSync::valueAtEdge()
{
    QFETCH(nanoseconds, rowOffset);
    QFETCH(bool, edited);
    QFETCH(nanoseconds, firstCallTakes);
    QFETCH(int, edge);

    CFakeClock clock;
    clock.localAtStart = kSecond + 400ms;
    CFakeChannel channel(clock);
    CFakeUnit unit(clock, channel, 0ns);
    const DeviceTimestamp editedValue{24, 12, 2027, 18, 0, 0};

    struct Call {
        DeviceTimestamp edge;
        LocalTime at;
    };
    std::vector<Call> calls;
    const ClockValueAtEdge row = [&](const DeviceTimestamp& computerAtEdge) {
        calls.push_back({computerAtEdge, clock.LocalAt(clock.now)});
        if (calls.size() == 1)
            clock.now += firstCallTakes;
        return edited ? editedValue : ToDeviceTimestamp(*ToLocalSeconds(computerAtEdge) + floor<seconds>(rowOffset));
    };
    QVERIFY(SetClockOnEdge(channel, row, clock, kCable));

    const local_seconds edgeAt = kSecond + seconds(edge);
    QCOMPARE(int(calls.size()), firstCallTakes > 0ns ? 2 : 1);
    QCOMPARE(FormatTimestamp(calls.back().edge), FormatTimestamp(ToDeviceTimestamp(edgeAt)));
    // Asked at the send moment, or earlier by what the slow call took.
    QCOMPARE(Ns(calls.back().at - (edgeAt - kSetClockLineTime)), Ns(-firstCallTakes));
    QCOMPARE(Ns(clock.LocalAt(channel.sendTimes.at(0)) + kSetClockLineTime - edgeAt), qint64(0));
    const DeviceTimestamp written = edited ? editedValue : ToDeviceTimestamp(edgeAt + floor<seconds>(rowOffset));
    QCOMPARE(channel.sent, FormatSetClock(written));
    if (!edited)
        QCOMPARE(Ns(unit.offset), Ns(rowOffset));  // an unedited row leaves the unit's clock where it was
}

// The start-up step: get clock (the offset before), then set on the edge; its
// reply rule (first two bytes) differs from "Nastav"'s (exactly "1\n").
void TestClockSync::startup_data()
{
    QTest::addColumn<nanoseconds>("phase");
    QTest::addColumn<nanoseconds>("unitOffset");
    QTest::addColumn<bool>("invalid");
    QTest::addColumn<int>("offsetBefore");  // 99: none
    QTest::addColumn<QByteArray>("onRead");  // bytes that arrive on the set's reply read

    QTest::newRow("37 s ahead") << nanoseconds(300ms) << nanoseconds(37s) << false << 37 << QByteArray();
    QTest::newRow("5 s behind") << nanoseconds(300ms) << nanoseconds(-5s) << false << -5 << QByteArray();
    QTest::newRow("0.8 s ahead reads +1") << nanoseconds(300ms) << nanoseconds(800ms) << false << 1
                                          << QByteArray();
    QTest::newRow("0.2 s behind reads -1") << nanoseconds(100ms) << nanoseconds(-200ms) << false << -1
                                           << QByteArray();
    QTest::newRow("in step") << nanoseconds(900ms) << nanoseconds(0) << false << 0 << QByteArray();
    QTest::newRow("invalid reading: still set") << nanoseconds(300ms) << nanoseconds(0) << true << 99
                                                << QByteArray();
    QTest::newRow("surplus after the reply") << nanoseconds(300ms) << nanoseconds(37s) << false << 37
                                             << QByteArray("X");
}

void TestClockSync::startup()
{
    QFETCH(nanoseconds, phase);
    QFETCH(nanoseconds, unitOffset);
    QFETCH(bool, invalid);
    QFETCH(int, offsetBefore);
    QFETCH(QByteArray, onRead);

    for (const bool atStartup : {true, false}) {
        CFakeClock clock;
        clock.localAtStart = kSecond + phase;
        CFakeChannel channel(clock);
        CFakeUnit unit(clock, channel, unitOffset);
        unit.invalid = invalid;
        unit.surplusOnSet = onRead.toStdString();

        if (atStartup) {
            std::optional<ClockReading> before;
            QVERIFY(SyncClockAtStartup(channel, before, clock, kCable));
            QVERIFY(before);
            const std::optional<seconds> offset = WholeSecondOffset(before->value, before->takenAt);
            QCOMPARE(offset.has_value(), offsetBefore != 99);
            if (offset)
                QCOMPARE(offset->count(), offsetBefore);
        } else {
            // Surplus bytes after the reply's line end are dropped.
            QVERIFY(SetClockOnEdge(channel, Identity, clock, kCable));
        }
        const local_seconds edge = ceil<seconds>(unit.setAt.at(0) - 1ms);
        QCOMPARE(channel.sent, (atStartup ? "GA\n" : "") + FormatSetClock(ToDeviceTimestamp(edge)));
        QCOMPARE(Ns(unit.setAt.at(0) - edge), qint64(0));
        QCOMPARE(Ns(unit.offset), qint64(0));
    }
}

// What the link's exchanges tell of its timing: the set-clock command is sent
// ahead by its delay on the link (so its line feed arrives on the edge), with
// an uncertainty that holds the truth, and bounds drawn with the least
// transit must hold on every kind of link.
void TestClockSync::linkDelay_data()
{
    // Each exchange: command bytes, reply bytes, round trip in ms.
    QTest::addColumn<QList<QList<double>>>("exchanges");
    QTest::addColumn<double>("manual");         // --delay in ms; -1: none
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("setClockDelay");  // ms, within 0.01 ms
    QTest::addColumn<double>("uncertainty");    // ms, within 0.01 ms
    QTest::addColumn<double>("leastReply");     // least transit of a timestamp reply, ms
    QTest::addColumn<bool>("heldBack");         // told as an adapter's latency timer

    const double line = Ns(kByteTime) / 1e6;  // 0.52 ms
    const double least = CLinkDelay::kLineRateLeast;
    const double frame = Ns(kTxLatencyMost) / 1e6;
    const double floor = Ns(CLinkDelay::kDelayFloor) / 1e6;
    // A line that told nothing of its bytes' way out: the line time, and up
    // to an adapter's USB frame more.
    const double lineAim = (23 * line * least + 23 * line + frame) / 2;
    const double lineHalf = (23 * line + frame - 23 * line * least) / 2;
    QTest::newRow("nothing seen: a line") << QList<QList<double>>{} << -1.0 << "unknown" << lineAim << lineHalf
                                          << 20 * line * least << false;
    QTest::newRow("paced") << QList<QList<double>>{{2, 2, 4 * line + 0.1}, {3, 20, 23 * line + 0.1}} << -1.0 << "line"
                           << lineAim << lineHalf << 20 * line * least << false;
    QTest::newRow("paced, one late reply")
        << QList<QList<double>>{{2, 2, 4 * line + 0.1}, {3, 20, 23 * line + 40}, {3, 20, 23 * line + 0.1}} << -1.0
        << "line" << lineAim << lineHalf << 20 * line * least << false;
    // Replies held back by an adapter's latency timer tell nothing of the
    // way out: the line time and a USB frame, whatever the round trips.
    QTest::newRow("adapter, replies held back")
        << QList<QList<double>>{{3, 20, 23 * line + 9}, {2, 2, 4 * line + 14}, {3, 20, 23 * line + 3.2},
                                {5, 20, 25 * line + 11}}
        << -1.0 << "line" << lineAim << lineHalf << 20 * line * least << true;
    // A UART's receive FIFO waits four byte times for the last bytes: no
    // latency timer.
    QTest::newRow("UART, FIFO") << QList<QList<double>>{{3, 20, 25 * line}, {2, 2, 8 * line}, {5, 20, 29 * line},
                                                       {3, 20, 27 * line}}
                                << -1.0 << "line" << lineAim << lineHalf << 20 * line * least << false;
    QTest::newRow("pseudo-terminal") << QList<QList<double>>{{2, 2, 0.12}, {3, 20, 0.15}} << -1.0 << "direct" << 0.075
                                     << floor << 0.0 << false;
    // A round trip of a frame or more: up to a USB frame, no more.
    QTest::newRow("direct, one late reply") << QList<QList<double>>{{3, 20, 9.0}, {3, 20, 0.15}} << -1.0 << "direct"
                                            << frame / 2 << frame / 2 << 0.0 << false;
    QTest::newRow("direct USB, 1-ms frames") << QList<QList<double>>{{2, 2, 1.9}, {3, 20, 0.2}} << -1.0 << "direct"
                                             << frame / 2 << frame / 2 << 0.0 << false;
    QTest::newRow("stated by hand") << QList<QList<double>>{{3, 20, 0.15}} << 30.0 << "stated" << 30.0 << floor << 0.0 << false;
}

void TestClockSync::linkDelay()
{
    QFETCH(QList<QList<double>>, exchanges);
    QFETCH(double, manual);
    QFETCH(QString, kind);
    QFETCH(double, setClockDelay);
    QFETCH(double, uncertainty);
    QFETCH(double, leastReply);
    QFETCH(bool, heldBack);

    CLinkDelay delay;
    for (const QList<double>& e : exchanges)
        delay.AddExchange(int(e[0]), int(e[1]), nanoseconds(std::llround(e[2] * 1e6)));
    if (manual >= 0)
        delay.SetManualDelay(nanoseconds(std::llround(manual * 1e6)));
    const auto ms = [](nanoseconds d) { return Ns(d) / 1e6; };
    QCOMPARE(QString::fromLatin1(LinkKindName(delay.Kind())), kind);
    QVERIFY2(std::abs(ms(delay.CommandDelay(kSetClockLength)) - setClockDelay) <= 0.01,
             qPrintable(QString::number(ms(delay.CommandDelay(kSetClockLength)))));
    const DelayWindow aimed = delay.AimWindow(kSetClockLength);
    QVERIFY2(std::abs(ms(aimed.HalfWidth()) - uncertainty) <= 0.01, qPrintable(QString::number(ms(aimed.HalfWidth()))));
    QCOMPARE(aimed.Aim(), delay.CommandDelay(kSetClockLength));
    QVERIFY2(std::abs(ms(delay.LeastTransit(kTimestampReplyLength)) - leastReply) <= 0.01,
             qPrintable(QString::number(ms(delay.LeastTransit(kTimestampReplyLength)))));
    QCOMPARE(delay.HeldBack(), heldBack);
}

// After a set on the edge the unit's offset is known: readings taken across
// the unit's tick, whose whole second alone fits two offsets, keep it; a real
// step of the unit's clock is still found.
void TestClockSync::trackerAcrossTheTick_data()
{
    QTest::addColumn<nanoseconds>("trueOffset");  // unit minus computer at the reading
    QTest::addColumn<nanoseconds>("readAt");      // the unit's reading, after the computer's second
    QTest::addColumn<nanoseconds>("roundTrip");   // the reading's bounds: readAt -+ half of this
    QTest::addColumn<nanoseconds>("misjudged");   // the best estimate of readAt is off by this
    QTest::addColumn<int>("whole");               // the clock row's whole seconds after it
    QTest::addColumn<bool>("agreed");

    // The reading alone, taken at its estimate, would give -1 and +1 here.
    QTest::newRow("just before the tick") << nanoseconds(0) << nanoseconds(999'500us) << nanoseconds(2ms)
                                          << nanoseconds(1ms) << 0 << true;
    QTest::newRow("just after the tick") << nanoseconds(0) << nanoseconds(1'000'500us) << nanoseconds(2ms)
                                         << nanoseconds(-1ms) << 0 << true;
    QTest::newRow("1 ms behind, on the tick") << nanoseconds(-1ms) << nanoseconds(1'000'800us) << nanoseconds(12ms)
                                              << nanoseconds(-5ms) << 0 << true;
    QTest::newRow("mid-second") << nanoseconds(0) << nanoseconds(500ms) << nanoseconds(12ms) << nanoseconds(0) << 0
                                << true;
    QTest::newRow("stepped 3 s ahead") << nanoseconds(3s) << nanoseconds(500ms) << nanoseconds(12ms)
                                       << nanoseconds(0) << 3 << false;
    QTest::newRow("stepped 0.6 s ahead") << nanoseconds(600ms) << nanoseconds(500ms) << nanoseconds(12ms)
                                         << nanoseconds(0) << 1 << false;
    QTest::newRow("stepped 2 s behind") << nanoseconds(-2s) << nanoseconds(999ms) << nanoseconds(2ms)
                                        << nanoseconds(0) << -2 << false;
}

void TestClockSync::trackerAcrossTheTick()
{
    QFETCH(nanoseconds, trueOffset);
    QFETCH(nanoseconds, readAt);
    QFETCH(nanoseconds, roundTrip);
    QFETCH(nanoseconds, misjudged);
    QFETCH(int, whole);
    QFETCH(bool, agreed);

    // Set on the edge of 06:30:00 and 0.4 ms late, so 0.4 ms behind (+-0.5).
    CUnitClockTracker tracker;
    EdgeSetReport set;
    set.late = 400us;
    set.error = 900us;
    tracker.Set(kSecond, kSecond, set);
    QCOMPARE(tracker.WholeSeconds(), std::optional<seconds>(0s));

    const LocalTime at = kSecond + 10s + readAt;
    ClockReading r;
    r.value = ToDeviceTimestamp(floor<seconds>(at + trueOffset));
    r.earliest = at - roundTrip / 2;
    r.latest = at + roundTrip / 2;
    r.takenAt = at + misjudged;
    QCOMPARE(tracker.Read(r), agreed);
    QCOMPARE(tracker.WholeSeconds(), std::optional<seconds>(seconds(whole)));
    // What is known still holds the truth.
    QVERIFY(tracker.Low() <= trueOffset - seconds(whole) && trueOffset - seconds(whole) <= tracker.High());
}

#ifdef TIKLO_WITH_SIM
namespace {
// The simulated unit on `kind` with its clock `offset` ahead, opened
// through the serial link and timed by its exchanges as the window and
// tiklo-cli time it.
struct PtyUnit {
    PtyUnit(CSimUnit::LinkKind kind, nanoseconds offset) : unit(Options(kind, offset)) {}
    static CSimUnit::Options Options(CSimUnit::LinkKind kind, nanoseconds offset)
    {
        CSimUnit::Options options;
        options.clockOffset = offset;
        return CSimUnit::OnLink(kind, options);
    }
    // The unit answers a probe through the link.
    bool Ready() { return unit.Start() && link.Open(unit.DevicePath(), kBaudRate) && ProbeUnit(timed); }

    CSimUnit unit;
    CSerialLink link;
    CLinkDelay delay;
    CLinkTimingChannel timed{link, delay, CWaitClock::Monotonic()};
};
}  // namespace

// End to end through the serial link against the simulated unit on each kind
// of link, with its clock 37.437 s ahead, the link timed by its exchanges as
// the window and tiklo-cli time it: the measurement finds the offset within
// the uncertainty it gives, and the start-up step sets the clock to within
// 10 ms (or the error bound it tells, when a loaded machine made it late).
void TestClockSync::startupAndMeasureOnPty_data()
{
    QTest::addColumn<CSimUnit::LinkKind>("kind");
    for (const CSimUnit::LinkKind kind : CSimUnit::LinkKinds())
        QTest::newRow(CSimUnit::LinkKindName(kind)) << kind;
}

void TestClockSync::startupAndMeasureOnPty()
{
    QFETCH(CSimUnit::LinkKind, kind);
    PtyUnit pty(kind, 37437ms);
    QVERIFY(pty.Ready());
    CSimUnit& unit = pty.unit;
    CLinkDelay& delay = pty.delay;
    CLinkTimingChannel& timed = pty.timed;

    const ClockOffsetMeasurement m = MeasureClockOffset(timed, CWaitClock::Monotonic(), delay);
    QCOMPARE(m.status, ClockOffsetMeasurement::Status::Measured);
    const auto error = m.offset - duration_cast<microseconds>(unit.ClockOffset());
    QVERIFY2(abs(error) <= m.uncertainty + 1ms,
             qPrintable(QStringLiteral("error %1 us +- %2 us").arg(error.count()).arg(m.uncertainty.count())));

    // A loaded machine may be late where nobody can tell (between the
    // wake-up and the write): the set is tried up to three times until one is
    // close, which a fault of the timing never is.
    QStringList seen;
    std::optional<ClockReading> before;
    bool close = false;
    for (int attempt = 0; attempt < 3 && !close; ++attempt) {
        EdgeSetReport set;
        QVERIFY(SyncClockAtStartup(timed, before, CWaitClock::Monotonic(), delay, &set));
        const nanoseconds after = unit.ClockOffset();
        seen << QStringLiteral("%1 us (bound %2 us)").arg(after.count() / 1000).arg(set.error.count() / 1000);
        close = abs(after) <= std::max<nanoseconds>(10ms, set.error + 2ms);
        if (attempt == 0) {
            QVERIFY(before);
            const std::optional<seconds> offsetBefore = WholeSecondOffset(before->value, before->takenAt);
            QVERIFY(offsetBefore == 37s || offsetBefore == 38s);
        }
    }
    QVERIFY2(close, qPrintable(QStringLiteral("offsets after the sets: ") + seen.join(QStringLiteral(", "))));
}

// The simulated unit's clock set by a second while it is measured through
// the serial link: the result is the clock before the step or after it, or
// the step is told; never an offset between the two.
void TestClockSync::measureStepOnPty_data()
{
    QTest::addColumn<int>("after");  // readings the unit had before the step
    QTest::addColumn<nanoseconds>("step");
    QTest::newRow("back 1 s after 2 readings") << 2 << nanoseconds(-1s);
    QTest::newRow("back 1 s after 5 readings") << 5 << nanoseconds(-1s);
    QTest::newRow("back 1 s after 8 readings") << 8 << nanoseconds(-1s);
    QTest::newRow("forward 1 s after 4 readings") << 4 << nanoseconds(1s);
}

void TestClockSync::measureStepOnPty()
{
    QFETCH(int, after);
    QFETCH(nanoseconds, step);
    PtyUnit pty(CSimUnit::LinkKind::Paced, 437ms);
    QVERIFY(pty.Ready());
    CSimUnit& unit = pty.unit;
    CLinkDelay& delay = pty.delay;
    CLinkTimingChannel& timed = pty.timed;
    unit.ClearWireLog();
    const auto readings = [&unit] {
        int n = 0;
        for (const CSimWireEvent& e : unit.WireLog())
            n += e.dir == CSimWireEvent::Dir::Received && e.bytes.starts_with("GA") ? 1 : 0;
        return n;
    };

    const nanoseconds before = unit.ClockOffset();
    ClockOffsetMeasurement m;
    std::atomic<bool> done = false;
    std::thread measuring([&] {
        m = MeasureClockOffset(timed, CWaitClock::Monotonic(), delay);
        done = true;
    });
    while (!done && readings() < after)
        QTest::qWait(2);
    unit.ShiftClock(step);
    const nanoseconds stepped = unit.ClockOffset();
    measuring.join();

    using S = ClockOffsetMeasurement::Status;
    const QString what = QStringLiteral("status %1, %2 us +- %3 us in %4 readings; the unit %5 us, then %6 us")
                             .arg(int(m.status))
                             .arg(m.offset.count())
                             .arg(m.uncertainty.count())
                             .arg(m.exchanges)
                             .arg(duration_cast<microseconds>(before).count())
                             .arg(duration_cast<microseconds>(stepped).count());
    QVERIFY2(m.exchanges > after, qPrintable(what));  // the step came during the measurement
    QVERIFY2(m.status == S::Measured || m.status == S::Stepped || m.status == S::NoTick, qPrintable(what));
    if (m.status == S::Measured) {
        const auto holds = [&m](nanoseconds truth) {
            return abs(m.offset - duration_cast<microseconds>(truth)) <= m.uncertainty + 1ms;
        };
        QVERIFY2(holds(stepped) || holds(before), qPrintable(what));
    }
}
#endif

// The measurement against a unit whose tick is known: the result must hold
// the true offset within its uncertainty, which must be a few milliseconds
// unless the unit answers late, with a bounded number of readings.
void TestClockSync::measure_data()
{
    QTest::addColumn<nanoseconds>("phase");
    QTest::addColumn<nanoseconds>("unitOffset");
    QTest::addColumn<nanoseconds>("linkExtra");   // the real link adds this to kLinkAddition
    QTest::addColumn<nanoseconds>("replyDelay");  // the unit starts its reply this late
    // The first reading came right after the unit's tick, so that the low
    // end is its alone: a clock set back a second just after it could lie
    // just below it, so the bracket is checked right at that end's tick, a
    // turn of the tick that the bisection gives up.
    QTest::addColumn<nanoseconds>("wider");

    const nanoseconds none{0};
    QTest::newRow("+437 ms") << none << nanoseconds(437ms) << none << none << none;
    QTest::newRow("-1250 ms") << nanoseconds(700ms) << nanoseconds(-1250ms) << none << none << none;
    QTest::newRow("+3 ms, tick just ahead") << nanoseconds(995ms) << nanoseconds(3ms) << none << none
                                            << nanoseconds(1ms);
    QTest::newRow("in step") << nanoseconds(500ms) << none << none << none << none;
    QTest::newRow("-999.9 ms") << nanoseconds(250ms) << nanoseconds(-999900us) << none << none << none;
    QTest::newRow("+37.25 s") << nanoseconds(250ms) << nanoseconds(37250ms) << none << none << none;
    QTest::newRow("150 years ahead") << nanoseconds(100ms) << nanoseconds(hours(24 * 365 * 150) + 123ms) << none
                                     << none << none;
    QTest::newRow("slower link, +1 ms") << none << nanoseconds(437ms) << nanoseconds(1ms) << none << none;
    QTest::newRow("unit answers 4 ms late") << none << nanoseconds(437ms) << none << nanoseconds(4ms) << none;
}

void TestClockSync::measure()
{
    QFETCH(nanoseconds, phase);
    QFETCH(nanoseconds, unitOffset);
    QFETCH(nanoseconds, linkExtra);
    QFETCH(nanoseconds, replyDelay);
    QFETCH(nanoseconds, wider);

    CFakeClock clock;
    clock.localAtStart = kSecond + phase;
    CFakeChannel channel(clock);
    CFakeUnit unit(clock, channel, unitOffset);
    unit.linkAddition += linkExtra;
    unit.replyDelay = replyDelay;

    const ClockOffsetMeasurement m = MeasureClockOffset(channel, clock, kCable);
    QCOMPARE(m.status, ClockOffsetMeasurement::Status::Measured);
    const auto error = duration_cast<microseconds>(m.offset - unitOffset);
    const QString what = QStringLiteral("error %1 us, uncertainty %2 us, %3 readings in %4 ms")
                             .arg(error.count())
                             .arg(m.uncertainty.count())
                             .arg(m.exchanges)
                             .arg(duration_cast<milliseconds>(m.took).count());
    QVERIFY2(abs(error) <= m.uncertainty, qPrintable(what));
    // On the cable a reading takes 12 ms, so that the last passes can make
    // one reading a second: a few milliseconds within the budget.
    QVERIFY2(m.uncertainty < 4ms + linkExtra + replyDelay + wider, qPrintable(what));
    QVERIFY2(m.took <= kMeasureBudget + 50ms, qPrintable(what));
    QCOMPARE(m.took, clock.Elapsed());
    QCOMPARE(m.exchanges, int(unit.readAt.size()));

    // Never a flood: a bounded number of readings, none back to back with
    // the one before, and those after the first pass near the unit's tick.
    QVERIFY2(m.exchanges <= kMeasureReads, qPrintable(what));
    for (std::size_t i = 1; i < unit.readAt.size(); ++i)
        QVERIFY2(unit.readAt[i] - unit.readAt[i - 1] > 13ms, qPrintable(what));
    std::size_t firstTick = 1;
    while (firstTick < unit.readAt.size() &&
           unit.Reading(unit.readAt[firstTick]) == unit.Reading(unit.readAt[firstTick - 1]))
        ++firstTick;
    QVERIFY2(firstTick + 1 < unit.readAt.size(), qPrintable(what));
    for (std::size_t i = firstTick + 1; i < unit.readAt.size(); ++i)
        QVERIFY2(unit.FromTick(unit.readAt[i]) < 200ms, qPrintable(what));
}

// A set on the edge read back. One that went as it told is confirmed by two
// readings at the unit's next tick. A write the computer held back widens the
// set's own bound, which then still holds. A stated link delay that is wrong
// sets the unit off its bound: measured in full and found off. A clock that
// does not run after the set gives no measurement.
void TestClockSync::checkAfterSet_data()
{
    QTest::addColumn<nanoseconds>("phase");
    QTest::addColumn<nanoseconds>("statedWrongBy");  // 0: nothing stated, the link is timed as the cable
    QTest::addColumn<nanoseconds>("sendTakes");
    QTest::addColumn<bool>("stops");
    QTest::addColumn<bool>("agrees");
    QTest::addColumn<int>("readings");  // exactly; 0: at most 3 + kMeasureReads

    const nanoseconds none{0};
    QTest::newRow("as set") << nanoseconds(300ms) << none << none << false << true << 2;
    QTest::newRow("as set, just before an edge") << nanoseconds(985ms) << none << none << false << true << 2;
    QTest::newRow("write held back 20 ms") << nanoseconds(300ms) << none << nanoseconds(20ms) << false << true << 0;
    QTest::newRow("stated delay 20 ms long") << nanoseconds(300ms) << nanoseconds(20ms) << none << false << false << 0;
    QTest::newRow("stated delay 20 ms short") << nanoseconds(600ms) << nanoseconds(-20ms) << none << false << false
                                             << 0;
    QTest::newRow("clock stops") << nanoseconds(300ms) << none << none << true << true << 0;
}

void TestClockSync::checkAfterSet()
{
    QFETCH(nanoseconds, phase);
    QFETCH(nanoseconds, statedWrongBy);
    QFETCH(nanoseconds, sendTakes);
    QFETCH(bool, stops);
    QFETCH(bool, agrees);
    QFETCH(int, readings);

    CFakeClock clock;
    clock.localAtStart = kSecond + phase;
    CFakeChannel channel(clock);
    CFakeUnit unit(clock, channel, 37437ms);
    channel.sendTakes = sendTakes;
    CLinkDelay link;
    if (statedWrongBy != 0ns)
        link.SetManualDelay(kSetClockLineTime + statedWrongBy);

    std::optional<ClockReading> before;
    EdgeSetReport set;
    QVERIFY(SyncClockAtStartup(channel, before, clock, link, &set));
    QCOMPARE(set.writeTook, sendTakes);
    if (stops)
        unit.stoppedAt = kSecond;
    const nanoseconds truth = unit.offset;  // the unit less the computer, after the set
    const QString told = QStringLiteral("truth %1 us, bound -%2..+%3 us")
                             .arg(truth.count() / 1000)
                             .arg(set.error.count() / 1000)
                             .arg(set.ahead.count() / 1000);
    QCOMPARE(truth >= -set.error && truth <= set.ahead, agrees || stops);
    const std::size_t readsBefore = unit.readAt.size();

    const ClockSetCheck check = CheckClockSet(channel, clock, link, set);
    const int reads = static_cast<int>(unit.readAt.size() - readsBefore);
    const QString what = told + QStringLiteral(", found %1 us +- %2 us in %3 readings")
                                    .arg(check.deviation.count())
                                    .arg(check.after.uncertainty.count())
                                    .arg(reads);
    QCOMPARE(check.after.exchanges, reads);
    if (readings > 0)
        QVERIFY2(reads == readings, qPrintable(what));
    else
        QVERIFY2(reads <= 3 + kMeasureReads, qPrintable(what));
    if (stops) {
        QCOMPARE(check.after.status, ClockOffsetMeasurement::Status::NoTick);
        return;
    }
    QCOMPARE(check.after.status, ClockOffsetMeasurement::Status::Measured);
    QVERIFY2(abs(check.deviation - duration_cast<microseconds>(truth)) <= check.after.uncertainty + 1us,
             qPrintable(what));
    QCOMPARE(check.after.offset, check.deviation);  // the set aimed at the computer's clock
    QVERIFY2(check.agrees == agrees, qPrintable(what));
    // A set that holds is confirmed at the unit's next tick, on the cable
    // the second reading a tick later.
    if (readings == 2)
        QVERIFY2(check.after.took < 2100ms, qPrintable(what));
}

// How the modelled links hand a reply's 20 bytes on, each byte reaching the
// link's far end a byte time after the one before on a UART (the first at
// 0), all at 0 without one: the moments at which the computer can read
// them, as (from byte, at ms).
void TestClockSync::linkModel_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("timerMs");
    QTest::addColumn<double>("phaseMs");
    QTest::addColumn<QList<QList<double>>>("pieces");

    using K = CSimLink::Kind;
    const double b = Ns(kByteTime) / 1e6;
    QTest::newRow("pty: at once") << int(K::Pty) << 0.0 << 0.0 << QList<QList<double>>{{0, 0}};
    // At 8 and 16 bytes, and the last four after a pause of four byte times.
    QTest::newRow("UART FIFO") << int(K::Line) << 0.0 << 0.0
                               << QList<QList<double>>{{0, 7 * b}, {8, 15 * b}, {16, 23 * b}};
    // A tick during the reply hands over what came by then.
    QTest::newRow("adapter, 16-ms timer at 3 ms") << int(K::Adapter) << 16.0 << 3.0
                                                  << QList<QList<double>>{{0, 3.0}, {6, 19.0}};
    QTest::newRow("adapter, 16-ms timer at 12 ms") << int(K::Adapter) << 16.0 << 12.0
                                                   << QList<QList<double>>{{0, 12.0}};
    QTest::newRow("adapter, 4-ms timer at 1 ms") << int(K::Adapter) << 4.0 << 1.0
                                                 << QList<QList<double>>{{0, 1.0}, {2, 5.0}, {10, 9.0}, {18, 13.0}};
    // Without a UART the reply comes whole, at the next USB frame.
    QTest::newRow("own USB, frames at 0.5 ms") << int(K::OwnUsb) << 0.0 << 0.0 << QList<QList<double>>{{0, 0.5}};
}

void TestClockSync::linkModel()
{
    QFETCH(int, kind);
    QFETCH(double, timerMs);
    QFETCH(double, phaseMs);
    QFETCH(QList<QList<double>>, pieces);

    const auto ns = [](double ms) { return nanoseconds(std::llround(ms * 1e6)); };
    CSimLink link{CSimLink::Kind(kind)};
    if (timerMs > 0)
        link.latencyTimer = ns(timerMs);
    link.timerPhase = ns(phaseMs);
    link.framePhase = ns(0.5);
    std::vector<nanoseconds> arrived;
    for (int i = 0; i < 20; ++i)
        arrived.push_back(link.Paced() ? i * kByteTime : nanoseconds::zero());
    const std::vector<nanoseconds> at = link.Delivered(arrived);
    // Each piece starts where the time changes.
    QList<QList<double>> got;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (i == 0 || at[i] != at[i - 1])
            got.append({double(i), Ns(at[i]) / 1e6});
    }
    QCOMPARE(got.size(), pieces.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i][0], pieces[i][0]);
        QVERIFY2(std::abs(got[i][1] - pieces[i][1]) < 1e-6, qPrintable(QString::number(got[i][1])));
    }
}

// The links users have, each at several phases of its timers and of the
// second: a set lands within 2 ms, inside a bound of at most 3 ms that
// holds, the reading back confirms it at the next tick, and a measurement
// that starts from the set's bound finds the unit within its uncertainty.
void TestClockSync::everyLink_data()
{
    QTest::addColumn<int>("kind");  // CSimLink::Kind
    QTest::addColumn<nanoseconds>("latencyTimer");
    QTest::addColumn<nanoseconds>("replyDelay");  // the unit's own answer time
    QTest::addColumn<QString>("linkKind");        // as the link model tells it

    using K = CSimLink::Kind;
    QTest::newRow("UART") << int(K::Line) << nanoseconds(16ms) << nanoseconds(0) << "line";
    QTest::newRow("UART, unit answers in 2 ms") << int(K::Line) << nanoseconds(16ms) << nanoseconds(2ms) << "line";
    QTest::newRow("adapter, 16-ms timer") << int(K::Adapter) << nanoseconds(16ms) << nanoseconds(0) << "line";
    QTest::newRow("adapter, 4-ms timer") << int(K::Adapter) << nanoseconds(4ms) << nanoseconds(0) << "line";
    QTest::newRow("adapter, 1-ms timer") << int(K::Adapter) << nanoseconds(1ms) << nanoseconds(0) << "line";
    QTest::newRow("adapter, 16 ms, unit answers in 1 ms") << int(K::Adapter) << nanoseconds(16ms) << nanoseconds(1ms)
                                                          << "line";
    QTest::newRow("own USB") << int(K::OwnUsb) << nanoseconds(16ms) << nanoseconds(0) << "direct";
    QTest::newRow("pseudo-terminal") << int(K::Pty) << nanoseconds(16ms) << nanoseconds(0) << "direct";
}

void TestClockSync::everyLink()
{
    QFETCH(int, kind);
    QFETCH(nanoseconds, latencyTimer);
    QFETCH(nanoseconds, replyDelay);
    QFETCH(QString, linkKind);
    using K = CSimLink::Kind;

    for (int round = 0; round < 12; ++round) {
        CFakeAtPhase at(round, 2437ms, replyDelay, kind, latencyTimer);
        CFakeClock& clock = at.clock;
        CTracedFake& timed = at.timed;
        CFakeUnit& unit = at.unit;

        QVERIFY(ProbeUnit(timed.channel, clock));
        std::optional<ClockReading> before;
        EdgeSetReport set;
        QVERIFY(SyncClockAtStartup(timed.channel, before, clock, timed.delay, &set));
        const nanoseconds truth = unit.offset;
        const QString what = QStringLiteral("round %1: truth %2 us, bound -%3..+%4 us")
                                 .arg(round)
                                 .arg(truth.count() / 1000)
                                 .arg(set.error.count() / 1000)
                                 .arg(set.ahead.count() / 1000);
        QCOMPARE(QString::fromLatin1(LinkKindName(set.link)), linkKind);
        QVERIFY2(truth >= -set.error && truth <= set.ahead, qPrintable(what));
        QVERIFY2(abs(truth) <= 2ms && set.error <= 3ms, qPrintable(what));

        const auto checkFrom = clock.now;
        const ClockSetCheck check = CheckClockSet(timed.channel, clock, timed.delay, set);
        const QString checked = what + QStringLiteral(", read back %1 us +- %2 us in %3 readings (status %4)")
                                           .arg(check.deviation.count())
                                           .arg(check.after.uncertainty.count())
                                           .arg(check.after.exchanges)
                                           .arg(int(check.after.status));
        QVERIFY2(check.after.status == ClockOffsetMeasurement::Status::Measured && check.agrees, qPrintable(checked));
        QVERIFY2(abs(check.deviation - duration_cast<microseconds>(truth)) <= check.after.uncertainty + 1us,
                 qPrintable(what));
        QVERIFY2(clock.now - checkFrom <= 1200ms, qPrintable(checked + QStringLiteral(" took %1 ms").arg(duration_cast<milliseconds>(clock.now - checkFrom).count())));

        const OffsetPrior prior{0us, ceil<microseconds>(std::max(set.error, set.ahead)) + 1ms};
        const ClockOffsetMeasurement m = MeasureClockOffset(timed.channel, clock, timed.delay, prior);
        const QString measured = what + QStringLiteral(", measured %1 us +- %2 us in %3 ms")
                                            .arg(m.offset.count())
                                            .arg(m.uncertainty.count())
                                            .arg(duration_cast<milliseconds>(m.took).count());
        QCOMPARE(m.status, ClockOffsetMeasurement::Status::Measured);
        QVERIFY2(abs(m.offset - duration_cast<microseconds>(truth)) <= m.uncertainty, qPrintable(measured));
        // As closely as a reading's span allows: the unit's own answer time
        // is not known, and is learnt through replies an adapter held back
        // for up to its timer.
        QVERIFY2(m.uncertainty <= 3ms + replyDelay + (kind == int(K::Adapter) ? latencyTimer / 2 : 0ms),
                 qPrintable(measured));
        QVERIFY2(m.took <= kMeasureBudget + 50ms, qPrintable(measured));
    }
}

void TestClockSync::measureFails_data()
{
    QTest::addColumn<int>("kind");  // 0 stopped clock, 1 silent, 2 invalid, 3 set meanwhile, 4-6 steps
    QTest::addColumn<int>("status");
    QTest::addColumn<nanoseconds>("took");

    using S = ClockOffsetMeasurement::Status;
    QTest::newRow("stopped clock") << 0 << int(S::NoTick) << nanoseconds(0);
    QTest::newRow("no reply") << 1 << int(S::ExchangeFailed) << nanoseconds(kReplyLimit);
    QTest::newRow("invalid reading") << 2 << int(S::NoTick) << nanoseconds(0);
    QTest::newRow("clock set meanwhile: new offset") << 3 << int(S::Measured) << nanoseconds(0);
    // A step mid-measurement that no steadily running clock makes (more
    // than a second back, a second or more forward), or two: measured afresh
    // from the step on, or no offset (status -1: either); never a tight
    // offset between the two clocks.
    QTest::newRow("clock steps back 2.5 s") << 4 << -1 << nanoseconds(0);
    QTest::newRow("clock steps forward 1 s") << 5 << -1 << nanoseconds(0);
    QTest::newRow("clock steps back twice") << 6 << -1 << nanoseconds(0);
}

void TestClockSync::measureFails()
{
    using S = ClockOffsetMeasurement::Status;
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(nanoseconds, took);

    CFakeClock clock;
    clock.localAtStart = kSecond + 200ms;
    CFakeChannel channel(clock);
    CFakeUnit unit(clock, channel, 437ms);
    unit.stoppedAt = kind == 0 ? std::optional(kSecond) : std::nullopt;
    unit.silent = kind == 1;
    unit.invalid = kind == 2;
    if (kind == 3) {
        unit.jumpAfter = 2;  // early enough to be measured afresh
        unit.jump = 2s + 100ms;
    }
    if (kind >= 4) {
        unit.jumpAfter = 3;
        unit.jump = kind == 5 ? nanoseconds(1s) : nanoseconds(-2500ms);
        unit.jumpAgainAfter = kind == 6 ? 16 : -1;
    }

    const ClockOffsetMeasurement m = MeasureClockOffset(channel, clock, kCable);
    if (status >= 0)
        QCOMPARE(int(m.status), status);
    else
        QVERIFY2(m.status == S::Measured || m.status == S::Stepped, qPrintable(QString::number(int(m.status))));
    QVERIFY(m.exchanges <= kMeasureReads);
    QVERIFY(m.took <= kMeasureBudget + 50ms);
    if (kind >= 3)
        QVERIFY(static_cast<int>(unit.readAt.size()) > unit.jumpAfter + 1);  // the clock did jump
    if (took > 0ns) {
        QVERIFY2(m.took >= took && m.took <= took + 20ms, qPrintable(QString::number(Ns(m.took))));
    }
    if (m.status == S::Measured && kind >= 3) {
        QVERIFY2(abs(m.offset - duration_cast<microseconds>(unit.offset)) <= m.uncertainty,
                 qPrintable(QStringLiteral("%1 us +- %2 us, the unit %3 us")
                                .arg(m.offset.count())
                                .arg(m.uncertainty.count())
                                .arg(duration_cast<microseconds>(unit.offset).count())));
    }
}

// The unit's clock stepped by a whole second mid-measurement, on every kind
// of link, after each of its readings and at many phases of the unit's tick:
// one second back leaves readings that a steady clock with another offset
// could also give, and one forward likewise. The measurement tells the step,
// or gives no offset (a clock set back just before the tick can keep the
// tick from the readings until they run out), or measures the clock as it
// ran at its last reading; never an offset between the two clocks.
void TestClockSync::measureSteppedSweep_data()
{
    QTest::addColumn<int>("kind");  // CSimLink::Kind; -1: the plain cable
    QTest::addColumn<nanoseconds>("latencyTimer");
    QTest::addColumn<nanoseconds>("replyDelay");
    QTest::addColumn<nanoseconds>("jump");

    using K = CSimLink::Kind;
    const struct {
        const char* name;
        int kind;
        nanoseconds timer, reply;
    } links[] = {
        {"cable", -1, 0ms, 0ms},
        {"UART", int(K::Line), 16ms, 0ms},
        {"UART, unit answers in 2 ms", int(K::Line), 16ms, 2ms},
        {"adapter, 16-ms timer", int(K::Adapter), 16ms, 0ms},
        {"adapter, 4-ms timer", int(K::Adapter), 4ms, 0ms},
        {"adapter, 1-ms timer", int(K::Adapter), 1ms, 0ms},
        {"own USB", int(K::OwnUsb), 16ms, 0ms},
        {"pseudo-terminal", int(K::Pty), 16ms, 0ms},
    };
    for (const auto& l : links) {
        for (const nanoseconds jump : {nanoseconds(-1s), nanoseconds(1s)}) {
            const QString name = QStringLiteral("%1, %2 s").arg(QLatin1String(l.name)).arg(jump.count() < 0 ? "-1" : "+1");
            QTest::newRow(qPrintable(name)) << l.kind << l.timer << l.reply << jump;
        }
    }
}

void TestClockSync::measureSteppedSweep()
{
    using S = ClockOffsetMeasurement::Status;
    QFETCH(int, kind);
    QFETCH(nanoseconds, latencyTimer);
    QFETCH(nanoseconds, replyDelay);
    QFETCH(nanoseconds, jump);

    int stepped = 0, failed = 0, remeasured = 0, before = 0;
    for (int phase = 0; phase < 12; ++phase) {
        for (int jumpAfter = 1; jumpAfter < kMeasureReads; ++jumpAfter) {
            CFakeAtPhase at(phase, 437ms, replyDelay, kind, latencyTimer);
            CFakeClock& clock = at.clock;
            CFakeChannel& channel = at.channel;
            CTracedFake& timed = at.timed;
            CFakeUnit& unit = at.unit;
            if (kind >= 0)
                QVERIFY(ProbeUnit(timed.channel, clock));
            const std::size_t readsBefore = unit.readAt.size();
            unit.jumpAfter = static_cast<int>(readsBefore) + jumpAfter;
            unit.jump = jump;
            const nanoseconds old = unit.offset;

            const ClockOffsetMeasurement m = kind >= 0 ? MeasureClockOffset(timed.channel, clock, timed.delay)
                                                       : MeasureClockOffset(channel, clock, kCable);
            // The unit's clock as it ran at the last reading.
            const bool jumped = m.exchanges > jumpAfter;
            const nanoseconds truth = jumped ? old + jump : old;
            const QString what = QStringLiteral("phase %1, step after reading %2 of %3: status %4, %5 us +- %6 us, "
                                                "the unit %7 us before the step")
                                     .arg(phase)
                                     .arg(jumpAfter)
                                     .arg(m.exchanges)
                                     .arg(int(m.status))
                                     .arg(m.offset.count())
                                     .arg(m.uncertainty.count())
                                     .arg(duration_cast<microseconds>(old).count());
            QVERIFY2(m.exchanges <= kMeasureReads && m.took <= kMeasureBudget + 50ms, qPrintable(what));
            if (m.status != S::Measured) {
                // Only a clock that did step goes unmeasured.
                QVERIFY2(jumped && (m.status == S::Stepped || m.status == S::NoTick), qPrintable(what));
                ++(m.status == S::Stepped ? stepped : failed);
                continue;
            }
            QVERIFY2(abs(m.offset - duration_cast<microseconds>(truth)) <= m.uncertainty, qPrintable(what));
            ++(jumped ? remeasured : before);
        }
    }
    qDebug("stepped %d, no tick %d, measured after the step %d, before it %d", stepped, failed, remeasured, before);
}

// The computer's clock: what counts as synchronised (the kernel's maximum
// error below 16 s, whatever STA_UNSYNC says), when a window warns (more than
// 100 ms), and whether a --max-error figure holds.
void TestClockSync::computerClockStatus_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<int>("sync");  // a ComputerClockStatus::Sync
    QTest::addColumn<bool>("doubtful");
    QTest::addColumn<bool>("within50ms");
    using Sync = ComputerClockStatus::Sync;
    QTest::newRow("kernel never synchronised") << "unsynchronized:16000000:16000000" << int(Sync::Unsynchronized) << true
                                               << false;
    QTest::newRow("just below the phase limit") << "synchronized:15999999:1000" << int(Sync::Synchronized) << true << false;
    QTest::newRow("synchronised, 2 ms") << "synchronized:2000:1000" << int(Sync::Synchronized) << false << true;
    QTest::newRow("at --max-error") << "synchronized:50000:1000" << int(Sync::Synchronized) << false << true;
    QTest::newRow("just above --max-error") << "synchronized:50001:1000" << int(Sync::Synchronized) << false << false;
    QTest::newRow("at the warning") << "synchronized:100000:1000" << int(Sync::Synchronized) << false << false;
    QTest::newRow("above the warning") << "synchronized:100001:1000" << int(Sync::Synchronized) << true << false;
    QTest::newRow("unknown") << "unknown" << int(Sync::Unknown) << false << false;
    QTest::newRow("unknown, with server") << "unknown:time.example.org" << int(Sync::Unknown) << false << false;
    QTest::newRow("no time service") << "unsynchronized" << int(Sync::Unsynchronized) << true << false;
}

void TestClockSync::computerClockStatus()
{
    QFETCH(QString, given);
    QFETCH(int, sync);
    QFETCH(bool, doubtful);
    QFETCH(bool, within50ms);
    const std::optional<ComputerClockStatus> status = ParseComputerClockStatus(given.toStdString());
    QVERIFY(status);
    QCOMPARE(int(status->sync), sync);
    QCOMPARE(ComputerClockDoubtful(*status), doubtful);
    QCOMPARE(ComputerClockWithin(*status, 50ms), within50ms);
    // The kernel's figures are read the same way.
    if (status->maxError && status->estError) {
        const ComputerClockStatus kernel = StatusFromKernel(long(status->maxError->count()), long(status->estError->count()));
        QCOMPARE(int(kernel.sync), sync);
    }
}

void TestClockSync::computerClockStatusRefused_data()
{
    QTest::addColumn<QString>("given");
    for (const char* text : {"", "synced", "synchronized", "synchronized:", "synchronized:-5", "synchronized:5ms",
                             "unsynchronized:1:2:3", "unknown:a:b"})
        QTest::newRow(text) << text;
}

void TestClockSync::computerClockStatusRefused()
{
    QFETCH(QString, given);
    QVERIFY(!ParseComputerClockStatus(given.toStdString()));
}

// This machine's own: the call works and its figures are sane.
void TestClockSync::computerClockOfThisMachine()
{
    const ComputerClockStatus status = CComputerClock::System().Status();
#ifdef _WIN32
    QVERIFY(!status.maxError);
#else
    QVERIFY(status.sync != ComputerClockStatus::Sync::Unknown);
    QVERIFY(status.maxError && status.estError);
    QVERIFY(*status.maxError >= 0us && *status.maxError <= kUnsyncedMaxError);
    QVERIFY(*status.estError >= 0us && *status.estError <= kUnsyncedMaxError);
#endif
}

void TestClockSync::startLine_data()
{
    QTest::addColumn<int>("intoSecondMs");  // where the computer's clock is when the last runner arrives
    QTest::addColumn<int>("leaving");       // the runner that fails before its set (-1: none)
    QTest::addColumn<int>("waitedMs");      // how long the line then holds all back
    QTest::newRow("early in the second") << 100 << -1 << 0;
    QTest::newRow("at the latest start") << 500 << -1 << 0;
    QTest::newRow("late in the second") << 800 << -1 << 200;
    QTest::newRow("one fails first, late") << 950 << 1 << 50;
    QTest::newRow("one fails first, early") << 200 << 2 << 0;
}

// Units set together leave the start line at once, and early enough in a
// second that every link meets its next edge; a runner that fails first
// holds nobody.
void TestClockSync::startLine()
{
    QFETCH(int, intoSecondMs);
    QFETCH(int, leaving);
    QFETCH(int, waitedMs);
    CFakeClock clock;
    clock.localAtStart += std::chrono::milliseconds(intoSecondMs);
    std::atomic<int> arrived{0};
    RunOnUnitsTogether(3, clock, [&](int index, CStartLineSeat& seat) {
        if (index == leaving)
            return;
        // Each arrives once; a second arrival is no second wait.
        seat.Arrive();
        seat.Arrive();
        ++arrived;
    });
    QCOMPARE(arrived.load(), leaving < 0 ? 3 : 2);
    QCOMPARE(clock.Elapsed(), std::chrono::duration_cast<CWaitClock::Clock::duration>(std::chrono::milliseconds(waitedMs)));
}

QTEST_GUILESS_MAIN(TestClockSync)
#include "test_clock_sync.moc"
