#pragma once

// tiklo-cli's part of the clock's history: what sync and offset record, the
// drift an offset shows, and the history command. A history that cannot be
// used is told once per process on standard error and never fails a command.

#include "clock_sync.h"
#include "cli_output.h"
#include "commands.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

// The drift since the port's last set, for offset's output; empty when there
// was no earlier set (or no history).
struct CDriftNote {
    QString line;      // DriftText
    QJsonObject json;  // the figures
    bool Empty() const { return line.isEmpty(); }
};

// sync: records the set on `devicePath` (`offsetBefore` as the unit was
// before it, nullopt for no valid time; its bound as SetBound tells) and the
// reading back after it, when it measured.
void RecordSync(const CCliRequest& request, const std::string& devicePath, std::optional<std::chrono::seconds> offsetBefore,
                const EdgeSetReport& set, const ClockSetCheck& check);

// offset: records the measurement on `devicePath` and tells the drift since
// the port's last set.
CDriftNote RecordOffset(const CCliRequest& request, const std::string& devicePath, const ClockOffsetMeasurement& m);

// The history command: the records (of --port's port), oldest first, one
// line each or a JSON array.
int HistoryCommand(const CCliRequest& request, CliOutput& output);
