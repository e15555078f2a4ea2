// The unit's jobs on the fake clock: wire order, progress, where they stop,
// and when the write job takes the clock row's value.

#include "fake_channel.h"
#include "unit_jobs.h"

#include <QtTest>

#include <deque>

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

private:
    CFakeChannel m_channel;
    std::deque<std::string> m_replies;
};

std::deque<std::string> Replies(int count, const std::string& reply)
{
    return std::deque<std::string>(static_cast<size_t>(count), reply);
}

}  // namespace

class TestUnitJobs : public QObject {
    Q_OBJECT

private slots:
    // Start-up: set clock, then every row read, reported in wire order with
    // the reply's text.
    void startUpReadsEveryRow()
    {
        CFakeClock clock;
        std::deque<std::string> replies = Replies(kScheduleRows, kStamp);
        replies.push_front("1\n");
        CScriptedUnit unit(clock, replies);
        QStringList events;
        JobHooks hooks;
        hooks.starting = [&](JobStep step, int row) { events << QStringLiteral("step %1 %2").arg(int(step)).arg(row); };
        hooks.rowRead = [&](int row, const DeviceTimestamp& ts, const std::string& text) {
            events << QStringLiteral("read %1 %2 %3").arg(row).arg(ts.hour).arg(QString::fromStdString(text));
        };

        const JobResult result =
            RunStartUpJob(unit, clock, [] { return DeviceTimestamp{24, 12, 2026, 18, 5, 9}; }, hooks);
        QCOMPARE(result.outcome, JobOutcome::Done);
        QCOMPARE(QString::fromStdString(unit.Sent()),
                 QStringLiteral("SA 24.12.2026 18:05:09\nGS 0\nGS 1\nGS 2\nGS 3\nGS 4\nGS 5\nGS 6\nGA\n"));
        QCOMPARE(events.size(), 1 + 2 * kScheduleRows);
        QCOMPARE(events[0], QStringLiteral("step 0 -1"));
        QCOMPARE(events[1], QStringLiteral("step 1 0"));
        QCOMPARE(events[2], QStringLiteral("read 0 6 07.03.2005 06:30:00"));
        QCOMPARE(events.last(), QStringLiteral("read 7 6 07.03.2005 06:30:00"));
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
    }
    void stopsAndFailures()
    {
        QFETCH(int, stopAfter);
        QFETCH(int, silentAt);
        QFETCH(int, outcome);
        QFETCH(int, failedRow);
        QFETCH(int, commands);
        CFakeClock clock;
        std::deque<std::string> replies = Replies(kScheduleRows, "1\n");
        if (silentAt >= 0)
            replies[static_cast<size_t>(silentAt)].clear();
        CScriptedUnit unit(clock, replies);
        int written = 0;
        JobHooks hooks;
        hooks.stopRequested = [&] { return stopAfter >= 0 && written >= stopAfter; };
        hooks.rowWritten = [&](int, const DeviceTimestamp&) { ++written; };
        const std::array<DeviceTimestamp, kSlotCount> starts{};
        const JobResult result = RunWriteJob(unit, clock, starts, [] { return DeviceTimestamp{1, 1, 2027, 0, 0, 0}; }, hooks);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.failedRow, failedRow);
        QCOMPARE(int(std::count(unit.Sent().begin(), unit.Sent().end(), '\n')), commands);
    }

    // The clock row's value is asked for when its command is about to go
    // out, after the seven starts, not when the job begins.
    void writeTakesClockRowAtSendTime()
    {
        CFakeClock clock;
        CScriptedUnit unit(clock, Replies(kScheduleRows, "1\n"));
        std::chrono::nanoseconds askedAt{-1};
        const std::array<DeviceTimestamp, kSlotCount> starts{};
        const JobResult result = RunWriteJob(unit, clock, starts, [&] {
            askedAt = clock.Elapsed();
            return DeviceTimestamp{31, 12, 2026, 23, 59, 58};
        }, {});
        QCOMPARE(result.outcome, JobOutcome::Done);
        QVERIFY(askedAt >= 7 * 50ms);
        QVERIFY(unit.Sent().ends_with("SA 31.12.2026 23:59:58\n"));
    }
};

QTEST_GUILESS_MAIN(TestUnitJobs)
#include "test_unit_jobs.moc"
