// tiklo-cli: the clock commands (sync, offset).

#include "command_parts.h"

#include "locale_text.h"
#include "clock_sync.h"
#include "history_command.h"
#include "serial_link.h"
#include "unit_jobs.h"
#include "unit_link.h"

#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <optional>

namespace cli {

QString MsText(double ms)
{
    return CCli::tr("%1 ms").arg(SignedText(ms, 0));
}

// An uncertainty in milliseconds, never shown smaller than it is: whole
// milliseconds, tenths below one.
QString UncertaintyText(std::chrono::microseconds us)
{
    // Rounded up, never to nearest: 0.42 ms becomes 0.5 and 3.2 ms becomes 4. A value such as 0.95
    // ms still takes the first branch and is given as 1.0.
    const double ms = Ms(us);
    if (ms < 1.0)
        return DecimalText(std::ceil(ms * 10.0) / 10.0, 1);
    return DecimalText(std::ceil(ms), 0);
}

// Only a failed exchange can mean that the adapter is gone, so only then is the connection asked
// to tell the port's failure from the unit's. With the other statuses the exchange itself did not
// fail, and the code is the unit's.
int MeasurementCode(CUnitConnection& unit, ClockOffsetMeasurement::Status status)
{
    return status == ClockOffsetMeasurement::Status::ExchangeFailed ? unit.FailureCode() : kExitExchange;
}

// Pairs with MeasurementCode. A failed exchange is described by the connection from its last
// command and reply; the last text covers each status not handled above it, so a new status would
// get that text unless it has its own branch.
QString MeasurementError(CUnitConnection& unit, ClockOffsetMeasurement::Status status)
{
    if (status == ClockOffsetMeasurement::Status::ExchangeFailed)
        return unit.ExchangeFailure();
    if (status == ClockOffsetMeasurement::Status::Stepped)
        return CCli::tr("Odchylku hodin jednotky se nepodařilo změřit: hodiny jednotky během měření poskočily; "
                        "změřte znovu.");
    return CCli::tr("Odchylku hodin jednotky se nepodařilo změřit: jednotka nehlásí platný, běžící čas; nastavte její hodiny (sync).");
}

// The computer's clock as JSON: whether it is synchronised (null when
// unknown) and the kernel's bounds (null when not known).
QJsonObject ComputerClockJson(const ComputerClockStatus& status)
{
    using Sync = ComputerClockStatus::Sync;
    // An absent bound becomes JSON null rather than 0, which would read as a perfect clock. A
    // known one is given in tenths: 1234 us is 1.2.
    const auto ms = [](const std::optional<std::chrono::microseconds>& us) {
        return us ? QJsonValue(Tenths(Ms(*us))) : QJsonValue();
    };
    QJsonObject json {
        {QStringLiteral("synchronized"), status.sync == Sync::Unknown ? QJsonValue() : QJsonValue(status.sync == Sync::Synchronized)},
        {QStringLiteral("max_error_ms"), ms(status.maxError)},
        {QStringLiteral("est_error_ms"), ms(status.estError)},
    };
    // Unlike the bounds, an empty source is left out altogether instead of being null.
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
    // The note's keys go in last, so one with the same name would replace the measured value. A
    // note without keys adds nothing.
    for (auto it = note.json.begin(); it != note.json.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// Sets one unit's clock in a fixed order: measure against the last set if there is one, wait for
// the other units, set, then read back. The connection is local, so every return lets go of the
// port before Sync finishes the log. The log is told of each step as it succeeds, and a return on
// failure leaves the later steps untold.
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
        // A clock that stepped or shows no valid time does not stop the sync: the set below is
        // what puts it right. There is then just no before_set in the result.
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
    // Placed after the measurement, whose length may differ from unit to unit, and right before
    // the set, so that nothing slow comes between the common start and the set. For a single unit
    // there is no seat and this returns at once.
    run.WaitAtStartLine();
    std::optional<ClockReading> before;
    EdgeSetReport set;
    CWaitClock& clock = CWaitClock::Monotonic();
    if (!SyncClockAtStartup(unit.Channel(), before, clock, unit.State().delay, &set)) {
        // If the set command was the last one sent, the unit may have taken it although no
        // acknowledgement came, and the message says so. A failure at an earlier command gets no
        // such addition.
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
    // The log gets the empty optional when the earlier time is unknown, and can tell that from a
    // difference of 0. The 0 below is for the printed result only.
    log.SetAcknowledged(offsetBefore, set);
    const long long offsetBeforeS = offsetBefore ? offsetBefore->count() : 0;
    // Ms takes whole microseconds here, so the error is first rounded up to one and then to the
    // nearest tenth of a millisecond: 2341 us gives 2.3.
    const double setErrorMs = Tenths(Ms(std::chrono::ceil<std::chrono::microseconds>(set.error)));
    // The unit's clock read back: where it is now, and whether the set's own
    // bound holds.
    const ClockSetCheck check = CheckClockSet(unit.Channel(), clock, unit.State().delay, set);
    // Called before the status is looked at, so that it also runs when the check failed.
    unit.TellHeldBack(run);
    const ClockOffsetMeasurement& after = check.after;
    // The log is handed the check whatever its outcome, before the return for one that was not
    // completed.
    log.SetChecked(set, check);
    if (after.status != ClockOffsetMeasurement::Status::Measured) {
        // The set was acknowledged: it reached the unit, only its check did not.
        run.rc = run.Fail(MeasurementCode(unit, after.status),
                                 MeasurementError(unit, after.status) + u' ' +
                                     CCli::tr("Hodiny jednotky byly nastaveny (jednotka to potvrdila), kontrola "
                                              "nastavení se nedokončila."));
        return;
    }
    // Filled only with a completed measurement. RunOnUnits takes the spread from the runs that
    // have it, and RunCommand prints the line on the computer's clock beside it. It is set before
    // the agreement is judged, so a unit found off after its set still counts in the spread.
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
    // The drift since the earlier set stays in an object of its own, as its offset_ms would
    // otherwise clash with the one measured after the set.
    if (beforeSet)
        run.json.insert(QStringLiteral("before_set"), *beforeSet);
    if (!request.json)
        run.output.Line(CCli::tr("Hodiny jednotky se lišily o %1 s; nastaveny podle hodin počítače (±%2 ms). "
                                 "Nyní: %3 (±%4 ms).")
                            .arg(SignedText(static_cast<double>(offsetBeforeS), 0), DecimalText(setErrorMs, 1),
                                 MsText(Ms(after.offset)), UncertaintyText(after.uncertainty)));
    // The result above is kept and printed even so; only the exit code and a line on standard
    // error are added. With --delay the stated delay may itself be the cause, so the advice is to
    // try without it.
    if (!check.agrees) {
        const QString off = MsText(Ms(check.deviation));
        run.rc = run.Fail(
            kExitExchange, request.delay
                               ? CCli::tr("Hodiny jednotky jsou po nastavení o %1 mimo; zkuste bez --delay.").arg(off)
                               : CCli::tr("Hodiny jednotky jsou po nastavení o %1 mimo; zkuste to znovu.").arg(off));
    }
}

// The connection lives inside SyncOnPort, so it is closed when that returns, and Finish runs after
// a failed sync too. Merging the two functions would keep the port held while the log is written.
void Sync(const CCliRequest& request, UnitRun& run)
{
    CCliClockLog log(request, run.path);  // read before the port is held...
    SyncOnPort(request, run, log);
    log.Finish();                         // ...and written once it is let go
}

void OffsetOnPort(const CCliRequest& request, UnitRun& run, CCliClockLog& log)
{
    // The delay given by hand belongs to the set command, and nothing is set here, so it is not
    // passed on.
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
    // Reached only with a completed measurement: a failed one returns above and is not told to the
    // log.
    const CDriftNote drift = log.Measured(m);
    run.clock = m;
    run.json = MeasurementJson(m, drift);
    if (!request.json) {
        run.output.Line(CCli::tr("Hodiny jednotky: %1 (±%2 ms)").arg(MsText(Ms(m.offset)), UncertaintyText(m.uncertainty)));
        // The drift gets a line of its own here, while in the JSON its keys stand beside the
        // offset.
        if (!drift.Empty())
            run.output.Line(drift.line);
    }
}

// Split from OffsetOnPort for the same reason as Sync: the log is made before the port is opened
// and finished after it is closed.
void Offset(const CCliRequest& request, UnitRun& run)
{
    CCliClockLog log(request, run.path);
    OffsetOnPort(request, run, log);
    log.Finish();
}

}  // namespace cli
