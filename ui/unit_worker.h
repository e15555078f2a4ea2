#pragma once

#include "serial_link.h"
#include "unit_jobs.h"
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
// A failed job closes the link before JobFinished is emitted; later jobs then
// fail by the reply limit like any exchange on a closed link.
//
// Between jobs, once the start-up has opened the link, the worker watches it
// every kWatchMs: a device that has gone (a cable pulled) closes the link and
// emits LinkLost; then the device's name (its stable name where it has one)
// is looked for at the same pace, and once it is there again and a unit
// answers the probe, the link is open again and LinkBack is emitted. Bytes
// that arrive while idle are dropped (and traced as such).
class CUnitWorker : public QObject {
    Q_OBJECT

public:
    enum class Job { StartUp, Read, Write, Measure };
    static constexpr int kWatchMs = 200;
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

    // Opens the link on `devicePath` at 19200 baud unless another program
    // holds it (OpenPortForUse), then runs RunStartUpJob. A port that does
    // not open fails the job at once, after OpenFailed with its cause line.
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
    // The start-up could not open the port: why, as one line for the user.
    void OpenFailed(const QString& cause);
    // The device went away while idle; it is back and a unit answers.
    void LinkLost();
    void LinkBack();
    // JobHooks::clockSet: a set on the edge went `lateNs` late after
    // `missedEdges` missed edges; the unit is within `errorNs` of its aim.
    void ClockSet(int missedEdges, qint64 lateNs, qint64 errorNs);

private:
    // One report from the worker's thread, waiting to be emitted.
    struct Report {
        enum class Kind { Step, Read, Written, Finished, Offset, Synced, Measured, Set, OpenFailed, Lost, Back } kind;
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
    // The link as tracing sees it, without the timing of the jobs.
    CByteChannel& Wire() { return m_traced ? static_cast<CByteChannel&>(*m_traced) : m_link; }
    // Worker's thread: starts watching `path` between jobs; one look.
    void Watch(const std::string& path);
    void WatchTick();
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
    // The worker's thread's: the watch between jobs.
    QTimer* m_watchTimer = nullptr;  // child of m_context
    std::string m_watchPath;
    bool m_lost = false;  // the device went away and is not back yet
};
