/*
 * Records clock sets and measurements while a command works on a unit, and prints that record
 * back. CCliClockLog opens and loads the history in its constructor, gathers events in m_log and
 * saves them to m_history: a set is tried at once, and what is still pending goes out in Finish,
 * which the destructor also calls. An unusable history leaves m_history empty, and measuring goes
 * on without notes. HistoryCommand opens the history for itself and finishes reading before it
 * prints, so a cause becomes an exit code, not a broken listing.
 */
#include "history_command.h"

#include "history.h"
#include "history_text.h"
#include "locale_text.h"
#include "port_map.h"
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
    // exchange sets the flag and returns its old value in one step, so of several unit threads
    // meeting a cause together just one prints. A separate test and store could let two through.
    if (!told.exchange(true)) {
        // Results already printed leave their buffer first, so the message follows them when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "tiklo-cli: %s\n",
                     HistoryCauseText(cause, PathText(request.historyPath)).toUtf8().constData());
    }
    // True even when the line was held back as already told: callers give up their history on this
    // result either way.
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
    // system_clock may tick finer than a millisecond; floor makes the narrowing explicit and never
    // gives a time later than the one read.
    return floor<milliseconds>(system_clock::now());
}

// Milliseconds to a tenth, as the JSON and the listing give them.
double TenthsMs(microseconds us)
{
    return Tenths(Ms(us));
}

QString IsoUtc(UtcMs t)
{
    // Qt::UTC makes the text independent of the computer's time zone: 1500 ms gives
    // 1970-01-01T00:00:01.500Z.
    return QDateTime::fromMSecsSinceEpoch(t.time_since_epoch().count(), Qt::UTC)
        .toString(Qt::ISODateWithMs);
}

QJsonObject DriftJson(const ClockDrift& d, const HistoryRecord& set, milliseconds tolerance)
{
    // Both ppm figures keep three decimals: 12.34567 becomes 12345.67, rounds to 12346 and is
    // written as 12.346. Without a forecast off_at is null, not left out, so a reader finds the
    // same keys each time.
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

// --port for the history: the key of the port it resolves to, else what was
// typed.
std::string PortFilter(const CCliRequest& request)
{
    // Needs at least one entry in request.ports, since front() on an empty list is undefined;
    // HistoryCommand tests that before calling. Later entries are not looked at.
    const QString port = request.ports.front().trimmed();
    const PortText typed = ParsePortText(QFile::encodeName(port).toStdString());
    if (typed.kind == PortText::Kind::Number) {
        // A number means the port that bears it now, so the map is refreshed before the lookup;
        // request.portMap must be set. A number that finds no port passes both ifs and is used as
        // typed.
        request.portMap->Refresh();
        if (const std::optional<CPortEntry> entry = request.portMap->Find(typed.number))
            return HistoryPortName(entry->path);
    }
    if (typed.kind == PortText::Kind::Path)
        return HistoryPortName(typed.path);
    return QFile::encodeName(port).toStdString();
}

}  // namespace

// The request is kept by reference and read again in Measured and Finish, so it must outlive this
// object.
CCliClockLog::CCliClockLog(const CCliRequest& request, const std::string& devicePath)
    : m_request(request), m_log(devicePath), m_history(OpenHistory(request))
{
    // A history that opens but does not load is dropped like one that did not open; the other
    // methods then work on m_log alone.
    if (m_history && ReportOnce(request, m_log.Load(*m_history)))
        m_history.reset();
}

CCliClockLog::~CCliClockLog()
{
    // Covers the paths that leave without calling Finish. With nothing pending it does no more
    // work.
    Finish();
}

void CCliClockLog::SetAcknowledged(std::optional<seconds> offsetBefore, const EdgeSetReport& set)
{
    // The set was on an edge of the computer's clock a moment ago.
    const std::optional<local_seconds> edge = ToLocalSeconds(set.edge);
    // When the edge has no local time, the moment of this call stands in for it. SetBound gets
    // nullptr because nothing has been read back yet; SetChecked computes the bound again with the
    // check.
    m_log.SetAcknowledged(edge ? UtcOf(*edge) : Now(), offsetBefore, SetBound(set, nullptr));
    // Kept at once where nobody else writes: a run cut short after the
    // unit took the set still has it. A busy history waits for Finish.
    if (m_history)
        m_log.Save(*m_history, false);
}

void CCliClockLog::SetChecked(const EdgeSetReport& set, const ClockSetCheck& check)
{
    // A check that was measured but disagrees still hands over its offset and uncertainty, with
    // false as its verdict. One that was not measured hands over nullopt, as its figures mean
    // nothing.
    const bool measured = check.after.status == ClockOffsetMeasurement::Status::Measured;
    m_log.SetChecked(SetBound(set, &check), measured && check.agrees,
                     measured ? std::optional(std::pair(check.after.offset, check.after.uncertainty)) : std::nullopt,
                     Now());
}

std::optional<OffsetPrior> CCliClockLog::Expected() const
{
    // The forecast is for the moment of this call and ages with the clock's drift, so ask for it
    // just before measuring.
    const std::optional<ExpectedClock> expected = ExpectedOffset(m_log.Known(), Now());
    if (!expected)
        return std::nullopt;
    return OffsetPrior{expected->offset, expected->bound};
}

CDriftNote CCliClockLog::Measured(const ClockOffsetMeasurement& m)
{
    const UtcMs at = Now();
    // Comes before the test of m_history, so m_log takes the measurement even when no history is
    // open; just the note is left out then.
    const MeasurementJudgement judged = m_log.Measured(at, m.offset, m.uncertainty, m_request.tolerance);
    if (!m_history)
        return {};
    // Asked before the drift: if this cannot be the same unit's clock, a rate counted from the
    // last set would say nothing about it.
    if (judged.otherUnit)
        return {OtherUnitText(), QJsonObject {{QStringLiteral("other_unit"), true}}};
    if (!judged.drift)
        return {};
    // Dereferencing lastSet relies on a drift being reported only when there is a set to count it
    // from.
    return {DriftText(*judged.drift, at, m_request.tolerance),
            QJsonObject {{QStringLiteral("drift"), DriftJson(*judged.drift, *m_log.Known().lastSet, m_request.tolerance)}}};
}

void CCliClockLog::Finish()
{
    // Save runs only with a history open and something pending; true makes it wait for another
    // writer. A failure drops the history, so the destructor's call does not try the same write
    // again.
    if (m_history && m_log.Pending() && ReportOnce(m_request, m_log.Save(*m_history, true)))
        m_history.reset();
}

namespace {

// A record's time in the interface language's short format, with seconds.
QString LocalText(UtcMs t)
{
    // Given no time zone, Qt converts to local time, for people to read; IsoUtc pins UTC for
    // programs.
    return DateTimeText(QDateTime::fromMSecsSinceEpoch(t.time_since_epoch().count()), {.seconds = true});
}

// One unit's summary: its last set, and the drift its last measurement
// since showed (when the set is a base), or why there is none.
struct UnitSummary {
    std::string port;
    CHistory::UnitClock unit;
    // Stays nullopt when the last set is no base or nothing was measured.
    std::optional<ClockDrift> drift;
};

QString SummaryLine(const UnitSummary& u, milliseconds tolerance)
{
    const QString port = PathText(u.port);
    // The cases narrow step by step: no set, an unconfirmed set, no drift, then the full line.
    // That last one reads lastMeasured unchecked, which holds because HistoryCommand fills drift
    // only when lastMeasured is present.
    if (!u.unit.lastSet)
        return CCli::tr("%1: hodiny nikdy nenastaveny").arg(port);
    const HistoryRecord& set = *u.unit.lastSet;
    if (!set.confirmed)
        return CCli::tr("%1: naposledy nastaveno %2, nepotvrzeno čtením zpět; drift od té doby nelze určit")
            .arg(port, LocalText(set.time));
    const QString head = CCli::tr("%1: naposledy nastaveno %2 (±%3 ms)")
                             .arg(port, LocalText(set.time), DecimalText(TenthsMs(set.setError), 1));
    if (!u.drift)
        return CCli::tr("%1; od té doby neměřeno").arg(head);
    // One arg() call replaces both markers at once, so a %2 inside a port's name is not mistaken
    // for a marker.
    return CCli::tr("%1; %2").arg(head, DriftText(*u.drift, u.unit.lastMeasured->time, tolerance));
}

QJsonObject SummaryJson(const UnitSummary& u, milliseconds tolerance)
{
    QJsonObject json {{QStringLiteral("port"), PathText(u.port)}};
    // A default QJsonValue is null, so a unit never set still gets its last_set key.
    QJsonValue set;
    if (u.unit.lastSet)
        set = QJsonObject {
            {QStringLiteral("time"), IsoUtc(u.unit.lastSet->time)},
            {QStringLiteral("set_error_ms"), TenthsMs(u.unit.lastSet->setError)},
            {QStringLiteral("confirmed"), u.unit.lastSet->confirmed},
        };
    json.insert(QStringLiteral("last_set"), set);
    json.insert(QStringLiteral("last_measured"),
                u.unit.lastMeasured ? QJsonValue(IsoUtc(u.unit.lastMeasured->time)) : QJsonValue());
    json.insert(QStringLiteral("drift"), u.drift ? QJsonValue(DriftJson(*u.drift, *u.unit.lastSet, tolerance)) : QJsonValue());
    return json;
}

}  // namespace

int HistoryCommand(const CCliRequest& request, CliOutput& output)
{
    // Reading fails the command: it has nothing else to do.
    if (request.historyPath.empty())
        return output.Fail(kExitUsage, CCli::tr("Systém neuvádí složku pro data; zadejte soubor historie proměnnou TIKLO_HISTORY."));
    CHistory history;
    // One cause runs through all the reading: once a step sets it, the following steps are skipped
    // and the single test after them reports it.
    HistoryCause cause = history.Open(request.historyPath);
    const std::optional<std::string> filter =
        request.ports.isEmpty() ? std::nullopt : std::optional(PortFilter(request));
    std::vector<HistoryRecord> records;
    std::vector<UnitSummary> units;
    if (!cause)
        records = history.Records(filter, cause);
    // A port with no records has no summary either.
    if (!cause && !records.empty()) {
        const std::vector<std::string> ports = filter ? std::vector<std::string>{*filter} : history.Ports(cause);
        // history.Unit may set cause in any round. That round's entry is still pushed, but it is
        // not printed, because the command fails right after the loop.
        for (std::size_t i = 0; !cause && i < ports.size(); ++i) {
            UnitSummary u{ports[i], history.Unit(ports[i], cause), std::nullopt};
            if (u.unit.HasBase() && u.unit.lastMeasured)
                u.drift = ComputeDrift(u.unit.lastSet, *u.unit.lastMeasured, request.tolerance);
            units.push_back(std::move(u));
        }
    }
    if (cause)
        return output.Fail(kExitExchange, HistoryCauseText(cause, PathText(request.historyPath)));
    const milliseconds tolerance = duration_cast<milliseconds>(request.tolerance);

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
                // No offsetBefore means the unit held no valid time before the set: null here, a
                // phrase in the text listing.
                item.insert(QStringLiteral("offset_before_s"),
                            r.offsetBefore ? QJsonValue(static_cast<qint64>(r.offsetBefore->count())) : QJsonValue());
                item.insert(QStringLiteral("set_error_ms"), TenthsMs(r.setError));
                item.insert(QStringLiteral("confirmed"), r.confirmed);
            } else {
                item.insert(QStringLiteral("offset_ms"), TenthsMs(r.offset));
                item.insert(QStringLiteral("uncertainty_ms"), TenthsMs(r.uncertainty));
                item.insert(QStringLiteral("other_unit"), r.otherUnit);
            }
            list.append(item);
        }
        QJsonArray summaries;
        for (const UnitSummary& u : units)
            summaries.append(SummaryJson(u, tolerance));
        // An empty history still gives both arrays, empty, and exit code 0.
        output.Json(QJsonObject {{QStringLiteral("records"), list}, {QStringLiteral("units"), summaries}});
        return kExitOk;
    }
    // Also met when --port names a port with no records. units is empty then too, so this line is
    // the whole output.
    if (records.empty())
        output.Line(CCli::tr("Historie hodin je prázdná."));
    for (const HistoryRecord& r : records) {
        QString what;
        if (r.kind == HistoryKind::Set) {
            const QString before = r.offsetBefore ? CCli::tr("%1 s").arg(SignedText(static_cast<double>(r.offsetBefore->count()), 0))
                                                  : CCli::tr("neplatný čas");
            what = CCli::tr("nastavení (předtím %1), ±%2 ms").arg(before, DecimalText(TenthsMs(r.setError), 1));
            if (!r.confirmed)
                what = CCli::tr("%1, nepotvrzeno").arg(what);
        } else {
            what = CCli::tr("měření %1 ms (±%2 ms)")
                       .arg(SignedText(TenthsMs(r.offset), 1), DecimalText(TenthsMs(r.uncertainty), 1));
            if (r.otherUnit)
                what = CCli::tr("%1: %2").arg(what, OtherUnitText());
        }
        output.Line(QStringLiteral("%1  %2  %3").arg(LocalText(r.time), PathText(r.port), what));
    }
    if (!units.empty()) {
        output.Line(QString());
        for (const UnitSummary& u : units)
            output.Line(SummaryLine(u, tolerance));
    }
    return kExitOk;
}
