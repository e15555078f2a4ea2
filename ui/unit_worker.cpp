/*
 * Runs the unit's jobs on a thread of its own and hands what they report back to the thread that
 * made the worker. Post queues a job on m_context, whose thread's event loop runs it; the job's
 * hooks turn progress into Report values, which Queue collects under a mutex and Deliver emits as
 * signals. The watch timer lives on that same loop, so its ticks fall between jobs and share the
 * link with them without a lock. StartUp has to come first, since it opens the link and starts the
 * watch.
 */
#include "unit_worker.h"

#include "cause_text.h"
#include "port_check.h"
#include "port_memory.h"

#include <filesystem>

CUnitWorker::CUnitWorker(CWaitClock& clock, QObject* parent)
    : QObject(parent), m_clock(clock),
      m_timed(std::make_unique<CLinkTimingChannel>(m_link, m_linkState.delay, m_clock))
{
    m_thread.setObjectName(QStringLiteral("unit"));
    // Made without a parent, because Qt does not move an object that has one to another thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

CUnitWorker::~CUnitWorker()
{
    // The thread must have ended before the members are destroyed: its jobs use them, and
    // destroying a running QThread aborts the program.
    Shutdown();
}

void CUnitWorker::Shutdown()
{
    // Set before quit(), which takes effect only once the current job returns: the job sees the
    // flag through stopRequested and ends early, and a queued job that still gets its turn returns
    // Stopped.
    m_stop = true;
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait();
    }
    m_link.Close();
    m_linkOpen = false;
}

void CUnitWorker::SetWireTrace(CWireTrace* trace)
{
    m_trace = trace;
    m_traced = trace ? std::make_unique<CTracedChannel>(m_link, *trace) : nullptr;
    // Rebuilt each time because the old one sits on the channel chosen before; a job running
    // meanwhile would be using a destroyed channel.
    m_timed = std::make_unique<CLinkTimingChannel>(m_traced ? static_cast<CByteChannel&>(*m_traced) : m_link,
                                                   m_linkState.delay, m_clock);
}

JobHooks CUnitWorker::Hooks(Job job)
{
    JobHooks hooks;
    // Read by the job on the worker's thread while Shutdown sets it from another, hence the
    // atomic.
    hooks.stopRequested = [this] { return m_stop.load(); };
    hooks.starting = [this, job](JobStep step, int row) {
        Queue({Report::Kind::Step, job, step, row, {}, {}, {}});
    };
    hooks.rowRead = [this, job](int row, const DeviceTimestamp& value, const std::string& text) {
        Queue({Report::Kind::Read, job, JobStep::ReadRow, row, value,
               QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())), {}});
    };
    hooks.rowWritten = [this, job](int row, const DeviceTimestamp& value) {
        Queue({Report::Kind::Written, job, JobStep::WriteRow, row, value, {}, {}});
    };
    hooks.clockOffset = [this, job](std::chrono::seconds offset) {
        Queue({Report::Kind::Offset, job, JobStep::ReadRow, kClockRow, {}, {}, {}, offset});
    };
    hooks.clockSet = [this, job](const EdgeSetReport& report) {
        Report r{Report::Kind::Set, job, JobStep::WriteRow, kClockRow, {}, {}, {}};
        r.edgeSet = report;
        Queue(std::move(r));
    };
    hooks.clockSynced = [this, job](std::optional<std::chrono::seconds> offsetBefore) {
        Queue({Report::Kind::Synced, job, JobStep::SetClockAtStartup, -1, {}, {}, {}, offsetBefore});
    };
    return hooks;
}

void CUnitWorker::Queue(Report report)
{
    bool first = false;
    {
        const std::lock_guard lock(m_reportsMutex);
        // Only a report that finds the list empty posts a Deliver; later ones go along with it. If
        // a row's read and the next row's start are queued before Deliver runs, one call emits
        // both. Deliver empties the list under the same lock, so no report is left without a call
        // pending.
        first = m_reports.empty();
        m_reports.push_back(std::move(report));
    }
    if (first)
        QMetaObject::invokeMethod(this, &CUnitWorker::Deliver, Qt::QueuedConnection);
}

void CUnitWorker::Deliver()
{
    std::vector<Report> reports;
    {
        const std::lock_guard lock(m_reportsMutex);
        // Taken out whole so that the signals are emitted without the lock: a slow slot does not
        // hold up the worker, and reports queued meanwhile post a new Deliver.
        reports.swap(m_reports);
    }
    for (const Report& r : reports) {
        switch (r.kind) {
        case Report::Kind::Step:
            emit StepStarting(r.job, r.step, r.row);
            break;
        case Report::Kind::Read:
            emit RowRead(r.row, r.value, r.text);
            break;
        case Report::Kind::Written:
            emit RowWritten(r.row, r.value);
            break;
        case Report::Kind::Finished:
            emit JobFinished(r.job, r.outcome, r.row);
            break;
        case Report::Kind::Offset:
            emit ClockOffset(r.seconds.value_or(std::chrono::seconds{0}).count());
            break;
        case Report::Kind::Synced:
            // Without a reading the offset is sent as 0, so a slot must look at the first argument
            // to tell that from a true offset of 0.
            emit ClockSynced(r.seconds.has_value(), r.seconds.value_or(std::chrono::seconds{0}).count());
            break;
        case Report::Kind::Measured:
            emit ClockMeasured(r.measurement);
            break;
        case Report::Kind::Lost:
            emit LinkLost();
            break;
        case Report::Kind::Back:
            emit LinkBack();
            break;
        case Report::Kind::OpenFailed:
            emit OpenFailed(r.text);
            break;
        case Report::Kind::Set:
            emit ClockSet(r.edgeSet.missedEdges, r.edgeSet.late.count(), r.edgeSet.error.count());
            break;
        }
    }
}

void CUnitWorker::Post(Job job, std::function<JobResult()> run)
{
    if (m_stop)
        return;  // after Shutdown the thread's context is gone
    QMetaObject::invokeMethod(
        m_context,
        [this, job, run = std::move(run)] {
            const JobResult result = m_stop ? JobResult{JobOutcome::Stopped} : run();
            if (result.outcome == JobOutcome::Failed) {
                // Closed before Finished is queued, so a slot on JobFinished already finds
                // LinkOpen() false.
                m_link.Close();
                m_linkOpen = false;
            }
            // The line is idle between jobs: the last reply reaches the file
            // now rather than with the next exchange.
            if (m_trace)
                m_trace->Flush();
            // Queued last, so JobFinished follows the signals of the job's own reports. The step
            // is only a filler; Deliver does not pass it on.
            Queue({Report::Kind::Finished, job, JobStep::ReadRow, result.failedRow, {}, {}, result.outcome});
        },
        Qt::QueuedConnection);
}

void CUnitWorker::StartUp(const QString& devicePath)
{
    Post(Job::StartUp, [this, path = devicePath.toStdString()] {
        CPortStatus status;
        // Preset so that an empty path is reported as a missing device without an attempt to open
        // it.
        status.error = OpenError::NoDevice;
        if (!path.empty())
            status = OpenPortForUse(m_link, path, kBaudRate);
        if (!status.Usable()) {
            Report report{Report::Kind::OpenFailed, Job::StartUp, JobStep::SetClockAtStartup, -1, {}, {}, {}};
            report.text = PortCauseText(status);
            Queue(std::move(report));
            return JobResult{JobOutcome::Failed};
        }
        m_linkOpen = true;
        Watch(path);
        // Assigned in place, because m_timed keeps its timing in this object's delay.
        m_linkState = UnitLinkState{};  // a new link: its timing is learnt afresh
        return RunStartUpJob(Channel(), m_clock, m_linkState, Hooks(Job::StartUp));
    });
}

void CUnitWorker::Watch(const std::string& path)
{
    m_watchPath = StableName(path);
    m_lost = false;
    // Runs within a job, so the timer is created on the thread of its parent m_context. A further
    // StartUp only changes the path and keeps the one timer.
    if (!m_watchTimer) {
        m_watchTimer = new QTimer(m_context);
        m_watchTimer->setInterval(kWatchMs);
        QObject::connect(m_watchTimer, &QTimer::timeout, m_context, [this] { WatchTick(); });
        m_watchTimer->start();
    }
}

void CUnitWorker::WatchTick()
{
    if (m_stop)
        return;
    if (!m_lost) {
        if (!m_link.IsOpen())
            return;  // closed after a failed job: the program is ending
        // A zero wait only polls the line, so an idle tick does not delay a posted job.
        switch (m_link.WaitReadable(std::chrono::nanoseconds::zero())) {
        case CByteChannel::WaitResult::TimedOut:
            return;
        case CByteChannel::WaitResult::Readable:
            Wire().Discard();  // nothing asked for them
            return;
        case CByteChannel::WaitResult::Gone:
            break;
        }
        m_link.Close();
        m_linkOpen = false;
        m_lost = true;
        if (m_trace)
            m_trace->Flush();
        Queue({Report::Kind::Lost, Job::StartUp, JobStep::ReadRow, -1, {}, {}, {}});
        return;
    }
    // Gone: back under the same name, and a unit answers?
    std::error_code ignored;
    // With the error_code overload a failed lookup does not throw but counts as absent, and the
    // next tick looks again.
    if (!std::filesystem::exists(m_watchPath, ignored))
        return;
    if (!OpenPortForUse(m_link, m_watchPath, kBaudRate).Usable())
        return;
    // Probes through Wire() so that the exchange is traced but not timed into m_linkState.
    const bool answered = ProbeUnit(Wire(), m_clock);
    if (m_trace)
        m_trace->Flush();
    if (!answered) {
        // m_lost stays true, so the next tick starts over with the lookup and a fresh open.
        m_link.Close();
        return;
    }
    m_linkOpen = true;
    m_lost = false;
    m_linkState = UnitLinkState{};  // a new link: its timing is learnt afresh
    Queue({Report::Kind::Back, Job::StartUp, JobStep::ReadRow, -1, {}, {}, {}});
}

void CUnitWorker::Read()
{
    Post(Job::Read, [this] { return RunReadJob(Channel(), m_clock, m_linkState, Hooks(Job::Read)); });
}

void CUnitWorker::Write(const std::array<DeviceTimestamp, kSlotCount>& starts, ClockValueAtEdge clockRow)
{
    // The start times are copied and the callback moved into the job, which runs after this call
    // has returned.
    Post(Job::Write, [this, starts, clockRow = std::move(clockRow)] {
        return RunWriteJob(Channel(), m_clock, m_linkState, starts, clockRow, Hooks(Job::Write));
    });
}

void CUnitWorker::Measure()
{
    Post(Job::Measure, [this] {
        ClockOffsetMeasurement result;
        const JobResult job = RunMeasureJob(Channel(), m_clock, m_linkState, result, Hooks(Job::Measure));
        // A measurement that was stopped or failed sends no ClockMeasured, only the JobFinished
        // that Post adds.
        if (job.outcome == JobOutcome::Done) {
            Report report{Report::Kind::Measured, Job::Measure, JobStep::MeasureClock, kClockRow, {}, {}, {}};
            report.measurement = result;
            Queue(std::move(report));
        }
        return job;
    });
}
