/*
 * Runs jobs on one serial link in a thread of its own and hands what they find to the thread that
 * owns the worker. Connect and the job calls post closures to m_context, which lives on the
 * worker's thread, so its event loop runs them one after another, with the idle watch taking its
 * turns between them. While a job runs, its hooks turn progress into reports, which Queue and
 * Deliver carry across in order and emit as signals. The same hooks feed the clock's log. The
 * trace and the history path are plain members used on the worker's thread, so they must be set
 * before the first job.
 */
#include "unit_worker.h"

#include "clock_sync.h"
#include "port_check.h"
#include "port_memory.h"
#include "port_system.h"

#include <QSocketNotifier>

// The worker itself stays on the thread that made it and only m_context moves: calls invoked on
// m_context run on the new thread, calls invoked on the worker run on its owner's.
CUnitWorker::CUnitWorker(CWaitClock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_unit(m_clock)
{
    m_thread.setObjectName(QStringLiteral("unit"));
    // Made without a parent, because Qt does not move an object that has one to another thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // Qt still carries out deferred deletions as a thread finishes, so the context goes there
    // together with its children, the watch's timer and notifier.
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

CUnitWorker::~CUnitWorker()
{
    // Must come before any member is destroyed, because a running job reaches the link, the log
    // and the reports through this object.
    Shutdown();
}

void CUnitWorker::Shutdown()
{
    // Set before quit(), which ends the event loop only once the running closure returns; the flag
    // is what lets the job itself stop early, through its stopRequested hook.
    m_stop = true;
    if (m_thread.isRunning()) {
        m_thread.quit();
        // From here on no other thread uses the link or the log, so the lines below may touch them
        // from the calling thread.
        m_thread.wait();
    }
    // Closed directly and not by CloseLink: the notifier was deleted with m_context, and
    // m_watchNotifier still holds its old address.
    m_link.Close();
    m_linkOpen = false;
    // The unit is let go: what is left for the history may wait for it now.
    SaveLog(true);
}

void CUnitWorker::SetWireTrace(CWireTrace* trace)
{
    // The worker keeps the pointer for its own flushes after jobs and probes; the recording goes
    // through m_unit.
    m_trace = trace;
    m_unit.SetTrace(trace);
}

JobHooks CUnitWorker::Hooks(Job job)
{
    JobHooks hooks;
    hooks.stopRequested = [this] { return m_stop.load(); };
    // The running job has already been taken off m_jobsWaiting, so a count above zero means a
    // further job: with a write running and a measurement posted, the count is 1 and the write's
    // reading back gives way.
    hooks.checkStopRequested = [this] { return m_stop.load() || m_jobsWaiting.load() > 0; };
    hooks.starting = [this, job](JobStep step, int row) {
        if (step == JobStep::CheckClock)
            QueueComputerClock(job);  // the window tells the job's outcome as the reading back begins
        Queue({Report::Kind::Step, job, step, row, {}, {}, {}});
    };
    hooks.rowRead = [this, job](int row, const DeviceTimestamp& value, const std::string& text) {
        // Latin-1 gives one character for each byte, so a garbled reply still comes through at its
        // full length.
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
        // Stored before RecordSet is called, here or from clockSynced, since RecordSet and
        // RecordCheck both do nothing while m_pendingSet is empty.
        m_pendingSet = report;
        // The start-up's set is recorded with the offset before it (clockSynced).
        if (job == Job::Write)
            RecordSet(std::nullopt);
        Report r{Report::Kind::Set, job, JobStep::WriteRow, kClockRow, {}, {}, {}};
        r.edgeSet = report;
        Queue(std::move(r));
    };
    hooks.clockChecked = [this, job](const ClockSetCheck& check) {
        RecordCheck(check);
        Report r{Report::Kind::Checked, job, JobStep::CheckClock, kClockRow, {}, {}, {}};
        r.check = check;
        Queue(std::move(r));
    };
    hooks.measuredBeforeSet = [this, job](const ClockOffsetMeasurement& m) {
        Report report{Report::Kind::Measured, job, JobStep::MeasureClock, kClockRow, {}, {}, {}};
        report.measurement = m;
        Queue(std::move(report));
        // Recorded after its own report is queued: RecordMeasurement may queue a drift or another
        // unit, which have to be emitted after ClockMeasured.
        if (m.status == ClockOffsetMeasurement::Status::Measured)
            RecordMeasurement(m, job);
    };
    hooks.clockSynced = [this, job](std::optional<std::chrono::seconds> offsetBefore) {
        RecordSet(offsetBefore);
        Queue({Report::Kind::Synced, job, JobStep::SetClockAtStartup, -1, {}, {}, {}, offsetBefore});
    };
    return hooks;
}

void CUnitWorker::Queue(Report report)
{
    // Only a report that finds the list empty posts a Deliver. If three reports are queued before
    // it runs, the first posts the call and the one call emits all three; an empty list means the
    // earlier Deliver has already taken its share, so none is left behind.
    bool first = false;
    {
        const std::lock_guard lock(m_reportsMutex);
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
        // Taken out whole under the lock and emitted without it, so slots never run with the mutex
        // held and the worker's thread can go on queueing meanwhile.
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
            // A true offset of zero and a missing reading both give 0 seconds; the first argument
            // tells them apart.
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
        case Report::Kind::Connected:
            emit Connected(r.status);
            break;
        case Report::Kind::Checked:
            emit ClockChecked(r.check);
            break;
        case Report::Kind::Computer:
            emit ComputerClockRead(r.computer);
            break;
        case Report::Kind::Set:
            emit ClockSet(r.edgeSet.missedEdges, r.edgeSet.late.count(), r.edgeSet.error.count());
            break;
        case Report::Kind::Drifted:
            emit ClockDrifted(r.drift, r.measuredAt.time_since_epoch().count());
            break;
        case Report::Kind::OtherUnit:
            emit ClockOtherUnit();
            break;
        case Report::Kind::NoHistory:
            // This reads m_historyPath on the owner's thread while the worker's thread may read it
            // too, which requires that the path no longer changes once jobs run.
            emit HistoryUnavailable(r.cause, QString::fromStdString(m_historyPath));
            break;
        case Report::Kind::HeldBack:
            emit LinkHeldBack();
            break;
        }
    }
}

void CUnitWorker::Post(Job job, std::function<JobResult()> run)
{
    if (m_stop)
        return;  // after Shutdown the thread's context is gone
    // A reading back after a set still running gives way to this job.
    ++m_jobsWaiting;
    QMetaObject::invokeMethod(
        m_context,
        [this, job, run = std::move(run)] {
            // Lowered before the job runs, so that its own checkStopRequested does not count the
            // job itself.
            --m_jobsWaiting;
            m_computerTold = false;
            m_pendingSet.reset();
            // Shutdown may have begun since the job was posted; it then ends as Stopped without
            // starting an exchange.
            const JobResult result = m_stop ? JobResult{JobOutcome::Stopped} : run();
            m_pendingSet.reset();  // a set not read back stays unconfirmed
            SaveLog(false);
            // Sorts the failures below. A Read that fails with the adapter gone is told as Lost
            // and looked for; a Recheck failing the same way sets m_lost without a second Lost
            // report; a Measure that fails with the adapter still there closes the link and is not
            // looked for; a Write in that case takes neither branch.
            const bool afterReplug = job == Job::Recheck || job == Job::StartUpOther;
            if (result.outcome == JobOutcome::Failed && result.disconnected && !afterReplug) {
                // The adapter went during the job: told as gone at once, before
                // the job's end, and looked for again as between jobs.
                CloseLink();
                m_linkOpen = false;
                m_lost = true;
                Queue({Report::Kind::Lost, job, JobStep::ReadRow, -1, {}, {}, {}});
            } else if (result.outcome == JobOutcome::Failed && job != Job::Write) {
                CloseLink();
                m_linkOpen = false;
                // Just back, the device may have gone again: look for it.
                if (afterReplug)
                    m_lost = true;
            }
            // A failed write keeps the link: the window stays and may write again.
            ArmWatch();
            // Covers a job that went through without a reading back; where CheckClock began, the
            // starting hook has already told the computer's clock and m_computerTold is set.
            if (result.outcome == JobOutcome::Done && job != Job::Read && job != Job::Recheck && !m_computerTold)
                QueueComputerClock(job);
            // Needs both signs: replies that look held back, and a port not known to be in low
            // latency. The flag is not cleared between jobs, so the report comes once per worker.
            if (!m_heldBackTold && m_unit.State().delay.HeldBack() &&
                m_unit.Serial().LowLatencyState() != LowLatency::Set) {
                m_heldBackTold = true;
                Queue({Report::Kind::HeldBack, job, JobStep::ReadRow, -1, {}, {}, {}});
            }
            // The line is idle between jobs: the last reply reaches the file
            // now rather than with the next exchange.
            if (m_trace)
                m_trace->Flush();
            // Queued last, so that every other report of the job is emitted before JobFinished.
            Queue({Report::Kind::Finished, job, JobStep::ReadRow, result.failedRow, {}, {}, result.outcome});
        },
        Qt::QueuedConnection);
}

void CUnitWorker::QueueComputerClock(Job job)
{
    Report report{Report::Kind::Computer, job, JobStep::CheckClock, kClockRow, {}, {}, {}};
    report.computer = m_computerClock->Status();
    Queue(std::move(report));
    m_computerTold = true;
}

void CUnitWorker::Connect(const QString& devicePath)
{
    if (m_stop)
        return;
    // Posted without Post and so not counted in m_jobsWaiting: a Connect waits its turn but does
    // not cut a reading back short.
    QMetaObject::invokeMethod(
        m_context,
        [this, path = devicePath.toStdString()] {
            CloseLink();
            m_linkOpen = false;
            Report report{Report::Kind::Connected, Job::StartUp, JobStep::ReadRow, -1, {}, {}, {}};
            report.status = ConnectUnit(m_link, path, nullptr, &Wire(), m_clock);
            // Set before the report is queued, so LinkOpen() already agrees with the status when
            // Connected is emitted.
            m_linkOpen = report.status.Usable();
            if (m_trace)
                m_trace->Flush();
            Queue(std::move(report));
        },
        Qt::QueuedConnection);
}

void CUnitWorker::StartUp()
{
    Post(Job::StartUp, [this] {
        if (!m_link.IsOpen())
            return JobResult{JobOutcome::Failed};
        m_linkOpen = true;
        Watch(m_link.DevicePath());
        m_unit.Forget();  // a new link: its timing is learnt afresh
        // Has to come before the job's arguments are worked out: HasBase and Expected both read
        // the log that this call sets up.
        StartLog();
        return RunStartUpJob(Channel(), m_clock, m_unit.State(), Hooks(Job::StartUp), m_log && m_log->Known().HasBase(),
                             Expected());
    });
}

void CUnitWorker::Watch(const std::string& path)
{
    // A device plugged in again may get another path, such as /dev/ttyUSB1 after /dev/ttyUSB0, so
    // the stable name is what gets looked for.
    m_watchPath = StableName(path);
    m_lost = false;
    // Made here, on the worker's thread, so that it fires there; later start-ups reuse it and
    // renew only the name.
    if (!m_watchTimer) {
        m_watchTimer = new QTimer(m_context);
        m_watchTimer->setInterval(kWatchMs);
        QObject::connect(m_watchTimer, &QTimer::timeout, m_context, [this] { WatchTick(); });
    }
    ArmWatch();
}

// Brings notifier and timer in line with the link, and may be called at any time on the worker's
// thread. An open port with descriptor 7 gets a notifier on 7 and no timer; an open port without a
// descriptor, or a lost device, gets the timer; a link closed but not lost gets neither.
void CUnitWorker::ArmWatch()
{
    if (!m_watchTimer)
        return;  // no start-up yet: nothing to watch
    const int fd = m_lost ? -1 : m_link.WatchDescriptor();
    if (m_watchNotifier && m_watchNotifier->socket() != fd) {
        delete m_watchNotifier;
        m_watchNotifier = nullptr;
    }
    if (fd >= 0 && !m_watchNotifier) {
        m_watchNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, m_context);
        QObject::connect(m_watchNotifier, &QSocketNotifier::activated, m_context, [this] { WatchTick(); });
    }
    // The timer while the device is away, or where the port gives no wait;
    // the link closed after a failed job (the program ending) needs neither.
    const bool poll = m_lost || (fd < 0 && m_link.IsOpen());
    // Not started again while active, because that would begin its interval anew, and jobs ending
    // in quick succession could keep putting the next look off.
    if (poll && !m_watchTimer->isActive())
        m_watchTimer->start();
    else if (!poll)
        m_watchTimer->stop();
}

void CUnitWorker::CloseLink()
{
    delete m_watchNotifier;  // before its descriptor is closed
    m_watchNotifier = nullptr;
    m_link.Close();
}

void CUnitWorker::WatchTick()
{
    if (m_stop)
        return;
    WatchStep();
    // The look may have closed the link or opened it again, so the wait has to move between
    // descriptor and timer.
    ArmWatch();
}

void CUnitWorker::WatchStep()
{
    if (!m_lost) {
        if (!m_link.IsOpen())
            return;  // closed after a failed job: the program is ending
        // A wait of zero only asks for the port's state and does not hold up jobs waiting in the
        // event loop.
        switch (m_link.WaitReadable(std::chrono::nanoseconds::zero())) {
        case CByteChannel::WaitResult::TimedOut:
            return;
        case CByteChannel::WaitResult::Readable:
            // Left unread, the bytes would set the notifier off again and again and could be taken
            // for the start of the next job's reply.
            Wire().Discard();  // nothing asked for them
            return;
        case CByteChannel::WaitResult::Gone:
            break;
        }
        CloseLink();
        m_linkOpen = false;
        m_lost = true;
        if (m_trace)
            m_trace->Flush();
        Queue({Report::Kind::Lost, Job::StartUp, JobStep::ReadRow, -1, {}, {}, {}});
        return;
    }
    // Gone: back under the same name, and a unit answers?
    if (!PortExists(m_watchPath))
        return;
    // The name can be there before a unit answers. After a failed probe m_lost stays true, so the
    // timer keeps running and the next tick tries again.
    const bool answered = ConnectUnit(m_link, m_watchPath, nullptr, &Wire(), m_clock).Usable();
    if (m_trace)
        m_trace->Flush();
    if (!answered)
        return;  // the link stays closed
    m_linkOpen = true;
    m_lost = false;
    m_unit.Forget();  // a new link: its timing is learnt afresh
    Queue({Report::Kind::Back, Job::StartUp, JobStep::ReadRow, -1, {}, {}, {}});
}

void CUnitWorker::Read()
{
    Post(Job::Read, [this] { return RunReadJob(Channel(), m_clock, m_unit.State(), Hooks(Job::Read)); });
}

void CUnitWorker::Write(const std::array<DeviceTimestamp, kSlotCount>& starts, ClockValueAtEdge clockRow,
                        std::shared_ptr<CStartLine> startLine, bool measureFirst)
{
    // Held by the job: a job dropped unrun (Shutdown) leaves the line too.
    auto seat = std::make_shared<CStartLineSeat>(std::move(startLine));
    Post(Job::Write, [this, starts, clockRow = std::move(clockRow), seat, measureFirst] {
        JobHooks hooks = Hooks(Job::Write);
        hooks.starting = [seat, starting = std::move(hooks.starting)](JobStep step, int row) {
            // Other rows pass straight through. At the clock row the seat arrives before the step
            // is handed on, so StepStarting for that row is queued only once the waiting is over.
            if (step == JobStep::WriteRow && row == kClockRow)
                seat->Arrive();
            starting(step, row);
        };
        // m_log is the one the last start-up made; before any start-up there is none, and the
        // write runs without measuring first.
        const bool drift = measureFirst && m_log && m_log->Known().HasBase();
        const JobResult result =
            RunWriteJob(Channel(), m_clock, m_unit.State(), starts, clockRow, hooks, drift, drift ? Expected() : std::nullopt);
        // Reached on every outcome, so a job that failed on an earlier row does not keep the other
        // units waiting at the line.
        seat->Leave();
        return result;
    });
}

void CUnitWorker::Measure()
{
    Post(Job::Measure, [this] {
        ClockOffsetMeasurement result;
        const JobResult job =
            RunMeasureJob(Channel(), m_clock, m_unit.State(), result, Hooks(Job::Measure), Expected());
        if (job.outcome == JobOutcome::Done) {
            Report report{Report::Kind::Measured, Job::Measure, JobStep::MeasureClock, kClockRow, {}, {}, {}};
            report.measurement = result;
            Queue(std::move(report));
            // A job can end as Done without having pinned the offset down; such a result is
            // reported but kept out of the log.
            if (result.status == ClockOffsetMeasurement::Status::Measured)
                RecordMeasurement(result, Job::Measure);
        }
        return job;
    });
}

void CUnitWorker::Recheck()
{
    // The same reading as Read under another label, and Post goes by the label when the job fails.
    Post(Job::Recheck, [this] { return RunReadJob(Channel(), m_clock, m_unit.State(), Hooks(Job::Recheck)); });
}

void CUnitWorker::StartUpOther()
{
    // Neither starts the watch nor forgets the timing, as StartUp does: the watch already runs on
    // this name, and WatchStep called Forget when the link came back.
    Post(Job::StartUpOther, [this] {
        StartLog();
        return RunStartUpJob(Channel(), m_clock, m_unit.State(), Hooks(Job::StartUpOther),
                             m_log && m_log->Known().HasBase(), Expected());
    });
}

void CUnitWorker::SetHistoryFile(std::string path)
{
    m_historyPath = std::move(path);
}

bool CUnitWorker::HistoryOk(const HistoryCause& cause)
{
    if (!cause)
        return true;
    m_history.reset();
    // std::exchange sets the flag and returns its old value: the first cause gets false and queues
    // the report, later ones get true and stay silent. With the flag set, History() returns null
    // from then on.
    if (!std::exchange(m_historyFailed, true)) {
        Report report{Report::Kind::NoHistory, Job::StartUp, JobStep::ReadRow, -1, {}, {}, {}};
        report.cause = cause;
        Queue(std::move(report));
    }
    return false;
}

// Opens the file on first use and keeps it open. The pointer leads into m_history, which HistoryOk
// resets on a cause, so fetch it anew for each use.
CHistory* CUnitWorker::History()
{
    if (m_historyPath.empty() || m_historyFailed)
        return nullptr;
    if (!m_history) {
        CHistory history;
        if (!HistoryOk(history.Open(m_historyPath)))
            return nullptr;
        m_history = std::move(history);
    }
    return &*m_history;
}

std::optional<OffsetPrior> CUnitWorker::Expected()
{
    if (!m_log)
        return std::nullopt;
    const std::optional<ExpectedClock> expected = ExpectedOffset(m_log->Known(), UtcNow());
    if (!expected)
        return std::nullopt;
    return OffsetPrior{expected->offset, expected->bound};
}

std::chrono::sys_time<std::chrono::milliseconds> CUnitWorker::UtcNow()
{
    // Taken from m_clock, the clock the jobs are paced by, so that logged times and the edges of
    // sets share one source.
    return UtcOf(m_clock.LocalAt(m_clock.Now()));
}

void CUnitWorker::StartLog()
{
    // A log already there keeps what it holds and is not written yet.
    SaveLog(false);
    m_log.emplace(m_link.DevicePath());
    // Without a usable history the log starts with nothing loaded, and the job goes on all the
    // same.
    if (CHistory* history = History())
        HistoryOk(m_log->Load(*history));
}

void CUnitWorker::RecordSet(std::optional<std::chrono::seconds> offsetBefore)
{
    if (!m_pendingSet || !m_log)
        return;
    const EdgeSetReport& set = *m_pendingSet;
    // An edge that is no valid time gives no value and ends in SetElsewhere. So does a unit given
    // 13:00:05 on the 12:00:05 edge; given 12:00:05 on that edge, it goes to SetAcknowledged.
    const std::optional<std::chrono::local_seconds> edge = ToLocalSeconds(set.edge);
    // A clock row edited by the user sets the unit off the computer's clock
    // on purpose: recorded, but no start for a drift.
    if (edge && set.value == set.edge)
        m_log->SetAcknowledged(UtcOf(*edge), offsetBefore, SetBound(set, nullptr));
    else
        m_log->SetElsewhere(UtcNow());
    SaveLog(false);  // an interrupted job keeps it
}

void CUnitWorker::RecordCheck(const ClockSetCheck& check)
{
    if (!m_pendingSet || !m_log)
        return;
    // `agrees` counts only together with a real measurement; a reading back that measured nothing
    // is logged as unconfirmed and without an offset.
    const bool measured = check.after.status == ClockOffsetMeasurement::Status::Measured;
    m_log->SetChecked(SetBound(*m_pendingSet, &check), measured && check.agrees,
                      measured ? std::optional(std::pair(check.after.offset, check.after.uncertainty)) : std::nullopt,
                      UtcNow());
}

void CUnitWorker::RecordMeasurement(const ClockOffsetMeasurement& m, Job job)
{
    if (!m_log)
        return;
    const auto at = UtcNow();
    // The log takes the measurement in any case; only what it concludes is held back when there is
    // no usable history.
    const MeasurementJudgement judged = m_log->Measured(at, m.offset, m.uncertainty, kDriftTolerance);
    if (m_historyPath.empty() || m_historyFailed)
        return;  // nothing known to judge by
    // Another unit comes first, since a drift reckoned from a different unit's set would mean
    // nothing; at most one of the two reports is queued.
    if (judged.otherUnit) {
        Queue({Report::Kind::OtherUnit, job, JobStep::MeasureClock, kClockRow, {}, {}, {}});
    } else if (judged.drift) {
        Report report{Report::Kind::Drifted, job, JobStep::MeasureClock, kClockRow, {}, {}, {}};
        report.drift = *judged.drift;
        report.measuredAt = at;
        Queue(std::move(report));
    }
}

void CUnitWorker::SaveLog(bool wait)
{
    if (!m_log || !m_log->Pending())
        return;
    // With no path, or a history already given up, this is null and the records stay in memory
    // only.
    if (CHistory* history = History()) {
        const HistoryCause cause = m_log->Save(*history, wait);
        // Busy without waiting: tried again after the next job.
        if (wait || cause.problem != HistoryCause::Problem::Busy)
            HistoryOk(cause);
    }
}
