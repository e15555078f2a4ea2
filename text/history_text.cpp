/*
 * Phrases why the clock history is not used, and how far a unit's clock has drifted since its set.
 * HistoryCauseText wraps the clause chosen by HistoryText::Problem, which gets the system's or
 * SQLite's part from SystemText. DriftText joins the gain, the elapsed time from SpanText and the
 * rate, then adds when the tolerance is passed, if that is known.
 */
#include "history_text.h"

#include "locale_text.h"
#include "system_text.h"

#include <QCoreApplication>
#include <QDateTime>

#include <sqlite3.h>

#include <cerrno>
#include <cmath>

namespace {

using namespace std::chrono;

class HistoryText {
    Q_DECLARE_TR_FUNCTIONS(HistoryText)

public:
    static QString Problem(const HistoryCause& cause, const QString& path);
};

// The system's or SQLite's cause in the user's language: SQLite's own
// messages are English only, so its codes are told in words here.
QString SystemText(const HistoryCause& cause)
{
#ifndef _WIN32
    // A file where the path needs a folder: the usual way to misname the
    // history, and a text the system has in English only.
    if (cause.sysError == ENOTDIR)
        return HistoryText::tr("část cesty je soubor, ne složka");
#endif
    // A system error is more exact than SQLite's code, so it is told first; the code is looked at
    // only when sysError is zero.
    if (cause.sysError != 0)
        return SystemErrorWords(cause.sysError);
    // The low byte of an extended SQLite code is its primary code: SQLITE_IOERR_READ is 266, and
    // 266 & 0xff is 10, SQLITE_IOERR. The default case shows the whole code, so the detail is
    // kept.
    switch (cause.sqliteCode & 0xff) {
    case SQLITE_IOERR:
        return HistoryText::tr("chyba při čtení nebo zápisu na disk");
    case SQLITE_FULL:
        return SystemCauseText(SystemCause::DiskFull);
    case SQLITE_NOMEM:
        return HistoryText::tr("nedostatek paměti");
    case SQLITE_CANTOPEN:
        return HistoryText::tr("soubor nelze otevřít");
    default:
        return HistoryText::tr("chyba SQLite %1").arg(cause.sqliteCode);
    }
}

// Returns a clause without a capital or full stop, because HistoryCauseText sets it between a
// colon and a semicolon. The detail and version fields are each read for a single problem: the
// side file's name and the newer version's number.
QString HistoryText::Problem(const HistoryCause& cause, const QString& path)
{
    using P = HistoryCause::Problem;
    switch (cause.problem) {
    case P::None:
        return {};
    case P::NoFolder:
        return tr("složku pro soubor %1 nelze vytvořit (%2)").arg(path, SystemText(cause));
    case P::CannotOpen:
        return tr("soubor %1 nelze otevřít (%2)").arg(path, SystemText(cause));
    case P::NotFile:
        return tr("%1 není obyčejný soubor").arg(path);
    case P::Foreign:
        return tr("soubor %1 je databáze jiného programu; ponechává se beze změny").arg(path);
    case P::StaleSideFile:
        return tr("do souboru %1 nelze zapisovat, protože jeho pomocný soubor %2 je jen pro čtení "
                  "(zůstal po dřívějším spuštění)")
            .arg(path, QString::fromStdString(cause.detail));
    case P::NotDatabase:
        return tr("soubor %1 není databáze historie nebo je poškozený").arg(path);
    case P::TooNew:
        return tr("soubor %1 zapsala novější verze Tikla (verze %2)").arg(path).arg(cause.version);
    case P::ReadOnly:
        return tr("do souboru %1 nelze zapisovat").arg(path);
    case P::Busy:
        return tr("soubor %1 má příliš dlouho zamčený jiný program").arg(path);
    case P::Failed:
        return tr("chyba databáze v souboru %1 (%2)").arg(path, SystemText(cause));
    }
    return {};
}

}  // namespace

QString HistoryCauseText(const HistoryCause& cause, const QString& path)
{
    if (!cause)
        return {};
    return HistoryText::tr("Historie hodin jednotky se nepoužije: %1; jiný soubor určí proměnná TIKLO_HISTORY.").arg(HistoryText::Problem(cause, path));
}

// Shows the largest unit that is not zero and the next one below it, leaving the second out when
// it is zero. The rest is cut off, not rounded: 90061 s gives "1 d 1 h", 3605 s gives "1 h", and
// anything under a second "0 s".
QString SpanText(milliseconds span)
{
    const long long s = duration_cast<seconds>(span).count();
    const long long m = s / 60;
    const long long h = m / 60;
    const long long d = h / 24;
    if (d > 0)
        return h % 24 ? HistoryText::tr("%1 d %2 h").arg(d).arg(h % 24) : HistoryText::tr("%1 d").arg(d);
    if (h > 0)
        return m % 60 ? HistoryText::tr("%1 h %2 min").arg(h).arg(m % 60) : HistoryText::tr("%1 h").arg(h);
    if (m > 0)
        return s % 60 ? HistoryText::tr("%1 min %2 s").arg(m).arg(s % 60) : HistoryText::tr("%1 min").arg(m);
    return HistoryText::tr("%1 s").arg(s);
}

QString DriftText(const ClockDrift& drift, sys_time<milliseconds> measuredAt, milliseconds tolerance)
{
    // The gain is counted in microseconds, hence the division to get milliseconds.
    const double gainedMs = static_cast<double>(drift.gained.count()) / 1000.0;
    // The rate's bound, never shown smaller than it is: soon after a set it
    // is wide, and says that the rate is not known yet.
    const double ppmBound = std::ceil(drift.ppmBound * 10.0) / 10.0;
    QString text = HistoryText::tr("%1 ms za %2 od nastavení, tj. %3 ± %4 ppm")
                       .arg(SignedText(gainedMs, 0), SpanText(drift.elapsed), SignedText(drift.ppm, 1),
                            DecimalText(ppmBound, 1));
    // Once the clock is beyond the tolerance a forecast has no use, so this comes before the look
    // at offAt.
    if (drift.beyondTolerance)
        return text + HistoryText::tr("; již %1 ms mimo").arg(tolerance.count());
    if (!drift.offAt)
        return text;
    // The count is taken as milliseconds, so offAt has to be kept in that unit. Both times become
    // local time, and the year is compared on local dates.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(drift.offAt->time_since_epoch().count());
    const QDateTime measured = QDateTime::fromMSecsSinceEpoch(measuredAt.time_since_epoch().count());
    // The year is shown only if it differs from the measurement's: a forecast for January from a
    // measurement in December has it, one within the same year does not.
    const QString when = DateTimeText(at, {.year = at.date().year() != measured.date().year()});
    return text + HistoryText::tr("; %1 ms mimo kolem %2").arg(tolerance.count()).arg(when);
}

QString OtherUnitText()
{
    return HistoryText::tr("jiná jednotka, nebo byly hodiny změněny");
}
