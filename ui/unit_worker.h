#pragma once

#include "clock_log.h"
#include "computer_clock.h"
#include "history.h"
#include "port_check.h"
#include "serial_link.h"
#include "start_line.h"
#include "unit_jobs.h"
#include "unit_link.h"
#include "wire_trace.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Talks to the unit off the window's thread.
//
// Owns the link to the unit. A QThread of its own runs an event loop; every
// job given (StartUp, Read, Write, Measure) is posted to it and runs there to its end
// before the next one starts, so jobs run one at a time and in the order
// given, and the link is touched on that thread only (and by Shutdown once
// the thread has ended). All exchanges go through Channel(), the one place
// where the link is handed to the jobs.
//
// The signals are emitted on the thread that made the worker (the window's),
// in wire order, some time after what they report happened on the worker's
// thread. Reports made in quick succession (a row read and the next row's
// start) reach that thread together, so that a job wakes it about once per
// exchange.
//
// The link is opened once, by Connect, and kept for the start-up and every
// job after it. A job that failed because the device went away (the adapter
// disconnected) closes the link and emits LinkLost before JobFinished; the
// watch then looks for the device as below. Any other failed job but a write
// closes the link before JobFinished is emitted; later jobs then fail at once
// like any exchange on a closed link. A failed write keeps the link, so that
// the window may write again.
//
// Between jobs, once the start-up has run on the link, the worker watches it:
// on POSIX systems it waits on the open port (bytes arriving, or the device
// hanging up) without waking otherwise; where the link gives nothing to wait
// on (Windows) it asks the port every kWatchMs. A device that has gone (a
// cable pulled) closes the link and emits LinkLost; then the device's name
// (its stable name where it has one) is looked for every kWatchMs, and once it is there again and a unit
// answers the probe, the link is open again and LinkBack is emitted. Bytes
// that arrive while idle are dropped (and traced as such). The unit that
// answers may be another one: Recheck reads it, and a failed Recheck or
// StartUpOther counts as the device gone again (the watch looks for it as
// after LinkLost; no LinkLost is emitted, JobFinished tells the failure).
class QSocketNotifier;

class CUnitWorker : public QObject {
    Q_OBJECT

public:
    enum class Job { StartUp, Read, Write, Measure, Recheck, StartUpOther };
    // Short enough that a pulled or replugged unit is told within a second.
    static constexpr int kWatchMs = 500;
    // A measurement's drift tells when the unit is this far off.
    static constexpr std::chrono::milliseconds kDriftTolerance{10};
    Q_ENUM(Job)

    // `clock` paces the reply waits and is the computer's clock for the second
    // edges; it must outlive the worker and be safe to use from another thread.
    explicit CUnitWorker(CWaitClock& clock = CWaitClock::Monotonic(), QObject* parent = nullptr);
    // Shutdown().
    ~CUnitWorker() override;
    CUnitWorker(const CUnitWorker&) = delete;
    CUnitWorker& operator=(const CUnitWorker&) = delete;

    // Where the computer's clock status comes from (the system's unless
    // set); told with ComputerClockRead at the end of every job that sets or
    // measures the unit's clock. Call before the first job; not owned, must
    // outlive the worker and be safe to use from its thread.
    void SetComputerClock(CComputerClock& clock) { m_computerClock = &clock; }

    // Records every exchange of later jobs on `trace`, which is written out
    // after each job; null: nothing is recorded. Call before the first job.
    // `trace` is not owned and must outlive the worker.
    void SetWireTrace(CWireTrace* trace);

    // Records the clock's sets (the start-up's, and a write's) as soon as the
    // unit acknowledged them, confirmed or not by their reading back, and
    // every measurement, in the history at `path` (HistoryFilePath), under
    // the port's key (HistoryPortName); empty: nothing is recorded. A
    // start-up on a port whose last set is a base measures the unit before
    // it sets it. Call before the first job. The file is opened and written
    // on the worker's thread, never waiting for another writer while a job
    // runs (what is left is written after the next job, and once the link
    // is closed by Shutdown); a history that cannot be used is told once
    // (HistoryUnavailable) and skipped.
    void SetHistoryFile(std::string path);

    // Opens the link on `devicePath` at 19200 baud unless another program
    // holds it, and checks that a unit answers (ConnectUnit); a link already
    // open is closed first. Connected tells the outcome; the link stays open
    // only when a unit answered. Not a job: no StepStarting, no JobFinished.
    void Connect(const QString& devicePath);
    // RunStartUpJob on the link Connect opened; fails at once when it is not
    // open.
    void StartUp();
    // RunReadJob.
    void Read();
    // RunWriteJob; `clockRow` is called on the worker's thread just before the
    // clock row is sent, so it must not reach into the window. With
    // `startLine` (several units set together), the job waits there before
    // the clock row, and leaves it when it ends without getting there.
    // `measureFirst`: when the unit's history has a set to tell the drift
    // from, its clock is measured before anything is written (ClockMeasured,
    // and the drift recorded), as at start-up.
    void Write(const std::array<DeviceTimestamp, kSlotCount>& starts, ClockValueAtEdge clockRow,
               std::shared_ptr<CStartLine> startLine = {}, bool measureFirst = false);
    // RunMeasureJob; the result comes with ClockMeasured before JobFinished.
    void Measure();
    // RunReadJob on a link that came back, to learn which unit is on it.
    void Recheck();
    // RunStartUpJob on a link that came back with another unit on it.
    void StartUpOther();

    // Ends all work: the exchange in flight runs to its end (at most its
    // limit), no further exchange starts, jobs not yet begun are dropped, the
    // link is closed and the thread has ended when this returns. Safe to call
    // more than once. Signals already queued may still be delivered.
    void Shutdown();

    // Thread-safe.
    bool LinkOpen() const { return m_linkOpen.load(); }

signals:
    void StepStarting(CUnitWorker::Job job, JobStep step, int row);
    void RowRead(int row, const DeviceTimestamp& value, const QString& text);
    void RowWritten(int row, const DeviceTimestamp& value);
    void JobFinished(CUnitWorker::Job job, JobOutcome outcome, int failedRow);
    // JobHooks::clockOffset and clockSynced (`known` false: no valid reading
    // before the set), and a measurement's result.
    void ClockOffset(qint64 seconds);
    void ClockSynced(bool known, qint64 offsetBeforeSeconds);
    void ClockMeasured(const ClockOffsetMeasurement& result);
    // The outcome of Connect: Usable() when a unit answered on the port.
    void Connected(const CPortStatus& status);
    // The device went away (while idle, or during a job: then before its
    // JobFinished); it is back and a unit answers.
    void LinkLost();
    void LinkBack();
    // JobHooks::clockSet: a set on the edge went `lateNs` late after
    // `missedEdges` missed edges; the unit is within `errorNs` of its aim.
    void ClockSet(int missedEdges, qint64 lateNs, qint64 errorNs);
    // JobHooks::clockChecked: the unit's clock read back after a set.
    void ClockChecked(const ClockSetCheck& check);
    // What the computer's clock, which the unit is set from and measured
    // against, is worth: at the end of a StartUp, StartUpOther, Write or
    // Measure that went through, before its JobFinished.
    void ComputerClockRead(const ComputerClockStatus& status);
    // After ClockMeasured: the drift since the port's last set, measured at
    // `measuredAtMs` (UTC, ms since 1970), against kDriftTolerance.
    void ClockDrifted(const ClockDrift& drift, qint64 measuredAtMs);
    // After ClockMeasured: the measurement cannot be the clock of the unit
    // last set on the port (another unit, or a clock set meanwhile).
    void ClockOtherUnit();
    // The history could not be opened, read or written; emitted once.
    void HistoryUnavailable(const HistoryCause& cause, const QString& path);
    // The replies show an adapter's latency timer holding them back, which
    // the link could not turn off (CLinkDelay::HeldBack); once per run.
    void LinkHeldBack();

private:
    // One report from the worker's thread, waiting to be emitted.
    struct Report {
        enum class Kind { Step, Read, Written, Finished, Offset, Synced, Measured, Set, Checked, Computer, Connected, Lost,
                          Back, Drifted, OtherUnit, NoHistory, HeldBack } kind;
        Job job = Job::StartUp;
        JobStep step = JobStep::ReadRow;
        int row = -1;
        DeviceTimestamp value;
        QString text;
        JobOutcome outcome = JobOutcome::Done;
        std::optional<std::chrono::seconds> seconds{};  // Offset, Synced
        ClockOffsetMeasurement measurement{};
        EdgeSetReport edgeSet{};
        ClockSetCheck check{};
        CPortStatus status{};  // Connected
        ComputerClockStatus computer{};  // Computer
        ClockDrift drift{};    // Drifted (at `measuredAt`)
        std::chrono::sys_time<std::chrono::milliseconds> measuredAt{};
        HistoryCause cause{};  // NoHistory
    };

    // The link, traced when asked, its exchanges timed into m_linkState.
    CByteChannel& Channel() { return m_unit.Channel(); }
    JobHooks Hooks(Job job);
    // The link as tracing sees it, without the timing of the jobs.
    CByteChannel& Wire() { return m_unit.Wire(); }
    // Worker's thread: starts watching `path` between jobs; one look.
    void Watch(const std::string& path);
    void WatchTick();
    void WatchStep();
    // Sets the watch for the link's state: a wait on the open port where it
    // gives one, else the timer. On the worker's thread.
    void ArmWatch();
    // Closes the link, the wait on it first. On the worker's thread.
    void CloseLink();
    void Post(Job job, std::function<JobResult()> run);
    // Worker's thread: the history, open; null (told once) when it cannot be used.
    CHistory* History();
    // False (told once) for a cause.
    bool HistoryOk(const HistoryCause& cause);
    // Worker's thread: the log of the unit on the open link, its history
    // read when the link is new.
    void StartLog();
    // Worker's thread: the set of the job (m_pendingSet) was acknowledged,
    // the unit `offsetBefore` off before it.
    void RecordSet(std::optional<std::chrono::seconds> offsetBefore);
    // Worker's thread: its reading back.
    void RecordCheck(const ClockSetCheck& check);
    // Worker's thread: records a measurement and queues what it tells.
    void RecordMeasurement(const ClockOffsetMeasurement& m, Job job);
    // Worker's thread: writes what the log holds, waiting for another
    // writer or not.
    void SaveLog(bool wait);
    std::chrono::sys_time<std::chrono::milliseconds> UtcNow();
    // Worker's thread: where the unit's clock should be by its history, for
    // a measurement to start from; nullopt when that narrows nothing.
    std::optional<OffsetPrior> Expected();
    // Worker's thread: queues what the computer's clock is worth, once a job.
    void QueueComputerClock(Job job);
    // Worker's thread: queues a report. Own thread: emits what is queued.
    void Queue(Report report);
    void Deliver();

    CWaitClock& m_clock;
    CComputerClock* m_computerClock = &CComputerClock::System();
    CWireTrace* m_trace = nullptr;
    CUnitLink m_unit;  // the worker's thread's
    CSerialLink& m_link = m_unit.Serial();
    std::atomic<bool> m_linkOpen{false};
    std::atomic<bool> m_stop{false};
    bool m_computerTold = false;
    bool m_heldBackTold = false;  // the worker's thread's: LinkHeldBack was told  // the worker's thread's: this job told the computer's clock
    std::atomic<int> m_jobsWaiting{0};  // jobs posted and not started yet: a check gives way to them
    std::mutex m_reportsMutex;
    std::vector<Report> m_reports;  // guarded by m_reportsMutex
    QThread m_thread;
    QObject* m_context = nullptr;  // lives on m_thread; deleted when it ends
    // The worker's thread's: the watch between jobs.
    QTimer* m_watchTimer = nullptr;  // child of m_context
    QSocketNotifier* m_watchNotifier = nullptr;  // child of m_context, on the open port
    std::string m_watchPath;
    bool m_lost = false;  // the device went away and is not back yet
    // The worker's thread's: the clock's history.
    std::string m_historyPath;
    std::optional<CHistory> m_history;
    bool m_historyFailed = false;
    std::optional<CClockLog> m_log;           // of the unit on the link
    std::optional<EdgeSetReport> m_pendingSet;  // the job's set, until its reading back
};
