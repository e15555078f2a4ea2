#include "unit_session.h"

#include "port_check.h"

#include <QFile>

#include <utility>

CUnitSession::CUnitSession(CWaitClock& clock, QObject* parent)
    : QObject(parent), m_own(std::make_unique<CUnitWorker>(clock)), m_worker(m_own.get())
{
    Follow();
}

CUnitSession::CUnitSession(CUnitWorker& worker, QObject* parent) : QObject(parent), m_worker(&worker)
{
    Follow();
}

CUnitSession::~CUnitSession()
{
    m_worker->disconnect(this);
    if (m_own)
        m_own->Shutdown();
}

void CUnitSession::SetPath(const std::string& path)
{
    m_path = path;
    emit Changed();
}

QString CUnitSession::PortName() const
{
    return QFile::decodeName(QByteArray::fromStdString(StableName(m_path)));
}

void CUnitSession::SetState(State state, Outcome outcome)
{
    m_state = state;
    if (state == State::Ready)
        m_outcome = outcome;
    emit Changed();
}

void CUnitSession::Follow()
{
    CUnitWorker* w = m_worker;
    // Which job the reports that carry none belong to.
    auto job = std::make_shared<CUnitWorker::Job>(CUnitWorker::Job::StartUp);
    connect(w, &CUnitWorker::StepStarting, this, [this, job](CUnitWorker::Job running, JobStep, int) {
        *job = running;
        if (m_state != State::Working)
            SetState(State::Working);
    });
    connect(w, &CUnitWorker::RowRead, this, [this, job](int row, const DeviceTimestamp& value, const QString&) {
        UnitValues& into = *job == CUnitWorker::Job::Recheck ? m_found : m_values;
        if (row < kSlotCount)
            into.starts[static_cast<std::size_t>(row)] = value;
        emit Changed();
    });
    connect(w, &CUnitWorker::RowWritten, this, [this](int row, const DeviceTimestamp& value) {
        if (row < kSlotCount)
            m_values.starts[static_cast<std::size_t>(row)] = value;
    });
    connect(w, &CUnitWorker::ClockOffset, this, [this, job](qint64 seconds) {
        (*job == CUnitWorker::Job::Recheck ? m_found : m_values).clockOffset = std::chrono::seconds(seconds);
    });
    connect(w, &CUnitWorker::ClockSynced, this, [this](bool known, qint64 seconds) {
        m_startedUp = true;
        m_offsetAtConnect = known ? std::optional(std::chrono::seconds(seconds)) : std::nullopt;
    });
    connect(w, &CUnitWorker::ClockChecked, this, [this](const ClockSetCheck& check) {
        m_check = check;
        m_measuredLast = false;
    });
    connect(w, &CUnitWorker::ClockMeasured, this, [this, job](const ClockOffsetMeasurement& m) {
        m_measurement = m;
        m_measuredLast = true;
        // A start-up measures the unit before setting it when its history
        // has a set to tell the drift from.
        if (*job == CUnitWorker::Job::StartUp || *job == CUnitWorker::Job::StartUpOther)
            m_measuredAtConnect = m;
    });
    connect(w, &CUnitWorker::ClockDrifted, this, [this](const ClockDrift& drift, qint64) { m_drift = drift; });
    connect(w, &CUnitWorker::Connected, this, [this](const CPortStatus& status) {
        if (!std::exchange(m_connecting, false))
            return;  // the port dialog's probe
        if (!status.Usable()) {
            m_refusal = status;
            SetState(State::Refused);
            return;
        }
        SetState(State::Working);
        m_worker->StartUp();
    });
    connect(w, &CUnitWorker::LinkLost, this, [this] { SetState(State::Gone); });
    connect(w, &CUnitWorker::LinkBack, this, [this] {
        if (!m_own) {
            SetState(State::Working);  // the window reads it
            return;
        }
        // Nothing is sent to what answers under the name before it has been
        // read and compared with what this unit held.
        m_found = {};
        SetState(State::Working);
        m_worker->Recheck();
    });
    connect(w, &CUnitWorker::JobFinished, this,
            [this](CUnitWorker::Job finished, JobOutcome outcome, int) { OnJobFinished(finished, outcome); });
}

void CUnitSession::OnJobFinished(CUnitWorker::Job job, JobOutcome outcome)
{
    using Job = CUnitWorker::Job;
    const bool ok = outcome == JobOutcome::Done;
    if (job == Job::Recheck || job == Job::StartUpOther) {
        if (!ok) {
            SetState(State::Gone);  // the worker looks for it again
        } else if (job == Job::StartUpOther) {
            m_readOnce = true;
            SetState(State::Ready, Outcome::Other);
        } else if (!m_own || SameUnit(m_values, m_found)) {
            SetState(State::Ready, Outcome::Back);
        } else {
            // Another unit on the port: its own clock set and rows read;
            // nothing of the one before is its.
            m_values = {};
            m_check.reset();
            m_measurement.reset();
            m_drift.reset();
            m_worker->StartUpOther();
        }
        return;
    }
    if (!ok) {
        // A device that went during the job was told as gone already
        // (LinkLost): it stays so, and is looked for again.
        if (m_state != State::Gone)
            SetState(outcome == JobOutcome::Stopped ? State::Ready : State::Failed);
    } else if (job == Job::Write && m_running) {
        m_worker->Read();  // what the unit holds now, to compare
        return;
    } else {
        Outcome found = m_outcome;  // a read alone changes nothing of the clock
        if (job == Job::StartUp)
            found = Outcome::StartedUp;
        else if (job == Job::Measure)
            found = Outcome::Measured;
        else if (job == Job::Write || (job == Job::Read && m_running))
            found = Outcome::Set;
        if (job != Job::Measure && job != Job::Write)
            m_readOnce = true;
        SetState(State::Ready, found);
    }
    if (std::exchange(m_running, false))
        emit Finished(ok && (job != Job::Measure || (m_measurement && m_measurement->status ==
                                                                          ClockOffsetMeasurement::Status::Measured)));
}

void CUnitSession::ConnectAndStartUp(const std::string& path)
{
    SetPath(path);
    SetState(State::Connecting);
    m_connecting = true;
    m_worker->Connect(QString::fromStdString(path));
}

void CUnitSession::StartUpConnected()
{
    SetState(State::Working);
    m_worker->StartUp();
}

void CUnitSession::WriteAll(const std::array<DeviceTimestamp, kSlotCount>& starts,
                            std::shared_ptr<CStartLine> startLine)
{
    m_running = true;
    SetState(State::Working);
    // The computer's clock at the edge: every unit the same time.
    m_worker->Write(starts, TickingClockRow(std::chrono::seconds(0)), std::move(startLine), true);
}

void CUnitSession::MeasureAll()
{
    m_running = true;
    SetState(State::Working);
    m_worker->Measure();
}

std::optional<std::chrono::microseconds> CUnitSession::LastClockOffset() const
{
    using Status = ClockOffsetMeasurement::Status;
    if (m_measuredLast && m_measurement && m_measurement->status == Status::Measured)
        return m_measurement->offset;
    if (!m_measuredLast && m_check && m_check->after.status == Status::Measured)
        return m_check->after.offset;
    return std::nullopt;
}

std::chrono::microseconds CUnitSession::LastClockUncertainty() const
{
    if (m_measuredLast && m_measurement)
        return m_measurement->uncertainty;
    return m_check ? m_check->after.uncertainty : std::chrono::microseconds(0);
}
