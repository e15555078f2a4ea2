#include "commands.h"

#include "command_parts.h"

#include "clock_text.h"
#include "locale_text.h"
#include "clock_sync.h"
#include "history_command.h"
#include "port_list.h"
#include "schedule_file.h"
#include "serial_link.h"
#include "start_line.h"
#include "unit_jobs.h"
#include "unit_link.h"
#include "unit_registry.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace cli {

// The device paths of a command on several units: each --port, or with
// --all every listed port. A port that cannot be used is a failed run.
std::vector<UnitRun> UnitsToRun(const CCliRequest& request)
{
    std::vector<UnitRun> runs;
    std::vector<std::string> seen;
    const auto add = [&](UnitRun run) {
        // One device named twice, also under two names (a link and its
        // device): one unit, or the second would find it held by the first.
        if (run.rc == kExitOk && std::any_of(seen.begin(), seen.end(), [&run](const std::string& path) {
                return SameDevice(path, run.path);
            }))
            return;
        seen.push_back(run.path);
        runs.push_back(std::move(run));
    };
    if (request.all) {
        for (const CPortEntry& port : CPortList(*request.portMap).List()) {
            UnitRun run;
            run.path = port.path;
            add(std::move(run));
        }
        return runs;
    }
    for (const QString& port : request.ports) {
        UnitRun run;
        QString error;
        run.rc = ResolvePort(*request.portMap, port, run.path, error);
        if (run.rc != kExitOk)
            run.Fail(run.rc, error);
        add(std::move(run));
    }
    return runs;
}

// Runs `perUnit` on each unit at once, each on its own thread (so that the
// clocks are set on the same second's edge), then prints each unit's output
// in the order the units were named, each line led by its port, and for the
// clock commands the spread of the units' clocks. Returns the worst exit code.
int RunOnUnits(const CCliRequest& request, const std::function<void(UnitRun&)>& perUnit, const ComputerClockStatus* computer)
{
    std::vector<UnitRun> runs = UnitsToRun(request);
    std::vector<UnitRun*> starting;
    for (UnitRun& run : runs) {
        if (run.rc == kExitOk)
            starting.push_back(&run);
    }
    RunOnUnitsTogether(int(starting.size()), CWaitClock::Monotonic(), [&](int index, CStartLineSeat& seat) {
        UnitRun& run = *starting[static_cast<std::size_t>(index)];
        run.seat = &seat;
        perUnit(run);
        run.seat = nullptr;
    });
    int worst = kExitOk;
    QJsonArray units;
    std::vector<const ClockOffsetMeasurement*> clocks;
    CliOutput output;
    for (UnitRun& run : runs) {
        const QString port = PathText(run.path);
        if (request.all && run.silent) {
            // --all: a port where no unit answers is no unit.
            output.Note(CCli::tr("%1: žádná jednotka neodpovídá; vynechán.").arg(port));
            continue;
        }
        worst = std::max(worst, run.rc);
        if (run.clock)
            clocks.push_back(&*run.clock);
        QJsonObject json = run.json;
        json.insert(QStringLiteral("port"), port);
        json.insert(QStringLiteral("exit_code"), run.rc);
        if (run.rc != kExitOk)
            json.insert(QStringLiteral("error"), run.error);
        units.append(json);
        const QString lead = port + QStringLiteral(": ");
        for (const QByteArray& line : run.output.out.split('\n')) {
            if (!line.isEmpty() && !request.json)
                output.Line(lead + QString::fromUtf8(line));
        }
        for (const QByteArray& line : run.output.err.split('\n')) {
            if (line.isEmpty())
                continue;
            QString text = QString::fromUtf8(line).mid(int(std::strlen("tiklo-cli: ")));
            output.Fail(run.rc, text.startsWith(port) ? text : lead + text);
        }
    }
    // The spread: how far apart the units' clocks are, and how far that is
    // known (the two largest uncertainties together).
    std::optional<double> spread;
    double spreadUncertainty = 0.0;
    if (!clocks.empty()) {
        const auto [low, high] = std::minmax_element(clocks.begin(), clocks.end(), [](auto* a, auto* b) {
            return a->offset < b->offset;
        });
        spread = Tenths(Ms((*high)->offset - (*low)->offset));
        std::vector<std::chrono::microseconds> u;
        for (const ClockOffsetMeasurement* c : clocks)
            u.push_back(c->uncertainty);
        std::sort(u.begin(), u.end(), std::greater<>());
        spreadUncertainty = Ms(u[0] + (u.size() > 1 ? u[1] : std::chrono::microseconds(0)));
    }
    if (computer && !clocks.empty() && !request.json)
        output.Note(ComputerClockLine(*computer));
    if (request.json) {
        QJsonObject doc {{QStringLiteral("units"), units}};
        if (computer)
            doc.insert(QStringLiteral("computer_clock"), ComputerClockJson(*computer));
        if (spread) {
            doc.insert(QStringLiteral("spread_ms"), *spread);
            doc.insert(QStringLiteral("spread_uncertainty_ms"), Tenths(spreadUncertainty));
        }
        output.Json(doc);
    } else if (spread) {
        output.Line(CCli::tr("%1, rozptyl hodin %2 ms (±%3 ms)")
                        .arg(UnitCountText(int(clocks.size())), DecimalText(*spread, 1),
                             UncertaintyText(std::chrono::microseconds(std::llround(spreadUncertainty * 1000.0)))));
    }
    if (units.isEmpty() && worst == kExitOk)
        worst = output.Fail(kExitExchange, CCli::tr("Na žádném portu neodpovídá jednotka; zkontrolujte napájení a kabely jednotek."));
    output.PrintAndClear(request.capture);
    return worst;
}

}  // namespace cli

using namespace cli;

int FailWith(int code, const QString& line)
{
    // Flushed first so that, when both streams go to the same place, results already printed
    // appear ahead of the error line.
    std::fflush(stdout);
    std::fprintf(stderr, "tiklo-cli: %s\n", line.toUtf8().constData());
    return code;
}

int RunCommand(const CCliRequest& request)
{
    using PerUnit = std::function<void(const CCliRequest&, UnitRun&)>;
    static const std::map<QString, PerUnit> perUnit = {
        {QStringLiteral("probe"), Probe}, {QStringLiteral("read"), Read},
        {QStringLiteral("sync"), Sync},   {QStringLiteral("offset"), Offset},
    };
    const QString& command = request.command;
    CliOutput output;
    const auto fail = [&](int code, const QString& line) {
        output.Fail(code, line);
        output.PrintAndClear(request.capture);
        return code;
    };
    const bool known = command == QLatin1String("ports") || command == QLatin1String("write") ||
                       command == QLatin1String("history") || perUnit.count(command);
    if (!known)
        return fail(kExitUsage, CCli::tr("Neznámý příkaz „%1“; viz tiklo-cli --help.").arg(command));
    if (command != QLatin1String("write") && !request.args.isEmpty())
        return fail(kExitUsage, CCli::tr("Příkaz %1 nebere argumenty („%2“).").arg(command, request.args.front()));
    const bool clockCommand = command == QLatin1String("sync") || command == QLatin1String("offset");
    if (request.Several() && !clockCommand && command != QLatin1String("write") && command != QLatin1String("read"))
        return fail(kExitUsage,
                    CCli::tr("Více jednotek (--all, --port víckrát) berou jen příkazy read, sync, offset a write."));
    if (request.Several() && request.trace)
        return fail(kExitUsage, CCli::tr("Volba --trace platí jen pro jednu jednotku; zadejte jeden port."));

    // Simulated units on pseudo-terminals are ports like any other here.
    for (const std::string& path : CUnitRegistry(request.unitRegistry).List())
        request.portMap->Register(path, CCli::tr("simulovaná jednotka (tiklo-unit)").toStdString());

    if (command == QLatin1String("ports")) {
        const int rc = Ports(request, output);
        output.PrintAndClear(request.capture);
        return rc;
    }
    if (command == QLatin1String("history")) {
        const int rc = HistoryCommand(request, output);
        output.PrintAndClear(request.capture);
        return rc;
    }
    PerUnit run = command == QLatin1String("write") ? PerUnit() : perUnit.at(command);
    CSchedule wanted;
    if (command == QLatin1String("write")) {
        if (const int rc = LoadWanted(request, wanted, output); rc != kExitOk) {
            output.PrintAndClear(request.capture);
            return rc;
        }
        run = [&wanted](const CCliRequest& r, UnitRun& unit) { Write(r, wanted, unit); };
    }

    // The computer's clock, which the unit's clock is set from and measured
    // against: said beside every result, and with --max-error a set is refused
    // when it may be further off.
    std::optional<ComputerClockStatus> computer;
    if (clockCommand) {
        computer = request.computerClock->Status();
        if (command == QLatin1String("sync") && request.maxError && !ComputerClockWithin(*computer, *request.maxError)) {
            const QString limit = CCli::tr("%1 ms").arg(static_cast<double>(request.maxError->count()) / 1000.0);
            if (computer->sync == ComputerClockStatus::Sync::Unknown)
                return fail(kExitExchange, CCli::tr("Chybu hodin počítače nelze zjistit; s --max-error %1 "
                                                        "hodiny jednotky nenastavuji.").arg(limit));
            return fail(kExitExchange,
                            CCli::tr("%1 Připouští se --max-error %2; hodiny jednotky nenastavuji.")
                                .arg(ComputerClockLine(*computer), limit));
        }
    }

    int rc = kExitOk;
    if (request.Several()) {
        rc = RunOnUnits(request, [&](UnitRun& unit) { run(request, unit); }, computer ? &*computer : nullptr);
    } else {
        UnitRun unit;
        QString error;
        unit.rc = ChoosePort(request, unit.path, error);
        if (unit.rc != kExitOk) {
            unit.Fail(unit.rc, error);
        } else {
            run(request, unit);
            // Without --port the port was the program's choice: said first
            // (probe names it anyway).
            if (request.ports.isEmpty() && !request.json && command != QLatin1String("probe") && !unit.output.out.isEmpty())
                unit.output.out.prepend(CCli::tr("Port: %1").arg(PathText(unit.path)).toUtf8() + '\n');
        }
        rc = unit.rc;
        if (request.json && !unit.json.isEmpty() && command != QLatin1String("write")) {
            if (computer)
                unit.json.insert(QStringLiteral("computer_clock"), ComputerClockJson(*computer));
            unit.output.Json(unit.json);
        }
        // Beside a result, what the computer's clock is worth; a failure
        // without a result stays one line.
        if (computer && unit.clock && !request.json)
            unit.output.err.prepend("tiklo-cli: " + ComputerClockLine(*computer).toUtf8() + '\n');
        unit.output.PrintAndClear(request.capture);
    }
    return rc;
}
