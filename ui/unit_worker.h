#pragma once

#include "serial_link.h"
#include "unit_jobs.h"
#include "wire_trace.h"

#include <QObject>
#include <QString>
#include <QThread>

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
// A failed job closes the link before JobFinished is emitted; later jobs then
// fail by the reply limit like any exchange on a closed link.
class CUnitWorker : public QObject {
    Q_OBJECT

public:
    enum class Job { StartUp, Read, Write, Measure };
    Q_ENUM(Job)

    // `clock` paces the reply waits and is the computer's clock for the second
    // edges; it must outlive the worker and be safe to use from another thread.
    explicit CUnitWorker(CWaitClock& clock = CWaitClock::Monotonic(), QObject* parent = nullptr);
    // Shutdown().
    ~CUnitWorker() override;
    CUnitWorker(const CUnitWorker&) = delete;
    CUnitWorker& operator=(const CUnitWorker&) = delete;

    // Records every exchange of later jobs on `trace`, which is written out
    // after each job; null: nothing is recorded. Call before the first job.
    // `trace` is not owned and must outlive the worker.
    void SetWireTrace(CWireTrace* trace);

    // Opens the link on `devicePath` at 19200 baud (a link that does not open
    // is found out by the first exchange), then runs RunStartUpJob.
    void StartUp(const QString& devicePath);
    // RunReadJob.
    void Read();
    // RunWriteJob; `clockRow` is called on the worker's thread just before the
    // clock row is sent, so it must not reach into the window.
    void Write(const std::array<DeviceTimestamp, kSlotCount>& starts, ClockValueAtEdge clockRow);
    // RunMeasureJob; the result comes with ClockMeasured before JobFinished.
    void Measure();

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
    // JobHooks::clockSet: a set on the edge went `lateNs` late after
    // `missedEdges` missed edges; the unit is within `errorNs` of its aim.
    void ClockSet(int missedEdges, qint64 lateNs, qint64 errorNs);

private:
    // One report from the worker's thread, waiting to be emitted.
    struct Report {
        enum class Kind { Step, Read, Written, Finished, Offset, Synced, Measured, Set } kind;
        Job job = Job::StartUp;
        JobStep step = JobStep::ReadRow;
        int row = -1;
        DeviceTimestamp value;
        QString text;
        JobOutcome outcome = JobOutcome::Done;
        std::optional<std::chrono::seconds> seconds{};  // Offset, Synced
        ClockOffsetMeasurement measurement{};
        EdgeSetReport edgeSet{};
    };

    // The link, traced when asked, its exchanges timed into m_linkState.
    CByteChannel& Channel() { return *m_timed; }
    JobHooks Hooks(Job job);
    void Post(Job job, std::function<JobResult()> run);
    // Worker's thread: queues a report. Own thread: emits what is queued.
    void Queue(Report report);
    void Deliver();

    CWaitClock& m_clock;
    CSerialLink m_link;
    CWireTrace* m_trace = nullptr;
    std::unique_ptr<CTracedChannel> m_traced;  // over m_link while tracing
    UnitLinkState m_linkState;                 // the worker's thread's
    std::unique_ptr<CLinkTimingChannel> m_timed;  // over m_traced or m_link
    std::atomic<bool> m_linkOpen{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_reportsMutex;
    std::vector<Report> m_reports;  // guarded by m_reportsMutex
    QThread m_thread;
    QObject* m_context = nullptr;  // lives on m_thread; deleted when it ends
};
