#include "unit_jobs.h"

namespace {

bool StopNow(const JobHooks& hooks)
{
    return hooks.stopRequested && hooks.stopRequested();
}

void Starting(const JobHooks& hooks, JobStep step, int row)
{
    if (hooks.starting)
        hooks.starting(step, row);
}

}  // namespace

JobResult RunStartUpJob(CByteChannel& channel, CWaitClock& clock, const JobHooks& hooks)
{
    if (StopNow(hooks))
        return {JobOutcome::Stopped};
    Starting(hooks, JobStep::SetClockAtStartup, -1);
    std::optional<std::chrono::seconds> offsetBefore;
    if (!SyncClockAtStartup(channel, offsetBefore, clock))
        return {JobOutcome::Failed};
    if (hooks.clockSynced)
        hooks.clockSynced(offsetBefore);
    return RunReadJob(channel, clock, hooks);
}

JobResult RunReadJob(CByteChannel& channel, CWaitClock& clock, const JobHooks& hooks)
{
    for (int row = 0; row < kScheduleRows; ++row) {
        if (StopNow(hooks))
            return {JobOutcome::Stopped};
        Starting(hooks, JobStep::ReadRow, row);
        DeviceTimestamp value;
        std::string text;
        CWaitClock::LocalTime takenAt;
        const bool ok = row == kClockRow ? GetClockTimed(channel, value, takenAt, clock, &text)
                                         : GetStart(channel, row, value, clock, &text);
        if (!ok)
            return {JobOutcome::Failed, row};
        if (row == kClockRow && hooks.clockOffset) {
            if (const std::optional<std::chrono::seconds> offset = WholeSecondOffset(value, takenAt))
                hooks.clockOffset(*offset);
        }
        if (hooks.rowRead)
            hooks.rowRead(row, value, text);
    }
    return {};
}

JobResult RunWriteJob(CByteChannel& channel, CWaitClock& clock, const std::array<DeviceTimestamp, kSlotCount>& starts,
                      const ClockValueAtEdge& clockRow, const JobHooks& hooks)
{
    for (int row = 0; row < kScheduleRows; ++row) {
        if (StopNow(hooks))
            return {JobOutcome::Stopped};
        Starting(hooks, JobStep::WriteRow, row);
        DeviceTimestamp value;
        bool ok = false;
        if (row == kClockRow) {
            DeviceTimestamp edge;
            ok = SetClockOnEdge(
                channel,
                [&](const DeviceTimestamp& computerAtEdge) {
                    edge = computerAtEdge;
                    value = clockRow(computerAtEdge);
                    return value;
                },
                clock);
            const std::optional<std::chrono::local_seconds> from = ToLocalSeconds(edge);
            const std::optional<std::chrono::local_seconds> to = ToLocalSeconds(value);
            if (ok && from && to && hooks.clockOffset)
                hooks.clockOffset(*to - *from);
        } else {
            value = starts[static_cast<size_t>(row)];
            ok = SetStart(channel, row, value, clock);
        }
        if (!ok)
            return {JobOutcome::Failed, row};
        if (hooks.rowWritten)
            hooks.rowWritten(row, value);
    }
    return {};
}

ClockValueAtEdge TickingClockRow(std::chrono::seconds offset)
{
    return [offset](const DeviceTimestamp& computerAtEdge) {
        return ToDeviceTimestamp(ToLocalSeconds(computerAtEdge).value() + offset);
    };
}

ClockValueAtEdge FixedClockRow(const DeviceTimestamp& value)
{
    return [value](const DeviceTimestamp&) { return value; };
}

JobResult RunMeasureJob(CByteChannel& channel, CWaitClock& clock, ClockOffsetMeasurement& out, const JobHooks& hooks)
{
    if (StopNow(hooks))
        return {JobOutcome::Stopped};
    Starting(hooks, JobStep::MeasureClock, kClockRow);
    out = MeasureClockOffset(channel, clock);
    if (out.status == ClockOffsetMeasurement::Status::ExchangeFailed)
        return {JobOutcome::Failed, kClockRow};
    return {};
}
