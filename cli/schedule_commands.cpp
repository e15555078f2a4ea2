// tiklo-cli: the schedule commands (read, write).

#include "command_parts.h"

#include "cause_text.h"
#include "clock_sync.h"
#include "device_protocol.h"
#include "schedule_file.h"
#include "serial_link.h"
#include "unit_jobs.h"
#include "unit_link.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>

namespace cli {

// Reads the starts and the clock in one job and reports only after the whole job is done, so a
// broken exchange prints no partial schedule. A row that was read but holds no valid time is still
// shown; it only turns the exit code into a failure at the end.
void Read(const CCliRequest& request, UnitRun& run)
{
    CUnitConnection unit(request.trace);
    if (!Connect(request, unit, run))
        return;
    CSchedule schedule;
    CScheduleRaw raw;
    DeviceTimestamp clock;
    JobHooks hooks;
    // The row is compared with kClockRow before it is used as an index, so the clock's row never
    // indexes `starts`. Value and wire text are kept side by side, because the text is what the
    // user is shown.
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
    // Runs one past the last slot on purpose: row kSlotCount stands for the clock, as in RowLabel.
    for (int row = 0; row <= kSlotCount; ++row) {
        const DeviceTimestamp& ts = row < kSlotCount ? schedule.starts[row] : clock;
        const std::string& text = row < kSlotCount ? raw.starts[row] : raw.clock;
        const bool valid = IsValidTimestamp(ts);
        // chopped(1) drops the label's colon, so "Start 1:" is quoted in the error as "Start 1".
        if (!valid)
            invalid << CCli::tr("%1 „%2“").arg(RowLabel(row).chopped(1), Wire(text));
        if (!request.json)
            run.output.Line(RowLabel(row).leftJustified(14) + Wire(text) +
                            (valid ? QString() : CCli::tr("  (neplatné datum a čas)")));
    }
    // With several units the schedule goes into run.json as an object; a single unit's goes to the
    // output as the file text itself.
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
    // Returns kExitOk with `wanted` filled, or a usage error already reported.
    if (request.args.size() != 1)
        return output.Fail(kExitUsage,
                           CCli::tr("Příkaz write potřebuje právě jeden soubor rozvrhu (- pro standardní vstup)."));
    CScheduleError error;
    if (!LoadScheduleFile(request.args.front(), wanted, error))
        return output.Fail(kExitUsage, ScheduleErrorText(error));
    // Force skips only the doubts below; a file that does not load has already been refused.
    if (request.force)
        return kExitOk;
    CWaitClock& clock = *request.clock;
    // Doubts are judged against the computer's local time, cut to whole seconds.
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
    // A count is enough because Write goes through the slots in order and stops at the first
    // failure: 2 gives [1, 2].
    for (int slot = 0; slot < written; ++slot)
        numbers.append(slot + 1);
    return numbers;
}

// Works in three passes: write every start, read every start back, then compare. Success is
// reported only when all of them match.
void Write(const CCliRequest& request, const CSchedule& wanted, UnitRun& run)
{
    CUnitConnection unit(request.trace);
    if (!Connect(request, unit, run)) {
        // Keeps the "written" key present even when no connection was made.
        run.json.insert(QStringLiteral("written"), QJsonArray());
        return;
    }
    int written = 0;
    // A failure says how far the write got, in its line and in the JSON.
    const auto fail = [&](int code, const QString& why) {
        run.json.insert(QStringLiteral("written"), WrittenJson(written));
        // `written` is captured by reference, so this tells the count at the moment of failure.
        run.rc = run.Fail(code, why + u' ' + WrittenRowsText(written, false));
        if (request.json && !request.Several()) {
            QJsonObject json = run.json;
            json.insert(QStringLiteral("port"), PathText(unit.Path()));
            json.insert(QStringLiteral("exit_code"), run.rc);
            // The JSON error carries the cause alone, as the progress is already in "written".
            json.insert(QStringLiteral("error"), why);
            run.output.Json(json);
        }
    };
    // Asked between exchanges: the one in flight is never cut short.
    const auto interrupted = [&] {
        // Without an interrupt flag the command cannot be interrupted here.
        const int sig = request.interrupt ? request.interrupt->load() : 0;
        if (sig == 0)
            return false;
        // Follows the shell's convention: SIGINT (2) exits with 130, SIGTERM (15) with 143. The
        // failure is reported here, so callers just return.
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
        // Counted only once SetStart has succeeded.
        ++written;
    }
    CSchedule readBack;
    CScheduleRaw raw;
    // From here on `written` equals kSlotCount, so a failure while reading back or comparing still
    // reports every start as written.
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
    // Replaces run.json with the schedule read back; with several units in JSON mode this is the
    // only result, and nothing is printed here.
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

}  // namespace cli
