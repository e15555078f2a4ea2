/*
 * Runs one tiklo-cli command and turns its outcome into an exit code. RunCommand finds the handler
 * by name. Handlers that talk to the unit build a CUnitConnection, pass it to Connect to choose,
 * open and probe a port, and only then exchange data through its Channel(). That channel is a
 * stack of wrappers around the serial link, one of which keeps the last exchange so that a failure
 * can be described after the failing call has returned. Results go to standard output, while
 * errors go through FailWith, which prints the line and hands back the code to return.
 */
#include "commands.h"

#include "cause_text.h"
#include "clock_sync.h"
#include "device_protocol.h"
#include "port_check.h"
#include "port_list.h"
#include "port_text.h"
#include "schedule_file.h"
#include "serial_link.h"
#include "unit_jobs.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

// Passes everything on and keeps the last command sent and what was read
// after it, to say what went wrong and to show a reply's raw text.
class CRecordingChannel final : public CByteChannel {
public:
    explicit CRecordingChannel(CByteChannel& inner) : m_inner(inner) {}

    bool IsOpen() const override { return m_inner.IsOpen(); }
    int Send(const void* data, int length) override
    {
        // The inner channel goes first because only the bytes it accepted are recorded. A negative
        // result is clamped to 0, since converted to std::size_t it would become an enormous
        // length.
        const int sent = m_inner.Send(data, length);
        m_sent.assign(static_cast<const char*>(data), static_cast<std::size_t>(std::max(sent, 0)));
        // A send starts a new exchange, so what was read for the previous command must not be
        // shown as the reply to this one.
        m_read.clear();
        return sent;
    }
    int BytesWaiting() override { return m_inner.BytesWaiting(); }
    int Read(void* buffer, int limit) override
    {
        const int got = m_inner.Read(buffer, limit);
        // Appended rather than assigned, because one reply may arrive over several reads.
        m_read.append(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max(got, 0)));
        return got;
    }
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override { return m_inner.WaitReadable(timeout); }
    // Dropped bytes are no part of a reply.
    std::string Discard() override { return m_inner.Discard(); }

    const std::string& LastSent() const { return m_sent; }
    const std::string& LastRead() const { return m_read; }

private:
    CByteChannel& m_inner;
    std::string m_sent;
    std::string m_read;
};

QString Wire(const std::string& bytes)
{
    return QString::fromStdString(EscapeWireBytes(bytes));
}

// Decodes with the file system's encoding, the reverse of the encodeName that ChoosePort applies
// to --port, so a path is shown as it was typed.
QString PathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// "PORT: Tento port nelze použít! CAUSE", the port dialog's refusal in one line.
QString RefusalLine(const QString& port, const CPortStatus& status)
{
    // One arg() call with three values fills all the places in a single pass, so a "%2" inside a
    // typed port name is left as text.
    return CCli::tr("%1: %2 %3").arg(port, PortRefusedText(), PortCauseText(status));
}

// The link to the unit, traced when asked, with the last exchange kept.
class CUnitConnection {
public:
    // `delay`: the set-clock command's delay stated by hand (--delay).
    explicit CUnitConnection(CWireTrace* trace, std::optional<std::chrono::nanoseconds> delay = std::nullopt)
    {
        // The wrappers are built from the link outwards: a call passes through timing, then the
        // recorder, then the trace when there is one, and last the link. The trace sits next to
        // the link.
        if (trace)
            m_traced = std::make_unique<CTracedChannel>(m_link, *trace);
        // The cast gives both arms of the conditional the common base type; CTracedChannel and
        // CSerialLink have no other way to meet in one expression.
        m_recorder = std::make_unique<CRecordingChannel>(m_traced ? static_cast<CByteChannel&>(*m_traced) : m_link);
        m_timed = std::make_unique<CLinkTimingChannel>(*m_recorder, m_state.delay, CWaitClock::Monotonic());
        m_state.delay.SetManualDelay(delay);
    }

    // Opens `path` unless another program holds it, checks that a unit
    // answers and remembers the port in `memory`; the exit code and one line
    // in `error` when not.
    int Connect(const std::string& path, const CPortMemory& memory, QString& error)
    {
        // The probe is given Channel() and not the bare link, so it is traced and recorded like
        // later exchanges.
        const CPortStatus status = ConnectUnit(m_link, path, &memory, &Channel());
        if (status.Usable())
            return kExitOk;
        error = RefusalLine(PathText(path), status);
        // A silent unit counts as a failed exchange (1), because the port itself did open; every
        // other refusal is a port failure (3).
        return status.unitSilent ? kExitExchange : kExitPort;
    }

    // Every exchange through it times the link (the probe too).
    CByteChannel& Channel() { return *m_timed; }
    UnitLinkState& State() { return m_state; }
    std::string Path() const { return m_link.DevicePath(); }

    // Why the last exchange failed, as one line.
    QString ExchangeFailure() const
    {
        // A copy, so that the closing newline can be dropped from the message while the recorded
        // command stays whole.
        std::string command = m_recorder->LastSent();
        if (!command.empty() && command.back() == '\n')
            command.pop_back();
        // Silence and a wrong answer are told apart by whether any byte was read since the last
        // send. The recorder describes only the latest exchange, so call this before starting
        // another.
        if (m_recorder->LastRead().empty())
            return CCli::tr("Chyba při komunikaci: jednotka neodpověděla na „%1“ do %2 s.")
                .arg(Wire(command))
                .arg(kReplyLimit.count());
        return CCli::tr("Chyba při komunikaci: na „%1“ jednotka odpověděla chybně („%2“).")
            .arg(Wire(command), Wire(m_recorder->LastRead()));
    }

private:
    // The order of these members matters: they are destroyed from last to first, so each wrapper
    // goes before the channel it refers to, and m_timed before the m_state it was given. Keep the
    // link first and m_timed last.
    CSerialLink m_link;
    std::unique_ptr<CTracedChannel> m_traced;
    std::unique_ptr<CRecordingChannel> m_recorder;
    UnitLinkState m_state;
    std::unique_ptr<CLinkTimingChannel> m_timed;
};

void Print(const QByteArray& text)
{
    // Written by length, so the bytes go out unchanged and a zero byte would not cut the text
    // short.
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
}

void PrintLine(const QString& line)
{
    Print(line.toUtf8() + '\n');
}

void PrintJson(const QJsonValue& value)
{
    // A QJsonDocument holds an array or an object. A value of another kind would be printed as an
    // empty object, so pass only these two.
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    Print(doc.toJson(QJsonDocument::Indented));
}

// Slots count from 0 and labels from 1: slot 0 gives "Start 1:". A slot of kSlotCount or more
// gives the clock's label. Read and Write cut the last character to use a label inside a sentence,
// so a translation has to end in its colon too.
QString RowLabel(int slot)
{
    return slot < kSlotCount ? CCli::tr("Start %1:").arg(slot + 1) : CCli::tr("Aktuální čas:");
}

QString PortListText(const std::vector<CPortEntry>& ports)
{
    QStringList names;
    // Port 3 at /dev/ttyUSB0 becomes "com3 (/dev/ttyUSB0)".
    for (const CPortEntry& port : ports)
        names << QStringLiteral("com%1 (%2)").arg(port.number).arg(PathText(port.path));
    return names.join(QStringLiteral(", "));
}

// The device path to use: --port in any form the port dialog takes, else the
// port the dialog would offer (DefaultPort).
int ChoosePort(const CCliRequest& request, std::string& path, QString& error)
{
    // Dereferenced without a check, so the request must carry a port map.
    CPortMap& map = *request.portMap;
    if (!request.port.isEmpty()) {
        // Refreshed before a typed number is looked up, so that it is resolved against the ports
        // present now.
        map.Refresh();
        const PortText typed = ParsePortText(QFile::encodeName(request.port).toStdString());
        const CPortStatus status = ResolvePortText(typed, map);
        if (!status.Usable()) {
            // A port is named as the user knows it: by its number, by the
            // path given, or (for a text that names no port) as typed.
            QString name = request.port.trimmed();
            // "3" and a path are shown in their normal form, "com3" and the path itself. The
            // number 0 fits neither branch and stays as typed.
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
    // Listing opens every free port, so it is done only when the remembered
    // port will not do.
    const std::string remembered = request.portMemory.Load();
    // With an empty list only the remembered port can be chosen. If that yields no path, the ports
    // are listed and the same rule is applied again to the full list.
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
    // With nothing else to offer, the reason the remembered port was passed over tells the user
    // more than the general "no port" line below.
    if (ports.empty() && choice.passedOver) {
        error = RefusalLine(PathText(choice.passedOver->path), *choice.passedOver);
        return kExitPort;
    }
    if (ports.empty()) {
        error = CCli::tr("Žádný sériový port není k dispozici; zadejte port volbou --port.");
        return kExitPort;
    }
    // Here ports exist but none could be picked for the user. That is a usage error (2), not a
    // port failure (3), because naming one with --port resolves it.
    error = CCli::tr("Zadejte port volbou --port; k dispozici jsou: %1.").arg(PortListText(ports));
    return kExitUsage;
}

// The common first step of every handler that needs the unit. It has already printed the error
// when it returns anything but kExitOk, so callers pass the code on without another message.
int Connect(const CCliRequest& request, CUnitConnection& unit)
{
    std::string path;
    QString error;
    if (const int rc = ChoosePort(request, path, error); rc != kExitOk)
        return FailWith(rc, error);
    if (const int rc = unit.Connect(path, request.portMemory, error); rc != kExitOk)
        return FailWith(rc, error);
    return kExitOk;
}

// Works from the port list alone, with no CUnitConnection, so no unit has to be attached.
int Ports(const CCliRequest& request)
{
    const std::vector<CPortEntry> ports = CPortList(*request.portMap).List();
    if (request.json) {
        QJsonArray list;
        for (const CPortEntry& port : ports) {
            // StableName returning the path it was given means there is no separate stable name.
            // JSON then carries null, so the key is present for every port, and the text output
            // leaves out the brackets.
            const std::string stable = StableName(port.path);
            list.append(QJsonObject {
                {QStringLiteral("number"), port.number},
                {QStringLiteral("path"), PathText(port.path)},
                {QStringLiteral("description"), QString::fromStdString(port.description)},
                {QStringLiteral("stable_path"), stable == port.path ? QJsonValue() : QJsonValue(PathText(stable))},
            });
        }
        PrintJson(list);
        return kExitOk;
    }
    // Having no ports is a valid result and still exits with 0; in JSON it is an empty array.
    if (ports.empty())
        PrintLine(CCli::tr("Žádný sériový port není k dispozici."));
    for (const CPortEntry& port : ports) {
        QString line = QString::fromStdString(PortEntryText(port));
        if (const std::string stable = StableName(port.path); stable != port.path)
            line += QStringLiteral("  (%1)").arg(PathText(stable));
        PrintLine(line);
    }
    return kExitOk;
}

// Connect does all the work here. The lines after it are reached only once the unit has answered,
// so "answered" can be the constant true; a silent unit gives an error line and no JSON.
int Probe(const CCliRequest& request)
{
    CUnitConnection unit(request.trace);
    if (const int rc = Connect(request, unit); rc != kExitOk)
        return rc;
    if (request.json)
        PrintJson(QJsonObject {{QStringLiteral("port"), PathText(unit.Path())}, {QStringLiteral("answered"), true}});
    else
        PrintLine(CCli::tr("Jednotka na portu %1 odpovídá.").arg(PathText(unit.Path())));
    return kExitOk;
}

// Reads start slots 0 to 6 into `schedule` (and their raw texts); false after
// a failed exchange, which it has reported.
bool ReadStarts(CUnitConnection& unit, CSchedule& schedule, CScheduleRaw& raw)
{
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // The loop stops at the first failure, leaving the later slots unread, so the schedule
        // must not be used after false.
        if (!GetStart(unit.Channel(), slot, schedule.starts[slot], CWaitClock::Monotonic(), &raw.starts[slot])) {
            FailWith(kExitExchange, unit.ExchangeFailure());
            return false;
        }
    }
    return true;
}

int Read(const CCliRequest& request)
{
    CUnitConnection unit(request.trace);
    if (const int rc = Connect(request, unit); rc != kExitOk)
        return rc;
    CSchedule schedule;
    CScheduleRaw raw;
    DeviceTimestamp clock;
    JobHooks hooks;
    // The job reports row by row, and the clock arrives as row kClockRow, which has to be kept
    // apart from the starts array. The hook holds references to the locals above, so they must
    // outlive the job.
    hooks.rowRead = [&](int row, const DeviceTimestamp& value, const std::string& text) {
        (row == kClockRow ? clock : schedule.starts[row]) = value;
        (row == kClockRow ? raw.clock : raw.starts[row]) = text;
    };
    // Any outcome but Done ends the command before a line is printed, so a partly read schedule
    // never reaches standard output.
    if (RunReadJob(unit.Channel(), CWaitClock::Monotonic(), unit.State(), hooks).outcome != JobOutcome::Done)
        return FailWith(kExitExchange, unit.ExchangeFailure());
    schedule.clock = clock;
    schedule.port = unit.Path();

    QStringList invalid;
    // The "<=" takes in one row beyond the starts: rows 0 to 6 are the start times and row 7 is
    // the clock.
    for (int row = 0; row <= kSlotCount; ++row) {
        const DeviceTimestamp& ts = row < kSlotCount ? schedule.starts[row] : clock;
        const std::string& text = row < kSlotCount ? raw.starts[row] : raw.clock;
        const bool valid = IsValidTimestamp(ts);
        if (!valid)
            invalid << CCli::tr("%1 „%2“").arg(RowLabel(row).chopped(1), Wire(text));
        // Labels are padded to 14 columns, one more than the 13 characters of "Aktuální čas:", so
        // the values line up. The unit's own text is shown, which keeps an invalid value readable
        // as it was received.
        if (!request.json)
            PrintLine(RowLabel(row).leftJustified(14) + Wire(text) +
                      (valid ? QString() : CCli::tr("  (neplatné datum a čas)")));
    }
    if (request.json)
        Print(WriteSchedule(schedule, raw));
    // Checked only after the output, so a script gets all the values on standard output and still
    // sees exit code 1 when one of them is invalid.
    if (!invalid.isEmpty())
        return FailWith(kExitExchange, CCli::tr("Jednotka hlásí neplatné datum a čas: %1.")
                                           .arg(invalid.join(QStringLiteral(", "))));
    return kExitOk;
}

int Write(const CCliRequest& request)
{
    if (request.args.size() != 1)
        return FailWith(kExitUsage,
                        CCli::tr("Příkaz write potřebuje právě jeden soubor rozvrhu (- pro standardní vstup)."));
    CSchedule wanted;
    CScheduleError error;
    // The file is loaded before the port is opened, so a bad schedule ends with code 2 and the
    // unit is not contacted.
    if (!LoadScheduleFile(request.args.front(), wanted, error))
        return FailWith(kExitUsage, ScheduleErrorText(error));

    CUnitConnection unit(request.trace);
    if (const int rc = Connect(request, unit); rc != kExitOk)
        return rc;
    // Slots are sent one at a time and nothing is rolled back: if slot 3 fails, slots 0 to 2 have
    // already been sent.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!SetStart(unit.Channel(), slot, wanted.starts[slot]))
            return FailWith(kExitExchange, unit.ExchangeFailure());
    }
    // The check reads into a fresh schedule, so the comparison below rests on what the unit
    // reports and not on what was sent.
    CSchedule written;
    CScheduleRaw raw;
    if (!ReadStarts(unit, written, raw))
        return kExitExchange;
    // The first difference ends the check. The message gives the unit's raw text beside the wanted
    // time in its formatted form.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (written.starts[slot] != wanted.starts[slot])
            return FailWith(kExitExchange, CCli::tr("Kontrola zápisu: %1 je v jednotce „%2“ místo „%3“.")
                                               .arg(RowLabel(slot).chopped(1), Wire(raw.starts[slot]),
                                                    QString::fromStdString(FormatTimestamp(wanted.starts[slot]))));
    }
    written.port = unit.Path();
    // The JSON holds the start times read back from the unit. The clock was not read here.
    if (request.json)
        Print(WriteSchedule(written));
    else
        PrintLine(CCli::tr("Byly nastaveny nové hodnoty"));
    return kExitOk;
}

// Rounds to the nearest tenth, halves away from zero: 12.34 gives 12.3, and -0.25 gives -0.3.
double Tenths(double ms)
{
    return std::round(ms * 10.0) / 10.0;
}

// Converted to double before dividing, to keep the fraction: 1500 µs is 1.5 ms, where whole-number
// division would give 1.
double Ms(std::chrono::microseconds us)
{
    return static_cast<double>(us.count()) / 1000.0;
}

// The sign is shown for positive values too, since it tells the direction of an offset: 12.6 gives
// "+13 ms".
QString MsText(double ms)
{
    return QStringLiteral("%1 ms").arg(QString::asprintf("%+.0f", ms));
}

// An uncertainty in milliseconds, never shown smaller than it is: whole
// milliseconds, tenths below one.
QString UncertaintyText(std::chrono::microseconds us)
{
    // Rounding goes up at both scales: 340 µs is 0.34 ms and gives "0.4", 950 µs gives "1.0", and
    // 2100 µs gives "3".
    const double ms = Ms(us);
    if (ms < 1.0)
        return QString::asprintf("%.1f", std::ceil(ms * 10.0) / 10.0);
    return QString::asprintf("%.0f", std::ceil(ms));
}

// For a measurement that did not end as Measured. Only ExchangeFailed has a faulty exchange to
// quote; other failures share the text about a clock that reports no valid, running time.
QString MeasurementError(CUnitConnection& unit, ClockOffsetMeasurement::Status status)
{
    if (status == ClockOffsetMeasurement::Status::ExchangeFailed)
        return unit.ExchangeFailure();
    return CCli::tr("Odchylku hodin jednotky se nepodařilo změřit: jednotka nehlásí platný, běžící čas.");
}

int Sync(const CCliRequest& request)
{
    CUnitConnection unit(request.trace, request.delay);
    if (const int rc = Connect(request, unit); rc != kExitOk)
        return rc;
    std::optional<ClockReading> before;
    EdgeSetReport set;
    CWaitClock& clock = CWaitClock::Monotonic();
    // Fills `before` with the reading taken ahead of the set and `set` with how the set went. The
    // same clock and link delay serve the measurement below, so both rest on one time base.
    if (!SyncClockAtStartup(unit.Channel(), before, clock, unit.State().delay, &set))
        return FailWith(kExitExchange, unit.ExchangeFailure());
    // A unit that reported no valid time before the set differed by an
    // unknown amount; it is set all the same, and 0 is reported.
    const std::optional<std::chrono::seconds> offsetBefore =
        before ? WholeSecondOffset(before->value, before->takenAt) : std::nullopt;
    const long long offsetBeforeS = offsetBefore ? offsetBefore->count() : 0;
    // Rounded up to whole microseconds, the unit Ms takes, and then to the nearest tenth: an error
    // of 12 340 100 ns becomes 12 341 µs and is reported as 12.3.
    const double setErrorMs = Tenths(Ms(std::chrono::ceil<std::chrono::microseconds>(set.error)));
    // A separate measurement of what remains after the set. If it fails, the command exits with 1
    // although the unit's clock has already been set.
    const ClockOffsetMeasurement after = MeasureClockOffset(unit.Channel(), clock, unit.State().delay);
    if (after.status != ClockOffsetMeasurement::Status::Measured)
        return FailWith(kExitExchange, MeasurementError(unit, after.status));
    if (request.json) {
        PrintJson(QJsonObject {
            {QStringLiteral("offset_before_s"), static_cast<qint64>(offsetBeforeS)},
            {QStringLiteral("set_error_ms"), setErrorMs},
            {QStringLiteral("missed_edges"), set.missedEdges},
            {QStringLiteral("offset_ms"), Tenths(Ms(after.offset))},
            {QStringLiteral("uncertainty_ms"), Tenths(Ms(after.uncertainty))},
        });
    } else {
        // The first number is in whole seconds and always signed, so no difference, or an unknown
        // one, reads "+0".
        PrintLine(CCli::tr("Hodiny jednotky se lišily o %1 s; nastaveny (±%2 ms). Nyní: %3 (±%4 ms).")
                      .arg(QString::asprintf("%+lld", offsetBeforeS), QString::asprintf("%.1f", setErrorMs),
                           MsText(Ms(after.offset)), UncertaintyText(after.uncertainty)));
    }
    return kExitOk;
}

// Measures without setting anything. No manual delay is passed, because main accepts --delay for
// sync alone. JSON keeps tenths where the text rounds the offset to whole milliseconds: 12.34 ms
// is 12.3 in JSON and "+12 ms" in text.
int Offset(const CCliRequest& request)
{
    CUnitConnection unit(request.trace);
    if (const int rc = Connect(request, unit); rc != kExitOk)
        return rc;
    const ClockOffsetMeasurement m = MeasureClockOffset(unit.Channel(), CWaitClock::Monotonic(), unit.State().delay);
    if (m.status != ClockOffsetMeasurement::Status::Measured)
        return FailWith(kExitExchange, MeasurementError(unit, m.status));
    if (request.json) {
        PrintJson(QJsonObject {
            {QStringLiteral("offset_ms"), Tenths(Ms(m.offset))},
            {QStringLiteral("uncertainty_ms"), Tenths(Ms(m.uncertainty))},
        });
    } else {
        PrintLine(CCli::tr("Hodiny jednotky: %1 (±%2 ms)")
                      .arg(MsText(Ms(m.offset)), UncertaintyText(m.uncertainty)));
    }
    return kExitOk;
}

}  // namespace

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
    // Each handler takes the request and returns an exit code. A new command needs an entry here
    // and, if it takes arguments, an exception in the check below.
    static const std::map<QString, std::function<int(const CCliRequest&)>> commands = {
        {QStringLiteral("ports"), Ports}, {QStringLiteral("probe"), Probe},   {QStringLiteral("read"), Read},
        {QStringLiteral("write"), Write}, {QStringLiteral("sync"), Sync},     {QStringLiteral("offset"), Offset},
    };
    const auto it = commands.find(request.command);
    if (it == commands.end())
        return FailWith(kExitUsage, CCli::tr("Neznámý příkaz „%1“; viz tiklo-cli --help.").arg(request.command));
    // Stray arguments are refused before the handler runs, so before any port is opened. Write is
    // let through because it checks its own argument count.
    if (request.command != QLatin1String("write") && !request.args.isEmpty())
        return FailWith(kExitUsage,
                        CCli::tr("Příkaz %1 nebere argumenty („%2“).").arg(request.command, request.args.front()));
    return it->second(request);
}
