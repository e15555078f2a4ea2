#pragma once

// tiklo-cli's part of the clock's history: what sync and offset record, the
// drift they show, and the history command. A history that cannot be used
// is told once per process on standard error and never fails a command
// other than history.

#include "clock_log.h"
#include "clock_sync.h"
#include "cli_output.h"
#include "commands.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

// What a measurement told against the unit's history, for the output:
// the drift since the port's last set, or that it cannot be that unit's
// clock; empty when there is nothing to tell (no history, no base).
struct CDriftNote {
    QString line;      // DriftText or OtherUnitText
    QJsonObject json;  // "drift": the figures, or "other_unit": true
    bool Empty() const { return line.isEmpty(); }
};

// One unit's clock for the history, while a command works on its port: the
// history is read when it is made (before the port is opened), sets and
// measurements are kept as they happen, and Finish writes them once the
// port is let go (a set already while the port is held, when the history
// is free at once, so that an interrupted run keeps it).
class CCliClockLog {
public:
    CCliClockLog(const CCliRequest& request, const std::string& devicePath);
    // Finish().
    ~CCliClockLog();
    CCliClockLog(const CCliClockLog&) = delete;
    CCliClockLog& operator=(const CCliClockLog&) = delete;

    // The port's last set can be the base of a drift.
    bool HasBase() const { return m_log.Known().HasBase(); }
    // Where the unit's clock should be now by its history, for a
    // measurement to start from (ExpectedOffset); nullopt when that narrows
    // nothing.
    std::optional<OffsetPrior> Expected() const;
    // A set on the edge the unit acknowledged (`offsetBefore` its offset
    // before, nullopt for no valid time), written at once unless the history
    // is busy.
    void SetAcknowledged(std::optional<std::chrono::seconds> offsetBefore, const EdgeSetReport& set);
    // Its reading back.
    void SetChecked(const EdgeSetReport& set, const ClockSetCheck& check);
    // A measurement, and what it tells against the history.
    CDriftNote Measured(const ClockOffsetMeasurement& m);
    // Writes what is left, waiting for another writer; tells a cause once
    // per process on standard error.
    void Finish();

private:
    const CCliRequest& m_request;
    CClockLog m_log;
    std::optional<CHistory> m_history;
};

// The history command: the records (of --port's port), oldest first, one
// line each, then a summary per unit (its last set, the drift since with its
// bound, when it will be --tolerance off); as JSON an object of "records"
// and "units". A history that cannot be read exits 1.
int HistoryCommand(const CCliRequest& request, CliOutput& output);
