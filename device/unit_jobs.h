#pragma once

#include "clock_sync.h"
#include "clock_tracker.h"
#include "device_protocol.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

// The whole conversations the program has with the unit, as plain synchronous
// calls on a channel. Each runs its exchanges in wire order and stops at the
// first that fails; nothing is retried.
//
// Rows are numbered as the unit's data: 0..6 are start slots 0..6 and
// kClockRow is the unit's clock.

constexpr int kClockRow = kSlotCount;
constexpr int kScheduleRows = kSlotCount + 1;

// What the jobs keep of one link from one job to the next: how long the link
// takes, and what is known of the unit's clock. Used on the jobs' thread only;
// the channel given to the jobs should time its exchanges into `delay`
// (CLinkTimingChannel).
struct UnitLinkState {
    CLinkDelay delay;
    CUnitClockTracker unitClock;
};

enum class JobStep {
    SetClockAtStartup,  // get clock, then the computer's time to the unit's clock on an edge (row -1)
    ReadRow,            // get start / get clock
    WriteRow,           // set start / set clock from the window (the clock on an edge)
    MeasureClock,       // get clock until the unit's offset is known (row kClockRow)
    CheckClock          // get clock after a set, to check it (row kClockRow)
};

enum class JobOutcome {
    Done,     // every exchange succeeded
    Failed,   // an exchange failed (no reply within the limit, or a wrong one)
    Stopped   // stopRequested said so before an exchange; nothing more was sent
};

struct JobResult {
    JobOutcome outcome = JobOutcome::Done;
    int failedRow = -1;  // the row whose exchange failed; -1 otherwise
    // Failed because the device went away (the adapter was disconnected,
    // ChannelGone), not because the unit did not answer or answered wrongly.
    bool disconnected = false;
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
    // The unit's clock minus the computer's, in whole seconds, once the clock
    // row has been read (a valid reading only; before rowRead) or written
    // (before rowWritten): the clock row keeps time as the computer's clock
    // plus this. A reading within the uncertainty of the unit's tick keeps
    // the offset a set on the edge left (CUnitClockTracker).
    std::function<void(std::chrono::seconds offset)> clockOffset;
    // The unit's clock was set on an edge (start-up or the clock row), as
    // `report` tells; before clockSynced or clockOffset.
    std::function<void(const EdgeSetReport& report)> clockSet;
    // Start-up has set the unit's clock; it was `offsetBefore` off before
    // (WholeSecondOffset; nullopt when its reading was no valid date and time).
    std::function<void(std::optional<std::chrono::seconds> offsetBefore)> clockSynced;
    // The unit's clock read back after a set on the edge (CheckClockSet),
    // at the end of the job.
    std::function<void(const ClockSetCheck& check)> clockChecked;
    // Asked during that reading back (between its readings and every 50 ms
    // of its waits): true ends it early, and clockChecked is then not
    // called. Nothing else of the job is cut short by it.
    std::function<bool()> checkStopRequested;
    // Start-up or write with `measureFirst`: the unit's clock measured before the set
    // (Measured or NoTick; a failed exchange fails the job instead).
    std::function<void(const ClockOffsetMeasurement& m)> measuredBeforeSet;
};

// Start-up: SyncClockAtStartup (get clock, then set clock from the
// computer's clock on a second's edge, the start-up form of the exchange),
// then the read job, then the set is checked (CheckClockSet). The edge wait
// adds 0 to 1 s, the check 1 to 2 s (up to 7 s when the set is off).
// `measureFirst` (the unit's last set is one to tell its drift from): the
// unit's clock is measured to the millisecond first (MeasureClockOffset,
// step MeasureClock, 2 to 5 s more), so that the drift since is known
// before this set ends it.
// `expected`, when known, is where the unit's clock should be by its
// history: the measurement starts from it (MeasureClockOffset's prior).
JobResult RunStartUpJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, const JobHooks& hooks,
                        bool measureFirst = false, const std::optional<OffsetPrior>& expected = std::nullopt);

// Read: get start 0..6, then get clock.
JobResult RunReadJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, const JobHooks& hooks);

// Write: set start 0..6 from `starts`, then set clock on the next second's
// edge that can be met (SetClockOnEdge) with the value `clockRow` gives for
// that edge; it is called on the job's thread just before the send. The set
// is then checked as at start-up. `measureFirst` and `expected` as for
// RunStartUpJob: the clock measured before anything is written.
JobResult RunWriteJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link,
                      const std::array<DeviceTimestamp, kSlotCount>& starts, const ClockValueAtEdge& clockRow,
                      const JobHooks& hooks, bool measureFirst = false,
                      const std::optional<OffsetPrior>& expected = std::nullopt);

// The clock row's value at the edge it is written on: a row that keeps time
// is the computer's clock plus its whole-second offset there (so writing it
// leaves the unit's clock where it was); an edited row is what the user set.
ClockValueAtEdge TickingClockRow(std::chrono::seconds offset);
ClockValueAtEdge FixedClockRow(const DeviceTimestamp& value);

// Measure: MeasureClockOffset into `out` (2 to 5 s). Fails (failedRow
// kClockRow) only when an exchange failed; a unit whose clock gave no tick
// is Done with out.status NoTick.
JobResult RunMeasureJob(CByteChannel& channel, CWaitClock& clock, UnitLinkState& link, ClockOffsetMeasurement& out,
                        const JobHooks& hooks, const std::optional<OffsetPrior>& expected = std::nullopt);
