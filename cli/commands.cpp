#include "commands.h"

#include "cli_output.h"

#include "cause_text.h"
#include "clock_text.h"
#include "locale_text.h"
#include "clock_sync.h"
#include "device_protocol.h"
#include "history_command.h"
#include "port_check.h"
#include "port_list.h"
#include "port_text.h"
#include "schedule_file.h"
#include "serial_link.h"
#include "start_line.h"
#include "unit_jobs.h"
#include "unit_link.h"
#include "unit_registry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace {

QString Wire(const std::string& bytes)
{
    return QString::fromStdString(EscapeWireBytes(bytes));
}

// "PORT: Tento port nelze použít! CAUSE", the port dialog's refusal in one line.
QString RefusalLine(const QString& port, const CPortStatus& status)
{
    return CCli::tr("%1: %2 %3").arg(port, PortRefusedText(), PortCauseText(status));
}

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

QString RowLabel(int slot)
{
    return slot < kSlotCount ? CCli::tr("Start %1:").arg(slot + 1) : CCli::tr("Aktuální čas:");
}

QString PortListText(const std::vector<CPortEntry>& ports)
{
    QStringList names;
    for (const CPortEntry& port : ports)
        names << QStringLiteral("com%1 (%2)").arg(port.number).arg(PathText(port.path));
    return names.join(QStringLiteral(", "));
}

// The device path of `port` (--port in any form the port dialog takes).
int ResolvePort(CPortMap& map, const QString& port, std::string& path, QString& error)
{
    map.Refresh();
    const PortText typed = ParsePortText(QFile::encodeName(port).toStdString());
    const CPortStatus status = ResolvePortText(typed, map);
    if (!status.Usable()) {
        // A port is named as the user knows it: by its number, by the
        // path given, or (for a text that names no port) as typed.
        QString name = port.trimmed();
        if (typed.kind == PortText::Kind::Number && typed.number != 0)
            name = QStringLiteral("com%1").arg(typed.number);
        else if (typed.kind != PortText::Kind::Number)
            name = PathText(typed.path);
        error = RefusalLine(name, status);
        return kExitPort;
    }
    path = status.path;
    return kExitOk;
}

// The device path to use: the one --port given, else the port the dialog
// would offer (DefaultPort).
int ChoosePort(const CCliRequest& request, std::string& path, QString& error)
{
    CPortMap& map = *request.portMap;
    if (!request.ports.isEmpty())
        return ResolvePort(map, request.ports.front(), path, error);
    // Listing opens every free port, so it is done only when the remembered
    // port will not do.
    const std::string remembered = request.portMemory.Load();
    CDefaultPort choice = DefaultPort({}, remembered);
    std::vector<CPortEntry> ports;
    if (choice.path.empty()) {
        ports = CPortList(map).List();
        choice = DefaultPort(ports, remembered);
    }
    if (!choice.path.empty()) {
        path = choice.path;
        return kExitOk;
    }
    if (ports.empty() && choice.passedOver) {
        error = RefusalLine(PathText(choice.passedOver->path), *choice.passedOver);
        return kExitPort;
    }
    if (ports.empty()) {
        error = CCli::tr("Žádný sériový port není k dispozici; zadejte port volbou --port.");
        return kExitPort;
    }
    error = CCli::tr("Zadejte port volbou --port; k dispozici jsou: %1.").arg(PortListText(ports));
    return kExitUsage;
}

// Connects `unit` to `run.path`, remembering the port when one unit is used.
bool Connect(const CCliRequest& request, CUnitConnection& unit, UnitRun& run)
{
    QString error;
    const bool several = request.Several();
    run.rc = unit.Connect(run.path, several ? nullptr : &request.portMemory, error, &run.silent);
    if (run.rc != kExitOk)
        run.Fail(run.rc, error);
    return run.rc == kExitOk;
}

int Ports(const CCliRequest& request, CliOutput& output)
{
    const std::vector<CPortEntry> ports = CPortList(*request.portMap).List();
    if (request.json) {
        QJsonArray list;
        for (const CPortEntry& port : ports) {
            const std::string stable = StableName(port.path);
            list.append(QJsonObject {
                {QStringLiteral("number"), port.number},
                {QStringLiteral("path"), PathText(port.path)},
                {QStringLiteral("description"), QString::fromStdString(port.description)},
                {QStringLiteral("stable_path"), stable == port.path ? QJsonValue() : QJsonValue(PathText(stable))},
            });
        }
        output.Json(list);
        return kExitOk;
    }
    if (ports.empty())
        output.Line(CCli::tr("Žádný sériový port není k dispozici; zapojte kabel jednotky."));
    for (const CPortEntry& port : ports) {
        QString line = QString::fromStdString(PortEntryText(port));
        if (const std::string stable = StableName(port.path); stable != port.path)
            line += QStringLiteral("  (%1)").arg(PathText(stable));
        output.Line(line);
    }
    return kExitOk;
}

void CUnitConnection::TellHeldBack(UnitRun& run) const
{
    if (m_unit.State().delay.HeldBack() && m_unit.Serial().LowLatencyState() != LowLatency::Set)
        run.output.Note(HeldBackText());
}

void Probe(const CCliRequest& request, UnitRun& run)
{
    CUnitConnection unit(request.trace);
    if (!Connect(request, unit, run))
        return;
    if (request.json)
        run.output.Json(QJsonObject {{QStringLiteral("port"), PathText(unit.Path())}, {QStringLiteral("answered"), true}});
    else
        run.output.Line(CCli::tr("Jednotka na portu %1 odpovídá.").arg(PathText(unit.Path())));
}

void Read(const CCliRequest& request, UnitRun& run)
{
    CUnitConnection unit(request.trace);
    if (!Connect(request, unit, run))
        return;
    CSchedule schedule;
    CScheduleRaw raw;
    DeviceTimestamp clock;
    JobHooks hooks;
    hooks.rowRead = [&](int row, const DeviceTimestamp& value, const std::string& text) {
        (row == kClockRow ? clock : schedule.starts[row]) = value;
        (row == kClockRow ? raw.clock : raw.starts[row]) = text;
    };
    if (RunReadJob(unit.Channel(), CWaitClock::Monotonic(), unit.State(), hooks).outcome != JobOutcome::Done) {
        run.rc = run.Fail(unit.FailureCode(), unit.ExchangeFailure());
        return;
    }
    schedule.clock = clock;
    schedule.port = unit.Path();

    QStringList invalid;
    for (int row = 0; row <= kSlotCount; ++row) {
        const DeviceTimestamp& ts = row < kSlotCount ? schedule.starts[row] : clock;
        const std::string& text = row < kSlotCount ? raw.starts[row] : raw.clock;
        const bool valid = IsValidTimestamp(ts);
        if (!valid)
            invalid << CCli::tr("%1 „%2“").arg(RowLabel(row).chopped(1), Wire(text));
        if (!request.json)
            run.output.Line(RowLabel(row).leftJustified(14) + Wire(text) +
                            (valid ? QString() : CCli::tr("  (neplatné datum a čas)")));
    }
    if (request.json && request.Several())
        run.json = QJsonDocument::fromJson(WriteSchedule(schedule, raw)).object();
    else if (request.json)
        run.output.out += WriteSchedule(schedule, raw);
    if (!invalid.isEmpty())
        run.rc = run.Fail(kExitExchange, CCli::tr("Jednotka hlásí neplatné datum a čas: %1; zapište rozvrh (write) a nastavte hodiny (sync).")
                                                    .arg(invalid.join(QStringLiteral(", "))));
}

// The schedule file of `write`, loaded before any port is opened.
int LoadWanted(const CCliRequest& request, CSchedule& wanted, CliOutput& output)
{
    if (request.args.size() != 1)
        return output.Fail(kExitUsage,
                           CCli::tr("Příkaz write potřebuje právě jeden soubor rozvrhu (- pro standardní vstup)."));
    CScheduleError error;
    if (!LoadScheduleFile(request.args.front(), wanted, error))
        return output.Fail(kExitUsage, ScheduleErrorText(error));
    if (request.force)
        return kExitOk;
    CWaitClock& clock = *request.clock;
    const auto now = std::chrono::floor<std::chrono::seconds>(clock.LocalAt(clock.Now()));
    QStringList doubts;
    for (const CStartDoubt& doubt : DoubtfulStarts(wanted.starts, now))
        doubts << StartDoubtText(doubt, wanted.starts[static_cast<size_t>(doubt.slot)]);
    if (!doubts.isEmpty())
        return output.Fail(kExitUsage, CCli::tr("%1 Nic nezapisuji; s --force se zapíše i tak.").arg(doubts.join(u' ')));
    return kExitOk;
}

// The starts written, numbered from 1, as JSON.
QJsonArray WrittenJson(int written)
{
    QJsonArray numbers;
    for (int slot = 0; slot < written; ++slot)
        numbers.append(slot + 1);
    return numbers;
}

void Write(const CCliRequest& request, const CSchedule& wanted, UnitRun& run)
{
    CUnitConnection unit(request.trace);
    if (!Connect(request, unit, run)) {
        run.json.insert(QStringLiteral("written"), QJsonArray());
        return;
    }
    int written = 0;
    // A failure says how far the write got, in its line and in the JSON.
    const auto fail = [&](int code, const QString& why) {
        run.json.insert(QStringLiteral("written"), WrittenJson(written));
        run.rc = run.Fail(code, why + u' ' + WrittenRowsText(written, false));
        if (request.json && !request.Several()) {
            QJsonObject json = run.json;
            json.insert(QStringLiteral("port"), PathText(unit.Path()));
            json.insert(QStringLiteral("exit_code"), run.rc);
            json.insert(QStringLiteral("error"), why);
            run.output.Json(json);
        }
    };
    // Asked between exchanges: the one in flight is never cut short.
    const auto interrupted = [&] {
        const int sig = request.interrupt ? request.interrupt->load() : 0;
        if (sig == 0)
            return false;
        fail(128 + sig, CCli::tr("Přerušeno signálem %1.")
                            .arg(sig == SIGINT ? QStringLiteral("SIGINT") : sig == SIGTERM ? QStringLiteral("SIGTERM")
                                                                                            : QString::number(sig)));
        return true;
    };
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (interrupted())
            return;
        if (!SetStart(unit.Channel(), slot, wanted.starts[slot])) {
            fail(unit.FailureCode(), unit.ExchangeFailure());
            return;
        }
        ++written;
    }
    CSchedule readBack;
    CScheduleRaw raw;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (interrupted())
            return;
        if (!GetStart(unit.Channel(), slot, readBack.starts[slot], CWaitClock::Monotonic(), &raw.starts[slot])) {
            fail(unit.FailureCode(), unit.ExchangeFailure());
            return;
        }
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (readBack.starts[slot] != wanted.starts[slot]) {
            fail(kExitExchange, CCli::tr("Kontrola zápisu: %1 je v jednotce „%2“ místo „%3“; zapište rozvrh znovu.")
                                    .arg(RowLabel(slot).chopped(1), Wire(raw.starts[slot]),
                                         QString::fromStdString(FormatTimestamp(wanted.starts[slot]))));
            return;
        }
    }
    readBack.port = unit.Path();
    const QByteArray file = WriteSchedule(readBack);
    run.json = QJsonDocument::fromJson(file).object();
    if (request.json && !request.Several()) {
        run.output.out += file;
    } else if (!request.json) {
        // What the unit holds now, as read back.
        for (int slot = 0; slot < kSlotCount; ++slot)
            run.output.Line(RowLabel(slot).leftJustified(14) + Wire(raw.starts[slot]));
        run.output.Line(CCli::tr("Byly nastaveny nové hodnoty"));
    }
}

QString MsText(double ms)
{
    return CCli::tr("%1 ms").arg(SignedText(ms, 0));
}

// An uncertainty in milliseconds, never shown smaller than it is: whole
// milliseconds, tenths below one.
QString UncertaintyText(std::chrono::microseconds us)
{
    const double ms = Ms(us);
    if (ms < 1.0)
        return DecimalText(std::ceil(ms * 10.0) / 10.0, 1);
    return DecimalText(std::ceil(ms), 0);
}

int MeasurementCode(CUnitConnection& unit, ClockOffsetMeasurement::Status status)
{
    return status == ClockOffsetMeasurement::Status::ExchangeFailed ? unit.FailureCode() : kExitExchange;
}

QString MeasurementError(CUnitConnection& unit, ClockOffsetMeasurement::Status status)
{
    if (status == ClockOffsetMeasurement::Status::ExchangeFailed)
        return unit.ExchangeFailure();
    return CCli::tr("Odchylku hodin jednotky se nepodařilo změřit: jednotka nehlásí platný, běžící čas; nastavte její hodiny (sync).");
}

// The computer's clock as JSON: whether it is synchronised (null when
// unknown) and the kernel's bounds (null when not known).
QJsonObject ComputerClockJson(const ComputerClockStatus& status)
{
    using Sync = ComputerClockStatus::Sync;
    const auto ms = [](const std::optional<std::chrono::microseconds>& us) {
        return us ? QJsonValue(Tenths(Ms(*us))) : QJsonValue();
    };
    QJsonObject json {
        {QStringLiteral("synchronized"), status.sync == Sync::Unknown ? QJsonValue() : QJsonValue(status.sync == Sync::Synchronized)},
        {QStringLiteral("max_error_ms"), ms(status.maxError)},
        {QStringLiteral("est_error_ms"), ms(status.estError)},
    };
    if (!status.source.empty())
        json.insert(QStringLiteral("source"), QString::fromStdString(status.source));
    return json;
}

// A measurement's result for the output, with what it tells against the
// unit's history.
QJsonObject MeasurementJson(const ClockOffsetMeasurement& m, const CDriftNote& note)
{
    QJsonObject json {
        {QStringLiteral("offset_ms"), Tenths(Ms(m.offset))},
        {QStringLiteral("uncertainty_ms"), Tenths(Ms(m.uncertainty))},
    };
    for (auto it = note.json.begin(); it != note.json.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

void SyncOnPort(const CCliRequest& request, UnitRun& run, CCliClockLog& log)
{
    CUnitConnection unit(request.trace, request.delay);
    if (!Connect(request, unit, run))
        return;
    // After a set to compare with, the unit is measured to the millisecond
    // first: the drift since that set is known before this one ends it.
    std::optional<QJsonObject> beforeSet;
    if (log.HasBase()) {
        const ClockOffsetMeasurement m =
            MeasureClockOffset(unit.Channel(), CWaitClock::Monotonic(), unit.State().delay, log.Expected());
        if (m.status == ClockOffsetMeasurement::Status::ExchangeFailed) {
            run.rc = run.output.Fail(kExitExchange, unit.ExchangeFailure());
            return;
        }
        if (m.status == ClockOffsetMeasurement::Status::Measured) {
            const CDriftNote note = log.Measured(m);
            beforeSet = MeasurementJson(m, note);
            if (!request.json)
                run.output.Line(note.Empty() ? CCli::tr("Před nastavením: %1 (±%2 ms).")
                                                   .arg(MsText(Ms(m.offset)), UncertaintyText(m.uncertainty))
                                             : CCli::tr("Před nastavením: %1 (±%2 ms), %3.")
                                                   .arg(MsText(Ms(m.offset)), UncertaintyText(m.uncertainty), note.line));
        }
    }
    run.WaitAtStartLine();
    std::optional<ClockReading> before;
    EdgeSetReport set;
    CWaitClock& clock = CWaitClock::Monotonic();
    if (!SyncClockAtStartup(unit.Channel(), before, clock, unit.State().delay, &set)) {
        const bool setSent = unit.LastSent().starts_with("SA ");
        run.rc = run.Fail(unit.FailureCode(),
                                 unit.ExchangeFailure() +
                                     (setSent ? u' ' + CCli::tr("Nastavení hodin jednotka nepotvrdila.") : QString()));
        return;
    }
    // A unit that reported no valid time before the set differed by an
    // unknown amount; it is set all the same, and 0 is reported.
    const std::optional<std::chrono::seconds> offsetBefore =
        before ? WholeSecondOffset(before->value, before->takenAt) : std::nullopt;
    log.SetAcknowledged(offsetBefore, set);
    const long long offsetBeforeS = offsetBefore ? offsetBefore->count() : 0;
    const double setErrorMs = Tenths(Ms(std::chrono::ceil<std::chrono::microseconds>(set.error)));
    // The unit's clock read back: where it is now, and whether the set's own
    // bound holds.
    const ClockSetCheck check = CheckClockSet(unit.Channel(), clock, unit.State().delay, set);
    unit.TellHeldBack(run);
    const ClockOffsetMeasurement& after = check.after;
    log.SetChecked(set, check);
    if (after.status != ClockOffsetMeasurement::Status::Measured) {
        // The set was acknowledged: it reached the unit, only its check did not.
        run.rc = run.Fail(MeasurementCode(unit, after.status),
                                 MeasurementError(unit, after.status) + u' ' +
                                     CCli::tr("Hodiny jednotky byly nastaveny (jednotka to potvrdila), kontrola "
                                              "nastavení se nedokončila."));
        return;
    }
    run.clock = after;
    run.json = QJsonObject {
        {QStringLiteral("offset_before_s"), static_cast<qint64>(offsetBeforeS)},
        {QStringLiteral("set_error_ms"), setErrorMs},
        {QStringLiteral("missed_edges"), set.missedEdges},
        {QStringLiteral("offset_ms"), Tenths(Ms(after.offset))},
        {QStringLiteral("uncertainty_ms"), Tenths(Ms(after.uncertainty))},
        {QStringLiteral("set_confirmed"), check.agrees},
        {QStringLiteral("link"), QString::fromLatin1(LinkKindName(set.link))},
    };
    if (beforeSet)
        run.json.insert(QStringLiteral("before_set"), *beforeSet);
    if (!request.json)
        run.output.Line(CCli::tr("Hodiny jednotky se lišily o %1 s; nastaveny podle hodin počítače (±%2 ms). "
                                 "Nyní: %3 (±%4 ms).")
                            .arg(SignedText(static_cast<double>(offsetBeforeS), 0), DecimalText(setErrorMs, 1),
                                 MsText(Ms(after.offset)), UncertaintyText(after.uncertainty)));
    if (!check.agrees) {
        const QString off = MsText(Ms(check.deviation));
        run.rc = run.Fail(
            kExitExchange, request.delay
                               ? CCli::tr("Hodiny jednotky jsou po nastavení o %1 mimo; zkuste bez --delay.").arg(off)
                               : CCli::tr("Hodiny jednotky jsou po nastavení o %1 mimo; zkuste to znovu.").arg(off));
    }
}

void Sync(const CCliRequest& request, UnitRun& run)
{
    CCliClockLog log(request, run.path);  // read before the port is held...
    SyncOnPort(request, run, log);
    log.Finish();                         // ...and written once it is let go
}

void OffsetOnPort(const CCliRequest& request, UnitRun& run, CCliClockLog& log)
{
    CUnitConnection unit(request.trace);
    if (!Connect(request, unit, run))
        return;
    const ClockOffsetMeasurement m =
        MeasureClockOffset(unit.Channel(), CWaitClock::Monotonic(), unit.State().delay, log.Expected());
    unit.TellHeldBack(run);
    if (m.status != ClockOffsetMeasurement::Status::Measured) {
        run.rc = run.Fail(MeasurementCode(unit, m.status), MeasurementError(unit, m.status));
        return;
    }
    const CDriftNote drift = log.Measured(m);
    run.clock = m;
    run.json = MeasurementJson(m, drift);
    if (!request.json) {
        run.output.Line(CCli::tr("Hodiny jednotky: %1 (±%2 ms)").arg(MsText(Ms(m.offset)), UncertaintyText(m.uncertainty)));
        if (!drift.Empty())
            run.output.Line(drift.line);
    }
}

void Offset(const CCliRequest& request, UnitRun& run)
{
    CCliClockLog log(request, run.path);
    OffsetOnPort(request, run, log);
    log.Finish();
}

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

}  // namespace

int FailWith(int code, const QString& line)
{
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
