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

JobResult RunStartUpJob(CByteChannel& channel, CWaitClock& clock, const TimestampSource& computerTime,
                        const JobHooks& hooks)
{
    if (StopNow(hooks))
        return {JobOutcome::Stopped};
    Starting(hooks, JobStep::SetClockAtStartup, -1);
    if (!SetClockAtStartup(channel, computerTime(), clock))
        return {JobOutcome::Failed};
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
        const bool ok = row == kClockRow ? GetClock(channel, value, clock, &text)
                                         : GetStart(channel, row, value, clock, &text);
        if (!ok)
            return {JobOutcome::Failed, row};
        if (hooks.rowRead)
            hooks.rowRead(row, value, text);
    }
    return {};
}

JobResult RunWriteJob(CByteChannel& channel, CWaitClock& clock, const std::array<DeviceTimestamp, kSlotCount>& starts,
                      const TimestampSource& clockRow, const JobHooks& hooks)
{
    for (int row = 0; row < kScheduleRows; ++row) {
        if (StopNow(hooks))
            return {JobOutcome::Stopped};
        Starting(hooks, JobStep::WriteRow, row);
        const DeviceTimestamp value = row == kClockRow ? clockRow() : starts[static_cast<size_t>(row)];
        const bool ok = row == kClockRow ? SetClock(channel, value, clock) : SetStart(channel, row, value, clock);
        if (!ok)
            return {JobOutcome::Failed, row};
        if (hooks.rowWritten)
            hooks.rowWritten(row, value);
    }
    return {};
}
