#pragma once

#include "history.h"
#include "row_model.h"
#include "start_line.h"
#include "unit_worker.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

// One unit of the window: its worker (and so its link), what was read from
// it, how its clock was found and set, whether it went away and came back,
// and what its row in the units view shows.
//
// A session either owns its worker (a unit added beside the window's own)
// and then runs its start-up and its replug itself, or follows the window's
// worker, whose start-up, jobs and replug the window runs: then the session
// only keeps what the worker reports. Either way WriteAll and MeasureAll run
// the jobs of "Nastavit vše" and "Změřit vše" on it. Lives on the window's
// thread; every signal of its worker is taken there.
class CUnitSession : public QObject {
    Q_OBJECT

public:
    enum class State {
        Connecting,  // the port is being opened and probed
        Refused,     // the port could not be used, or no unit answers (Refusal())
        Working,     // a job runs (Step() tells which)
        Ready,       // connected, read, nothing under way
        Failed,      // an exchange failed; the link is closed
        Gone         // the device went away; its name is watched for
    };
    // What the last job of the session found, shown while Ready.
    enum class Outcome { None, StartedUp, Set, Measured, Back, Other };

    // A session with a worker of its own, pacing its exchanges by `clock`
    // (the computer's clock; must outlive the session).
    explicit CUnitSession(CWaitClock& clock, QObject* parent = nullptr);
    // A session that follows `worker` (not owned; must outlive the session).
    explicit CUnitSession(CUnitWorker& worker, QObject* parent = nullptr);
    ~CUnitSession() override;

    CUnitWorker& Worker() { return *m_worker; }
    bool OwnsWorker() const { return m_own != nullptr; }

    // The device path in use, and the name the row shows (the port's
    // stable name).
    void SetPath(const std::string& path);
    const std::string& Path() const { return m_path; }
    QString PortName() const;

    // Owned worker: opens `path` and, once a unit answers, runs the start-up
    // (the clock set and every row read). A refused port ends as Refused.
    void ConnectAndStartUp(const std::string& path);
    // Owned worker, once the port dialog has opened its port and a unit
    // answered there: the start-up.
    void StartUpConnected();
    // "Nastavit vše": writes `starts`, sets the clock from the computer's on
    // `startLine`'s edge and reads the unit back. Finished tells the end.
    void WriteAll(const std::array<DeviceTimestamp, kSlotCount>& starts, std::shared_ptr<CStartLine> startLine);
    // "Změřit vše": measures the unit's clock. Finished tells the end.
    void MeasureAll();
    // Neither connecting nor busy nor gone: WriteAll and MeasureAll may run.
    bool CanRun() const { return m_state == State::Ready && m_worker->LinkOpen(); }

    State CurrentState() const { return m_state; }
    Outcome LastOutcome() const { return m_outcome; }
    const CPortStatus& Refusal() const { return m_refusal; }
    // What was read from the unit (start times, the clock's offset).
    const UnitValues& Values() const { return m_values; }
    bool ReadOnce() const { return m_readOnce; }
    // The start-up's whole-second comparison before its set; nullopt when
    // the unit's reading was no valid time, or before the start-up.
    std::optional<std::chrono::seconds> OffsetAtConnect() const { return m_offsetAtConnect; }
    // The unit's clock measured to the millisecond on connecting, before its
    // set (only when its history had a set to tell the drift from).
    const std::optional<ClockOffsetMeasurement>& MeasuredAtConnect() const { return m_measuredAtConnect; }
    bool OffsetAtConnectKnown() const { return m_startedUp; }
    // The unit's clock read back after the last set, and the last
    // measurement of it; and the drift since the last set, once measured.
    const std::optional<ClockSetCheck>& LastCheck() const { return m_check; }
    const std::optional<ClockOffsetMeasurement>& LastMeasurement() const { return m_measurement; }
    const std::optional<ClockDrift>& Drift() const { return m_drift; }
    // The unit's clock minus the computer's as last found (read back after
    // a set, or measured), within LastClockUncertainty.
    std::optional<std::chrono::microseconds> LastClockOffset() const;
    std::chrono::microseconds LastClockUncertainty() const;

signals:
    // Anything the row shows changed.
    void Changed();
    // A job of WriteAll or MeasureAll has ended (both of WriteAll's when the
    // first went through); `ok` when every exchange went through.
    void Finished(bool ok);

private:
    void Follow();
    void OnJobFinished(CUnitWorker::Job job, JobOutcome outcome);
    void SetState(State state, Outcome outcome = Outcome::None);

    std::unique_ptr<CUnitWorker> m_own;
    CUnitWorker* m_worker = nullptr;
    std::string m_path;
    State m_state = State::Connecting;
    Outcome m_outcome = Outcome::None;
    CPortStatus m_refusal;
    UnitValues m_values;
    UnitValues m_found;  // what a Recheck read, compared with m_values
    bool m_readOnce = false;
    bool m_startedUp = false;
    bool m_running = false;  // WriteAll or MeasureAll under way
    bool m_connecting = false;  // ConnectAndStartUp waits for the probe
    std::optional<std::chrono::seconds> m_offsetAtConnect;
    std::optional<ClockOffsetMeasurement> m_measuredAtConnect;
    std::optional<ClockSetCheck> m_check;
    std::optional<ClockOffsetMeasurement> m_measurement;
    std::optional<ClockDrift> m_drift;
    bool m_measuredLast = false;  // the measurement is newer than the check
};
