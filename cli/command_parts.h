#pragma once

// What tiklo-cli's commands share, for the files they are split into: the
// connection to one unit and one unit's part of a command
// (unit_connection.cpp), the choice of the port (port_choice.cpp), the
// schedule commands (schedule_commands.cpp), the clock commands
// (clock_commands.cpp), and the run over one or several units
// (commands.cpp). Private to tiklo-cli's commands.

#include "cli_output.h"
#include "commands.h"
#include "history_command.h"

#include "cause_text.h"
#include "clock_sync.h"
#include "computer_clock.h"
#include "port_check.h"
#include "port_list.h"
#include "port_text.h"
#include "schedule_file.h"
#include "start_line.h"
#include "unit_link.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CPortMap;

namespace cli {

// Bytes on the wire as reviewable text.
QString Wire(const std::string& bytes);
// "PORT: Tento port nelze použít! CAUSE", the port dialog's refusal in one line.
QString RefusalLine(const QString& port, const CPortStatus& status);

struct UnitRun;

// The link to the unit, traced when asked, with the last exchange kept.
class CUnitConnection {
public:
    // `delay`: the set-clock command's delay stated by hand (--delay).
    explicit CUnitConnection(CWireTrace* trace, std::optional<std::chrono::nanoseconds> delay = std::nullopt)
        : m_unit(CWaitClock::Monotonic(), trace)
    {
        m_unit.State().delay.SetManualDelay(delay);
    }

    // Opens `path` unless another program holds it, checks that a unit
    // answers and remembers the port in `memory`; the exit code and one line
    // in `error` when not, and whether the port opened and no unit answered
    // in `silent`.
    // `memory` may be null: nothing is remembered.
    int Connect(const std::string& path, const CPortMemory* memory, QString& error, bool* silent = nullptr)
    {
        const CPortStatus status = ConnectUnit(m_unit.Serial(), path, memory, &Channel());
        if (silent)
            *silent = status.unitSilent;
        if (status.Usable())
            return kExitOk;
        error = RefusalLine(PathText(path), status);
        return status.unitSilent ? kExitExchange : kExitPort;
    }

    // Every exchange through it times the link (the probe too).
    CByteChannel& Channel() { return m_unit.Channel(); }
    UnitLinkState& State() { return m_unit.State(); }
    std::string Path() const { return m_unit.Serial().DevicePath(); }

    // The device went away (the adapter was disconnected).
    bool Disconnected() { return ChannelGone(m_unit.Serial()); }
    // The exit code of the last exchange's failure: the adapter gone is the
    // port's failure, anything else the unit's.
    int FailureCode() { return Disconnected() ? kExitPort : kExitExchange; }
    const std::string& LastSent() const { return m_unit.Last().LastSent(); }
    // Once a run's exchanges showed an adapter that holds replies back and
    // that the link could not make quicker: where to lower its timer.
    void TellHeldBack(UnitRun& run) const;

    // Why the last exchange failed, as one line.
    QString ExchangeFailure()
    {
        std::string command = m_unit.Last().LastSent();
        if (Disconnected()) {
            if (!command.empty() && command.back() == '\n')
                command.pop_back();
            return CCli::tr("Chyba při komunikaci: %1 (při „%2“)").arg(DisconnectedText(), Wire(command));
        }
        if (!command.empty() && command.back() == '\n')
            command.pop_back();
        if (m_unit.Last().LastRead().empty())
            return CCli::tr("Chyba při komunikaci: jednotka neodpověděla na „%1“ do %2 s; zkontrolujte její napájení a kabel.")
                .arg(Wire(command))
                .arg(kReplyLimit.count());
        return CCli::tr("Chyba při komunikaci: na „%1“ jednotka odpověděla chybně („%2“); zkuste to znovu, případně jednotku vypněte a zapněte.")
            .arg(Wire(command), Wire(m_unit.Last().LastRead()));
    }

private:
    CUnitLink m_unit;
};

// One unit's part of a command.
struct UnitRun {
    std::string path;  // the device path it runs on
    int rc = kExitOk;
    bool silent = false;  // the port opened but no unit answered
    CliOutput output;
    QString error;     // the last failure's line, as printed after "tiklo-cli: "
    QJsonObject json;  // the result as JSON (read, sync, offset, write)
    std::optional<ClockOffsetMeasurement> clock;  // sync, offset: the unit's clock measured
    // Several units: every unit that connected waits here for the others,
    // so that the clocks are set together, on the same second's edge as
    // far as the links allow. A unit that fails before lets the others go.
    CStartLineSeat* seat = nullptr;

    void WaitAtStartLine()
    {
        if (seat)
            seat->Arrive();
    }
    // A failure of this unit: one line on standard error; returns `code`.
    int Fail(int code, const QString& line)
    {
        error = line;
        return output.Fail(code, line);
    }
};

// unit_connection.cpp
// "Start 1:" .. "Start 7:", "Aktuální čas:".
QString RowLabel(int slot);
bool Connect(const CCliRequest& request, CUnitConnection& unit, UnitRun& run);
void Probe(const CCliRequest& request, UnitRun& run);

// port_choice.cpp
QString PortListText(const std::vector<CPortEntry>& ports);
int ResolvePort(CPortMap& map, const QString& port, std::string& path, QString& error);
int ChoosePort(const CCliRequest& request, std::string& path, QString& error);
int Ports(const CCliRequest& request, CliOutput& output);

// schedule_commands.cpp
void Read(const CCliRequest& request, UnitRun& run);
int LoadWanted(const CCliRequest& request, CSchedule& wanted, CliOutput& output);
void Write(const CCliRequest& request, const CSchedule& wanted, UnitRun& run);

// clock_commands.cpp
QString MsText(double ms);
QString UncertaintyText(std::chrono::microseconds us);
QJsonObject ComputerClockJson(const ComputerClockStatus& status);
void Sync(const CCliRequest& request, UnitRun& run);
void Offset(const CCliRequest& request, UnitRun& run);

// commands.cpp
std::vector<UnitRun> UnitsToRun(const CCliRequest& request);
int RunOnUnits(const CCliRequest& request, const std::function<void(UnitRun&)>& perUnit, const ComputerClockStatus* computer);

}  // namespace cli
