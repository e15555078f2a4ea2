#pragma once

#include "device_protocol.h"

#include <array>
#include <functional>
#include <string>

// The whole conversations the program has with the unit, as plain synchronous
// calls on a channel. Each runs its exchanges in wire order and stops at the
// first that fails; nothing is retried.
//
// Rows are numbered as the unit's data: 0..6 are start slots 0..6 and
// kClockRow is the unit's clock.

constexpr int kClockRow = kSlotCount;
constexpr int kScheduleRows = kSlotCount + 1;

enum class JobStep {
    SetClockAtStartup,  // the computer's time to the unit's clock (row -1)
    ReadRow,            // get start / get clock
    WriteRow            // set start / set clock from the window
};

enum class JobOutcome {
    Done,     // every exchange succeeded
    Failed,   // an exchange failed (no reply within the limit, or a wrong one)
    Stopped   // stopRequested said so before an exchange; nothing more was sent
};

struct JobResult {
    JobOutcome outcome = JobOutcome::Done;
    int failedRow = -1;  // the row whose exchange failed; -1 otherwise
};

// Calls a job makes on the thread that runs it, in wire order. Any may be empty.
struct JobHooks {
    // Asked before every exchange; true stops the job there. The exchange in
    // flight is never cut short.
    std::function<bool()> stopRequested;
    // Just before the command of `row` goes out.
    std::function<void(JobStep step, int row)> starting;
    // A row read: the decoded fields (possibly out of range) and the 19
    // characters of the reply as they came.
    std::function<void(int row, const DeviceTimestamp& value, const std::string& text)> rowRead;
    // A row written and acknowledged, with the value that was sent.
    std::function<void(int row, const DeviceTimestamp& value)> rowWritten;
};

// Gives a value at the moment it is sent (the computer's clock, a clock row
// that keeps time). Called on the job's thread.
using TimestampSource = std::function<DeviceTimestamp()>;

// Start-up: set the unit's clock from `computerTime` (the start-up form of the
// exchange), then the read job.
JobResult RunStartUpJob(CByteChannel& channel, CWaitClock& clock, const TimestampSource& computerTime,
                        const JobHooks& hooks);

// Read: get start 0..6, then get clock.
JobResult RunReadJob(CByteChannel& channel, CWaitClock& clock, const JobHooks& hooks);

// Write: set start 0..6 from `starts`, then set clock with `clockRow`, asked
// for right before its command is formatted.
JobResult RunWriteJob(CByteChannel& channel, CWaitClock& clock, const std::array<DeviceTimestamp, kSlotCount>& starts,
                      const TimestampSource& clockRow, const JobHooks& hooks);
