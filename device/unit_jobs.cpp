/*
 * Runs whole conversations with a unit as straight sequences of exchanges, each ending at the
 * first failure or stop request. Start-up sets the clock, runs the read job and then checks the
 * set; writing sends the start rows, sets the clock and checks it the same way. Either may first
 * run the measure job. The link state passed in carries the link's delay and the knowledge of the
 * unit's clock from one step to the next, and hooks report progress on the calling thread.
 */
#include "unit_jobs.h"

namespace {

bool StopNow(const JobHooks& hooks)
{
    return hooks.stopRequested && hooks.stopRequested();
}

JobResult Failure(CByteChannel& channel, int row = -1)
{
    // The channel is asked right after the failed exchange, so the result can tell a device that
    // went away from a unit that gave no good answer. Row -1 means the failure belongs to no row.
    return {JobOutcome::Failed, row, ChannelGone(channel)};
}

void Starting(const JobHooks& hooks, JobStep step, int row)
{
    if (hooks.starting)
        hooks.starting(step, row);
}

// Keeps what a set on the edge tells of the unit's clock and reports it.
void ClockSet(UnitLinkState& link, const EdgeSetReport& report, const JobHooks& hooks)
{
    // The tracker needs both the value sent and the edge it was sent for as real dates. If either
    // does not convert, older knowledge is dropped too, since the set has made it outdated.
    const std::optional<std::chrono::local_seconds> to = ToLocalSeconds(report.value);
    const std::optional<std::chrono::local_seconds> from = ToLocalSeconds(report.edge);
    if (to && from)
        link.unitClock.Set(*to, *from, report);
    else
        link.unitClock.Forget();
    if (hooks.clockSet)
        hooks.clockSet(report);
}

// Reads the unit's clock back after a set; false when an exchange failed.
bool CheckSet(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, const EdgeSetReport& set,
              const JobHooks& hooks)
{
    Starting(hooks, JobStep::CheckClock, kClockRow);
    const ClockSetCheck check = CheckClockSet(channel, clock, link.delay, set, hooks.checkStopRequested);
    if (check.after.status == ClockOffsetMeasurement::Status::ExchangeFailed)
        return false;
    // Asked again because the check may have returned early on this same request, and a check cut
    // short must not be reported. The result is still true: the set itself stands.
    if (hooks.checkStopRequested && hooks.checkStopRequested())
        return true;  // another job is waiting: the reading back is not told
    if (hooks.clockChecked)
        hooks.clockChecked(check);
    return true;
}

// The unit's clock measured before a set ends what it tells of the drift.
JobResult MeasureBeforeSet(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, const JobHooks& hooks,
                           const std::optional<OffsetPrior>& expected)
{
    ClockOffsetMeasurement before;
    const JobResult measured = RunMeasureJob(channel, clock, link, before, hooks, expected);
    // A measurement that found no tick also counts as Done, so the hook must look at the status
    // before using the offset.
    if (measured.outcome == JobOutcome::Done && hooks.measuredBeforeSet)
        hooks.measuredBeforeSet(before);
    return measured;
}

}  // namespace

JobResult RunStartUpJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, const JobHooks& hooks,
                        bool measureFirst, const std::optional<OffsetPrior>& expected)
{
    if (measureFirst) {
        if (const JobResult measured = MeasureBeforeSet(channel, clock, link, hooks, expected);
            measured.outcome != JobOutcome::Done)
            return measured;
    }
    if (StopNow(hooks))
        return {JobOutcome::Stopped};
    Starting(hooks, JobStep::SetClockAtStartup, -1);
    // Dropped before the exchange, not after: if the set fails halfway, the unit's clock may or
    // may not have changed, and the old offset must not survive that.
    link.unitClock.Forget();
    std::optional<ClockReading> before;
    EdgeSetReport report;
    if (!SyncClockAtStartup(channel, before, clock, link.delay, &report))
        return Failure(channel);
    ClockSet(link, report, hooks);
    if (hooks.clockSynced)
        hooks.clockSynced(before ? WholeSecondOffset(before->value, before->takenAt) : std::nullopt);
    // This also reads the clock row, so the tracker gets a reading soon after the set it has just
    // been told of.
    const JobResult read = RunReadJob(channel, clock, link, hooks);
    if (read.outcome != JobOutcome::Done)
        return read;
    if (StopNow(hooks))
        return {};  // all was done; only the check is left out
    if (!CheckSet(channel, clock, link, report, hooks))
        return Failure(channel, kClockRow);
    return {};
}

JobResult RunReadJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, const JobHooks& hooks)
{
    for (int row = 0; row < kScheduleRows; ++row) {
        if (StopNow(hooks))
            return {JobOutcome::Stopped};
        Starting(hooks, JobStep::ReadRow, row);
        std::string text;
        ClockReading reading;
        // An alias into the reading, so that both kinds of row leave their value in one place,
        // while a clock row also keeps the rest of its reading for the tracker.
        DeviceTimestamp& value = reading.value;
        const bool ok = row == kClockRow ? ReadClock(channel, reading, clock, link.delay, &text)
                                         : GetStart(channel, row, value, clock, &text);
        if (!ok)
            return Failure(channel, row);
        if (row == kClockRow) {
            // The tracker takes the reading before it is asked for the offset, so the offset
            // reported already accounts for it.
            link.unitClock.Read(reading);
            const std::optional<std::chrono::seconds> offset = link.unitClock.WholeSeconds();
            if (offset && ToLocalSeconds(value) && hooks.clockOffset)
                hooks.clockOffset(*offset);
        }
        if (hooks.rowRead)
            hooks.rowRead(row, value, text);
    }
    return {};
}

JobResult RunWriteJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link,
                      const std::array<DeviceTimestamp, kSlotCount>& starts, const ClockValueAtEdge& clockRow,
                      const JobHooks& hooks, bool measureFirst, const std::optional<OffsetPrior>& expected)
{
    if (measureFirst) {
        if (const JobResult measured = MeasureBeforeSet(channel, clock, link, hooks, expected);
            measured.outcome != JobOutcome::Done)
            return measured;
    }
    EdgeSetReport report;
    // The clock row has the highest index, so the starts go out first and the wait for the edge
    // delays none of them. A stop or failure on the way leaves the rows already written in the
    // unit.
    for (int row = 0; row < kScheduleRows; ++row) {
        if (StopNow(hooks))
            return {JobOutcome::Stopped};
        Starting(hooks, JobStep::WriteRow, row);
        DeviceTimestamp value;
        bool ok = false;
        if (row == kClockRow) {
            ok = SetClockOnEdge(channel, clockRow, clock, link.delay, &report);
            // The value to send depends on the edge that was met, so it is known only from the
            // report.
            value = report.value;
            if (ok) {
                ClockSet(link, report, hooks);
                const std::optional<std::chrono::seconds> offset = link.unitClock.WholeSeconds();
                if (offset && hooks.clockOffset)
                    hooks.clockOffset(*offset);
            }
        } else {
            value = starts[static_cast<size_t>(row)];
            ok = SetStart(channel, row, value, clock);
        }
        if (!ok)
            return Failure(channel, row);
        if (hooks.rowWritten)
            hooks.rowWritten(row, value);
    }
    if (StopNow(hooks))
        return {};  // all was done; only the check is left out
    if (!CheckSet(channel, clock, link, report, hooks))
        return Failure(channel, kClockRow);
    return {};
}

ClockValueAtEdge TickingClockRow(std::chrono::seconds offset)
{
    // With an offset of 3600 s and an edge at 10:00:00 on the computer, the row is sent as
    // 11:00:00. The offset is captured by copy because the function outlives this call. A computer
    // time that is no valid date would throw here.
    return [offset](const DeviceTimestamp& computerAtEdge) {
        return ToDeviceTimestamp(ToLocalSeconds(computerAtEdge).value() + offset);
    };
}

ClockValueAtEdge FixedClockRow(const DeviceTimestamp& value)
{
    return [value](const DeviceTimestamp&) { return value; };
}

JobResult RunMeasureJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, ClockOffsetMeasurement& out,
                        const JobHooks& hooks, const std::optional<OffsetPrior>& expected)
{
    if (StopNow(hooks))
        return {JobOutcome::Stopped};
    Starting(hooks, JobStep::MeasureClock, kClockRow);
    // Stored before the status is looked at, so the caller has the measurement even when the job
    // fails.
    out = MeasureClockOffset(channel, clock, link.delay, expected);
    if (out.status == ClockOffsetMeasurement::Status::ExchangeFailed)
        return Failure(channel, kClockRow);
    return {};
}
