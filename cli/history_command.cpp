#include "history_command.h"

#include "history.h"
#include "history_text.h"
#include "locale_text.h"
#include "port_map.h"
#include "port_memory.h"
#include "port_text.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

using namespace std::chrono;

using UtcMs = sys_time<milliseconds>;

// Tells a cause on standard error, once per process (of several units at
// once, by the first to meet it); true when there was one.
bool ReportOnce(const CCliRequest& request, const HistoryCause& cause)
{
    static std::atomic<bool> told = false;
    if (!cause)
        return false;
    if (!told.exchange(true)) {
        std::fflush(stdout);
        std::fprintf(stderr, "tiklo-cli: %s\n",
                     HistoryCauseText(cause, PathText(request.historyPath)).toUtf8().constData());
    }
    return true;
}

// The history, open; nullopt (told once) when it cannot be used.
std::optional<CHistory> OpenHistory(const CCliRequest& request)
{
    CHistory history;
    if (request.historyPath.empty())
        return std::nullopt;  // the system names no data folder: nothing to keep
    if (ReportOnce(request, history.Open(request.historyPath)))
        return std::nullopt;
    return history;
}

UtcMs Now()
{
    return floor<milliseconds>(system_clock::now());
}

HistoryRecord MeasurementRecord(const std::string& port, const ClockOffsetMeasurement& m)
{
    HistoryRecord r;
    r.kind = HistoryKind::Measurement;
    r.time = Now();
    r.port = port;
    r.offset = m.offset;
    r.uncertainty = m.uncertainty;
    return r;
}

// Milliseconds to a tenth, as the JSON and the listing give them.
double TenthsMs(microseconds us)
{
    return Tenths(Ms(us));
}

QString IsoUtc(UtcMs t)
{
    return QDateTime::fromMSecsSinceEpoch(t.time_since_epoch().count(), Qt::UTC)
        .toString(Qt::ISODateWithMs);
}

QJsonObject DriftJson(const ClockDrift& d, const HistoryRecord& set, milliseconds tolerance)
{
    return QJsonObject {
        {QStringLiteral("set_at"), IsoUtc(set.time)},
        {QStringLiteral("since_set_s"), Tenths(static_cast<double>(d.elapsed.count()) / 1000.0)},
        {QStringLiteral("gained_ms"), TenthsMs(d.gained)},
        {QStringLiteral("gained_bound_ms"), TenthsMs(d.gainedBound)},
        {QStringLiteral("ppm"), std::round(d.ppm * 1000.0) / 1000.0},
        {QStringLiteral("ppm_bound"), std::round(d.ppmBound * 1000.0) / 1000.0},
        {QStringLiteral("tolerance_ms"), static_cast<qint64>(tolerance.count())},
        {QStringLiteral("beyond_tolerance"), d.beyondTolerance},
        {QStringLiteral("off_at"), d.offAt ? QJsonValue(IsoUtc(*d.offAt)) : QJsonValue()},
    };
}

// --port for the history: the stable name of the port it resolves to, else
// what was typed.
std::string PortFilter(const CCliRequest& request)
{
    const QString port = request.ports.front().trimmed();
    const PortText typed = ParsePortText(QFile::encodeName(port).toStdString());
    if (typed.kind == PortText::Kind::Number) {
        request.portMap->Refresh();
        if (const std::optional<CPortEntry> entry = request.portMap->Find(typed.number))
            return StableName(entry->path);
    }
    if (typed.kind == PortText::Kind::Path)
        return StableName(typed.path);
    return QFile::encodeName(port).toStdString();
}

}  // namespace

void RecordSync(const CCliRequest& request, const std::string& devicePath, std::optional<seconds> offsetBefore,
                const EdgeSetReport& edgeSet, const ClockSetCheck& check)
{
    std::optional<CHistory> history = OpenHistory(request);
    if (!history)
        return;
    const std::string port = StableName(devicePath);
    HistoryRecord set;
    set.kind = HistoryKind::Set;
    // The set was on an edge of the computer's clock a second or two ago.
    const std::optional<local_seconds> edge = ToLocalSeconds(edgeSet.edge);
    set.time = edge ? UtcOf(*edge) : Now();
    set.port = port;
    set.offsetBefore = offsetBefore;
    set.setError = SetBound(edgeSet, &check);
    if (ReportOnce(request, history->Record(set)))
        return;
    if (check.after.status == ClockOffsetMeasurement::Status::Measured)
        ReportOnce(request, history->Record(MeasurementRecord(port, check.after)));
}

CDriftNote RecordOffset(const CCliRequest& request, const std::string& devicePath, const ClockOffsetMeasurement& m)
{
    std::optional<CHistory> history = OpenHistory(request);
    if (!history)
        return {};
    const HistoryRecord measured = MeasurementRecord(StableName(devicePath), m);
    HistoryCause cause;
    const std::optional<HistoryRecord> set = history->LastSet(measured.port, cause);
    if (ReportOnce(request, cause) || ReportOnce(request, history->Record(measured)))
        return {};
    const std::optional<ClockDrift> drift = ComputeDrift(set, measured, request.tolerance);
    if (!drift)
        return {};
    return {DriftText(*drift, measured.time, request.tolerance), DriftJson(*drift, *set, request.tolerance)};
}

int HistoryCommand(const CCliRequest& request, CliOutput& output)
{
    // Reading fails the command: it has nothing else to do.
    if (request.historyPath.empty())
        return output.Fail(kExitUsage, CCli::tr("Systém neuvádí složku pro data; zadejte soubor historie proměnnou TIKLO_HISTORY."));
    CHistory history;
    HistoryCause cause = history.Open(request.historyPath);
    std::vector<HistoryRecord> records;
    if (!cause)
        records = history.Records(request.ports.isEmpty() ? std::nullopt : std::optional(PortFilter(request)), cause);
    if (cause)
        return output.Fail(kExitUsage, HistoryCauseText(cause, PathText(request.historyPath)));

    if (request.json) {
        QJsonArray list;
        for (const HistoryRecord& r : records) {
            const bool set = r.kind == HistoryKind::Set;
            QJsonObject item {
                {QStringLiteral("kind"), set ? QStringLiteral("set") : QStringLiteral("measurement")},
                {QStringLiteral("time"), IsoUtc(r.time)},
                {QStringLiteral("port"), PathText(r.port)},
            };
            if (set) {
                item.insert(QStringLiteral("offset_before_s"),
                            r.offsetBefore ? QJsonValue(static_cast<qint64>(r.offsetBefore->count())) : QJsonValue());
                item.insert(QStringLiteral("set_error_ms"), TenthsMs(r.setError));
            } else {
                item.insert(QStringLiteral("offset_ms"), TenthsMs(r.offset));
                item.insert(QStringLiteral("uncertainty_ms"), TenthsMs(r.uncertainty));
            }
            list.append(item);
        }
        output.Json(list);
        return kExitOk;
    }
    if (records.empty())
        output.Line(CCli::tr("Historie hodin je prázdná."));
    for (const HistoryRecord& r : records) {
        const QString when =
            DateTimeText(QDateTime::fromMSecsSinceEpoch(r.time.time_since_epoch().count()), {.seconds = true});
        QString what;
        if (r.kind == HistoryKind::Set) {
            const QString before = r.offsetBefore ? CCli::tr("%1 s").arg(SignedText(static_cast<double>(r.offsetBefore->count()), 0))
                                                  : CCli::tr("neplatný čas");
            what = CCli::tr("nastavení (předtím %1), ±%2 ms").arg(before, DecimalText(TenthsMs(r.setError), 1));
        } else {
            what = CCli::tr("měření %1 ms (±%2 ms)")
                       .arg(SignedText(TenthsMs(r.offset), 1), DecimalText(TenthsMs(r.uncertainty), 1));
        }
        output.Line(QStringLiteral("%1  %2  %3").arg(when, PathText(r.port), what));
    }
    return kExitOk;
}
