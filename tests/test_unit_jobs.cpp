// The unit's jobs on the fake clock: wire order, progress, where they stop,
// and the clock row's value on the edge it is written on; and every job on the
// pty against simulated units whose bytes come at line speed and are not all
// replies.

#include "fake_channel.h"
#include "unit_jobs.h"
#ifdef TIKLO_WITH_SIM
#include "port_check.h"
#include "serial_link.h"
#include "sim_unit.h"
#endif

#include <QtTest>

#include <deque>
#include <optional>

namespace {

const std::string kStamp = "07.03.2005 06:30:00\n";

// Answers each command with the next scripted reply, 50 ms after it is sent
// (an empty reply: the unit stays silent).
class CScriptedUnit final : public CByteChannel {
public:
    CScriptedUnit(CFakeClock& clock, std::deque<std::string> replies) : m_channel(clock), m_replies(std::move(replies)) {}

    bool IsOpen() const override { return m_channel.IsOpen(); }
    int Send(const void* data, int length) override
    {
        if (!m_replies.empty()) {
            if (!m_replies.front().empty())
                m_channel.ReplyAfterSend(50ms, m_replies.front());
            m_replies.pop_front();
        }
        return m_channel.Send(data, length);
    }
    int BytesWaiting() override { return m_channel.BytesWaiting(); }
    int Read(void* buffer, int limit) override { return m_channel.Read(buffer, limit); }
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override { return m_channel.WaitReadable(timeout); }

    const std::string& Sent() const { return m_channel.sent; }
    const std::vector<CWaitClock::Clock::time_point>& SendTimes() const { return m_channel.sendTimes; }

private:
    CFakeChannel m_channel;
    std::deque<std::string> m_replies;
};

std::deque<std::string> Replies(int count, const std::string& reply)
{
    return std::deque<std::string>(static_cast<size_t>(count), reply);
}

}  // namespace

#ifdef TIKLO_WITH_SIM
Q_DECLARE_METATYPE(CSimFault)
#endif

class TestUnitJobs : public QObject {
    Q_OBJECT

private slots:
    // Start-up: get clock, set clock on the next edge, then every row read,
    // reported in wire order with the reply's text; the offset before the set
    // and the clock row's offset come before the rows they belong to.
    void startUpReadsEveryRow()
    {
        CFakeClock clock;  // the computer's clock reads 07.03.2027 06:30:00.000
        std::deque<std::string> replies = Replies(kScheduleRows, kStamp);
        replies.push_front("1\n");
        replies.push_front("07.03.2027 06:30:37\n");
        // The set read back: the unit's second before its next tick, and
        // after it (a reply 50 ms late: the first reading goes an exchange
        // before the tick, so that both fit that one tick).
        replies.push_back("07.03.2027 06:30:01\n");
        replies.push_back("07.03.2027 06:30:02\n");
        CScriptedUnit unit(clock, replies);
        QStringList events;
        JobHooks hooks;
        hooks.starting = [&](JobStep step, int row) { events << QStringLiteral("step %1 %2").arg(int(step)).arg(row); };
        hooks.rowRead = [&](int row, const DeviceTimestamp& ts, const std::string& text) {
            events << QStringLiteral("read %1 %2 %3").arg(row).arg(ts.hour).arg(QString::fromStdString(text));
        };
        hooks.clockSynced = [&](std::optional<std::chrono::seconds> before) {
            events << QStringLiteral("synced %1").arg(before ? before->count() : 999);
        };
        hooks.clockOffset = [&](std::chrono::seconds offset) { events << QStringLiteral("offset %1").arg(offset.count()); };
        hooks.clockChecked = [&](const ClockSetCheck& check) {
            events << QStringLiteral("checked %1 %2").arg(int(check.after.status)).arg(check.agrees);
        };

        UnitLinkState link;
        const JobResult result = RunStartUpJob(unit, clock, link, hooks);
        QCOMPARE(result.outcome, JobOutcome::Done);
        // The reply to "GA" came 50 ms after it: the edge at 06:30:01 can still be met.
        QCOMPARE(QString::fromStdString(unit.Sent()),
                 QStringLiteral("GA\nSA 07.03.2027 06:30:01\nGS 0\nGS 1\nGS 2\nGS 3\nGS 4\nGS 5\nGS 6\nGA\nGA\nGA\n"));
        QCOMPARE(unit.SendTimes().at(1) - clock.start, 1s - kSetClockLineTime);
        QCOMPARE(events.size(), 2 + 2 * kScheduleRows + 1 + 2);
        QCOMPARE(events[0], QStringLiteral("step 0 -1"));
        QCOMPARE(events[1], QStringLiteral("synced 37"));
        QCOMPARE(events[2], QStringLiteral("step 1 0"));
        QCOMPARE(events[3], QStringLiteral("read 0 6 07.03.2005 06:30:00"));
        // The last "GA" was taken in the computer's second 06:30:01 and read 06:30:00 of 2005.
        const std::chrono::seconds offset = std::chrono::local_days{std::chrono::year{2005} / 3 / 7} -
                                            std::chrono::local_days{std::chrono::year{2027} / 3 / 7} - 1s;
        QCOMPARE(events[events.size() - 4], QStringLiteral("offset %1").arg(offset.count()));
        QCOMPARE(events[events.size() - 3], QStringLiteral("read 7 6 07.03.2005 06:30:00"));
        // Last, the set is checked: the readings came as it told.
        QCOMPARE(events[events.size() - 2], QStringLiteral("step %1 7").arg(int(JobStep::CheckClock)));
        QCOMPARE(events.last(), QStringLiteral("checked 0 1"));
    }

    // A stop request takes effect before the next exchange, never inside
    // one; a failed exchange ends the job at its row.
    void stopsAndFailures_data()
    {
        QTest::addColumn<int>("stopAfter");  // exchanges before the stop request; -1: none
        QTest::addColumn<int>("silentAt");   // exchange the unit does not answer; -1: none
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("failedRow");
        QTest::addColumn<int>("commands");
        QTest::newRow("stop before the first") << 0 << -1 << int(JobOutcome::Stopped) << -1 << 0;
        QTest::newRow("stop after three") << 3 << -1 << int(JobOutcome::Stopped) << -1 << 3;
        QTest::newRow("silent at row 3") << -1 << 3 << int(JobOutcome::Failed) << 3 << 4;
        QTest::newRow("silent clock row") << -1 << 7 << int(JobOutcome::Failed) << 7 << 8;
        QTest::newRow("silent when the set is read back") << -1 << 8 << int(JobOutcome::Failed) << 7 << 9;
    }
    void stopsAndFailures()
    {
        QFETCH(int, stopAfter);
        QFETCH(int, silentAt);
        QFETCH(int, outcome);
        QFETCH(int, failedRow);
        QFETCH(int, commands);
        CFakeClock clock;
        std::deque<std::string> replies = Replies(kScheduleRows + 1, "1\n");
        if (silentAt >= 0)
            replies[static_cast<size_t>(silentAt)].clear();
        CScriptedUnit unit(clock, replies);
        int written = 0;
        JobHooks hooks;
        hooks.stopRequested = [&] { return stopAfter >= 0 && written >= stopAfter; };
        hooks.rowWritten = [&](int, const DeviceTimestamp&) { ++written; };
        const std::array<DeviceTimestamp, kSlotCount> starts{};
        UnitLinkState link;
        const JobResult result = RunWriteJob(unit, clock, link, starts, FixedClockRow({1, 1, 2027, 0, 0, 0}), hooks);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.failedRow, failedRow);
        QCOMPARE(int(std::count(unit.Sent().begin(), unit.Sent().end(), '\n')), commands);
    }

    // "Nastav" writes the clock row on the first edge after the seven starts,
    // with the value the row has there: a row that keeps time is the
    // computer's clock plus its offset (the unit's clock stays where it was),
    // an edited row is the user's value. The row's new offset is reported.
    void writeClockRowOnEdge_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<int>("rowOffset");  // seconds, for a row that keeps time
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("newOffset");
        // The starts end 350 ms after the computer's 06:30:00.300: the edge is 06:30:01.
        QTest::newRow("unedited, in step") << false << 0 << "07.03.2027 06:30:01" << 0;
        QTest::newRow("unedited, 37 s ahead") << false << 37 << "07.03.2027 06:30:38" << 37;
        QTest::newRow("unedited, a day behind") << false << -86400 << "06.03.2027 06:30:01" << -86400;
        QTest::newRow("edited") << true << 0 << "24.12.2026 18:00:00" << -6265801;
    }
    void writeClockRowOnEdge()
    {
        QFETCH(bool, edited);
        QFETCH(int, rowOffset);
        QFETCH(QString, sent);
        QFETCH(int, newOffset);
        CFakeClock clock;
        clock.localAtStart += 300ms;
        // The set read back, as at start-up.
        std::deque<std::string> replies = Replies(kScheduleRows, "1\n");
        const std::chrono::local_seconds value = ToLocalSeconds(DecodeTimestamp(sent.toLatin1().constData())).value();
        for (const std::chrono::local_seconds second : {value, value + std::chrono::seconds(1)})
            replies.push_back(FormatTimestamp(ToDeviceTimestamp(second)) + "\n");
        CScriptedUnit unit(clock, replies);
        std::optional<std::chrono::seconds> reported;
        JobHooks hooks;
        hooks.clockOffset = [&](std::chrono::seconds offset) { reported = offset; };
        const std::array<DeviceTimestamp, kSlotCount> starts{};
        const ClockValueAtEdge row =
            edited ? FixedClockRow({24, 12, 2026, 18, 0, 0}) : TickingClockRow(std::chrono::seconds(rowOffset));

        UnitLinkState link;
        const JobResult result = RunWriteJob(unit, clock, link, starts, row, hooks);
        QCOMPARE(result.outcome, JobOutcome::Done);
        QVERIFY(unit.Sent().ends_with("SA " + sent.toStdString() + "\nGA\nGA\n"));
        // Its line feed arrives on the edge.
        QCOMPARE(unit.SendTimes().at(kClockRow) + kSetClockLineTime - clock.start, 700ms);
        QVERIFY(reported.has_value());
        QCOMPARE(qint64(reported->count()), qint64(newOffset));
    }

#ifdef TIKLO_WITH_SIM
    // Units whose lines carry more than replies, paced at line speed: a byte
    // after a reply's line end arrives after the next command went out, a
    // greeting overlaps the probe or comes during a job. Connecting and each
    // job still work, and a write reaches the unit.
    void oddUnitsOnPty_data()
    {
        QTest::addColumn<CSimFault>("fault");
        QTest::addColumn<QString>("job");
        const auto fault = [](CSimFault::Kind kind, std::string extra = {}, std::chrono::milliseconds delay = {}) {
            CSimFault f;
            f.kind = kind;
            f.extra = std::move(extra);
            f.delay = delay;
            return f;
        };
        const QList<std::pair<const char*, CSimFault>> units = {
            {"LF CR", fault(CSimFault::Kind::LfCr)},
            {"stray byte after the line end", fault(CSimFault::Kind::Extra, std::string(1, '\0'))},
            {"banner at open", fault(CSimFault::Kind::Banner, "Tiklo 1.0\r\nready\r\n")},
            {"banner 50 ms after open", fault(CSimFault::Kind::Banner, "\r\nTIKLO READY\r\n", 50ms)},
            {"CR LF", fault(CSimFault::Kind::CrLf)},
        };
        for (const auto& [name, f] : units) {
            for (const QString job : {"probe", "read", "write", "sync"})
                QTest::addRow("%s, %s", name, qPrintable(job)) << f << job;
        }
    }
    void oddUnitsOnPty()
    {
        QFETCH(CSimFault, fault);
        QFETCH(QString, job);
        CSimUnit unit(CSimUnit::Options{.paced = true, .onWireEvent = {}});
        unit.AddFault(fault);
        QVERIFY(unit.Start());
        CSerialLink link;
        UnitLinkState state;
        CLinkTimingChannel timed(link, state.delay, CWaitClock::Monotonic());
        const CPortStatus status = ConnectUnit(link, unit.DevicePath(), nullptr, &timed);
        QVERIFY2(status.Usable(), FormatWireLog(unit.WireLog()).c_str());

        std::array<DeviceTimestamp, kSlotCount> starts{};
        for (int i = 0; i < kSlotCount; ++i)
            starts[static_cast<size_t>(i)] = {2, 1, 2030, 6, 30, i};
        int rows = 0;
        JobHooks hooks;
        hooks.rowRead = [&](int, const DeviceTimestamp&, const std::string&) { ++rows; };
        hooks.rowWritten = [&](int, const DeviceTimestamp&) { ++rows; };
        JobResult result;
        int expectedRows = kScheduleRows;
        if (job == "probe")
            expectedRows = 0;
        else if (job == "read")
            result = RunReadJob(timed, CWaitClock::Monotonic(), state, hooks);
        else if (job == "write")
            result = RunWriteJob(timed, CWaitClock::Monotonic(), state, starts, TickingClockRow(0s), hooks);
        else
            result = RunStartUpJob(timed, CWaitClock::Monotonic(), state, hooks);
        QVERIFY2(result.outcome == JobOutcome::Done, FormatWireLog(unit.WireLog()).c_str());
        QCOMPARE(rows, expectedRows);
        if (job == "write")
            QCOMPARE(unit.Slot(6), starts[6]);
        if (job == "sync")
            QVERIFY(std::chrono::abs(unit.ClockOffset()) < 1s);
    }

    // A start-up told to measure first: the unit's offset to the
    // millisecond before its clock is set, reported before the set; a
    // measurement whose exchange fails ends the job with nothing set.
    void startUpMeasuresFirst_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("measured, then set") << false;
        QTest::newRow("measurement unanswered") << true;
    }
    void startUpMeasuresFirst()
    {
        QFETCH(bool, silent);
        CSimUnit unit(CSimUnit::Options{.paced = true, .onWireEvent = {}, .clockOffset = 250ms});
        QVERIFY(unit.Start());
        CSerialLink link;
        UnitLinkState state;
        CLinkTimingChannel timed(link, state.delay, CWaitClock::Monotonic());
        QVERIFY(ConnectUnit(link, unit.DevicePath(), nullptr, &timed).Usable());
        if (silent) {
            CSimFault fault;
            fault.kind = CSimFault::Kind::NoReply;
            fault.match = "GA";
            unit.AddFault(fault);
        }
        QStringList events;
        std::optional<ClockOffsetMeasurement> before;
        JobHooks hooks;
        hooks.measuredBeforeSet = [&](const ClockOffsetMeasurement& m) {
            before = m;
            events << QStringLiteral("measured");
        };
        hooks.clockSet = [&](const EdgeSetReport&) { events << QStringLiteral("set"); };
        hooks.clockChecked = [&](const ClockSetCheck&) { events << QStringLiteral("checked"); };
        const JobResult result = RunStartUpJob(timed, CWaitClock::Monotonic(), state, hooks, true);
        if (silent) {
            QCOMPARE(result.outcome, JobOutcome::Failed);
            QCOMPARE(result.failedRow, kClockRow);
            QVERIFY(events.isEmpty());
            for (const CSimWireEvent& e : unit.WireLog())
                QVERIFY2(e.bytes.rfind("SA", 0) != 0, e.bytes.c_str());
            return;
        }
        QVERIFY2(result.outcome == JobOutcome::Done, FormatWireLog(unit.WireLog()).c_str());
        QCOMPARE(events, (QStringList {QStringLiteral("measured"), QStringLiteral("set"), QStringLiteral("checked")}));
        QCOMPARE(before->status, ClockOffsetMeasurement::Status::Measured);
        QVERIFY2(std::chrono::abs(before->offset - 250ms) <= before->uncertainty + 1ms,
                 qPrintable(QString::number(before->offset.count())));
        QVERIFY(std::chrono::abs(unit.ClockOffset()) < 100ms);
    }
#endif
};

QTEST_GUILESS_MAIN(TestUnitJobs)
#include "test_unit_jobs.moc"
