#pragma once

// Setting and reading the unit's clock to the millisecond.
//
// The unit takes a set-clock value when the command's line feed arrives and
// starts that second then; for a get-clock reply it reads its clock when that
// command's line feed arrives. Every timing here therefore counts the time the
// link takes to carry the command (CLinkDelay) from the start of its send. The
// computer's clock is the local time of the CWaitClock passed in; all waits
// are on its monotonic clock. A CLinkDelay that has seen no exchange times the
// link as the cable.

#include "byte_channel.h"
#include "device_protocol.h"
#include "link_delay.h"
#include "wait_clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// From the start of a send until the unit has the command's line feed, on
// a line that has told nothing of itself yet (the middle of what a
// CLinkDelay that has seen no exchange allows: CLinkDelay::Window).
constexpr std::chrono::nanoseconds kSetClockLineTime =
    (kSetClockLength * kByteTime * 49 / 50 + kSetClockLength * kByteTime + kTxLatencyMost) / 2;  // ~12.5 ms

// A set-clock send may start this late and still carry its edge's value; a
// later one waits for the next edge instead, with the tolerance doubled.
constexpr std::chrono::milliseconds kEdgeLateTolerance{2};
// Edges tried before a set on the edge gives up (nothing sent then). The
// doubling tolerance takes any wake-up less than a minute late by then, so
// only a computer clock that keeps being set back runs out of tries.
constexpr int kMaxEdgeTries = 16;

// How a set on the edge went (the fields are left as they were when nothing
// was sent).
struct EdgeSetReport {
    int missedEdges = 0;                    // edges let pass: the thread woke too late for them
    std::chrono::nanoseconds late{0};       // the send started this late, so the unit runs behind by it
    std::chrono::nanoseconds writeTook{0};  // the send's call took this long: the bytes left somewhere in it
    std::chrono::nanoseconds tolerance{0};  // the lateness the send was accepted under
    // The unit's clock lies within this of the value's timeline right after
    // the set: the lateness, the write's own time and what the link's timing
    // leaves open. More exactly it lies between `error` behind and `ahead`
    // ahead of it (`ahead` is negative when it is surely behind).
    std::chrono::nanoseconds error{0};
    std::chrono::nanoseconds ahead{0};
    DeviceTimestamp edge;   // the computer's time of the edge the set was aimed at
    DeviceTimestamp value;  // what was sent for it
    LinkKind link = LinkKind::Unknown;  // the kind the link was timed as
};

// The unit's timestamp as a local time; nullopt when it is no valid date and
// time (IsValidDate, IsValidTime).
std::optional<std::chrono::local_seconds> ToLocalSeconds(const DeviceTimestamp& ts);
// The inverse, for local times of years 0 to 9999.
DeviceTimestamp ToDeviceTimestamp(std::chrono::local_seconds t);

// The unit's clock minus the computer's, in whole seconds, from the reading
// `unit` that the unit took when the computer's clock read `takenAt`. The
// unit's second began up to a second before the reading, so an offset of less
// than a second either way reads as 0, -1 or +1. nullopt for an invalid reading.
std::optional<std::chrono::seconds> WholeSecondOffset(const DeviceTimestamp& unit,
                                                      CWaitClock::LocalTime takenAt);

// A get-clock reading and when the unit took it, on the computer's clock.
struct ClockReading {
    DeviceTimestamp value;
    CWaitClock::LocalTime takenAt;   // best estimate: the send's start plus the command's delay
    CWaitClock::LocalTime earliest;  // the unit cannot have taken it before...
    CWaitClock::LocalTime latest;    // ...nor after (the reply's least transit before it was complete)
};

// GetClock that also tells when the unit took the reading. The times are set
// even when the exchange fails; `text` as for GetClock.
bool ReadClock(CByteChannel& channel, ClockReading& out, CWaitClock& clock, const CLinkDelay& link,
               std::string* text = nullptr);

// The clock step of start-up: get clock, then set clock so that the line feed
// arrives on the next second edge of the computer's clock that can still be
// met, carrying that edge's local time; the reply is judged as by SetClock.
// Blocks for the edge wait (0 to 1 s, longer when edges are missed) plus the
// two exchanges.
// True when both exchanges succeeded. `before` gets the get's reading
// (nullopt when the get failed); `report` how the set went.
bool SyncClockAtStartup(CByteChannel& channel, std::optional<ClockReading>& before, CWaitClock& clock,
                        const CLinkDelay& link, EdgeSetReport* report = nullptr);

// Gives the value to write on an edge. Called on the caller's thread at the
// send moment (the command's delay before the edge; earlier by its own run
// time if an earlier call made the send late) with the computer's local time
// of that edge, for example the clock row's value at that edge. Must not
// block for long: a call that makes the send late costs a second.
using ClockValueAtEdge = std::function<DeviceTimestamp(const DeviceTimestamp& computerAtEdge)>;

// The send on the edge that both of the above make: waits for the moment the
// next second edge that can be met less the link's delay for the set-clock
// command (CLinkDelay::Window, taken before the send), asks `valueAt` for the
// value and hands it to `send` with the SendSpan to fill. A wake-up later
// than kEdgeLateTolerance lets that edge pass, with the tolerance doubled
// each time. True when `send` was called and said so.
bool SendOnEdge(CWaitClock& clock, const CLinkDelay& link, const ClockValueAtEdge& valueAt,
                const std::function<bool(const DeviceTimestamp&, SendSpan&)>& send, EdgeSetReport* report);

// Set clock from the window on the next second edge that can still be met:
// `valueAt` gives the value, the line feed arrives on the edge, and the reply
// is judged as by SetClock. Blocks for the edge wait (0 to 1 s, longer when
// edges are missed) and the exchange. False when the exchange
// failed, and when kMaxEdgeTries edges passed without a send: then nothing was
// sent. `report`, when given, tells how the send went.
bool SetClockOnEdge(CByteChannel& channel, const ClockValueAtEdge& valueAt, CWaitClock& clock,
                    const CLinkDelay& link, EdgeSetReport* report = nullptr);

struct ClockOffsetMeasurement {
    enum class Status {
        Measured,        // offset and uncertainty hold the result
        ExchangeFailed,  // a get clock failed: the link is in doubt
        NoTick,          // the unit's readings gave no consistent tick in time
                         // (a stopped clock, no valid date and time, or no
                         // time left to check the bracket found)
        Stepped          // the unit's clock stepped while it was measured
                         // (readings no steadily running clock gives) and
                         // could not be measured afresh in time: no offset
    };
    Status status = Status::NoTick;
    std::chrono::microseconds offset{0};       // unit minus computer
    std::chrono::microseconds uncertainty{0};  // the true offset lies within +-this
    std::chrono::nanoseconds took{0};          // monotonic time the measurement took
    int exchanges = 0;                         // get-clock commands sent
};

// The measurement ends once the offset is bracketed this narrowly (the full
// width, so the uncertainty is half of it), or as narrowly as the link's
// single readings allow...
constexpr std::chrono::microseconds kMeasureTarget{2500};
// ...or after this many readings...
constexpr int kMeasureReads = 20;
// ...or when no further reading can start within this time.
constexpr std::chrono::milliseconds kMeasureBudget{4000};
// Readings per pass over the unit's tick (fewer when the link is too slow to
// fit them in).
constexpr int kProbesPerPass = 5;

// Measures the unit's clock against the computer's with one get clock at a
// time, never back to back. Each reading bounds the offset to a little over
// one second (ClockReading's earliest and latest); the result is the middle
// of where those bounds meet. The first reading tells the unit's second; then
// each pass sends a few readings spaced evenly over where the unit's tick may
// still be, in time order, until one sees it: the pass narrows the bracket by
// their number plus one, and the next pass (about a second later, at the
// tick's next turn) narrows it again. Ends as kMeasureTarget, kMeasureReads
// and kMeasureBudget say; a fast link ends near 1 ms after about four passes.
//
// A unit's clock set by a whole second during the measurement can leave
// readings that a steady clock with another offset also gives, so the
// bracket found counts only after one more reading, soon after the last,
// where every offset in it reads the same second: a clock stepped by a
// second either way reads another. Readings whose seconds no steadily
// running clock gives (that check, or two readings too far apart for the
// time between them) start the measurement afresh from the later one, once;
// a second step, or a step with no time left to measure afresh, ends it as
// Stepped. So a Measured result is the clock as it ran at the last reading,
// never one between the clocks before and after a step. Where the first
// reading came right after the unit's tick, that check waits for the tick's
// next turn, so that the measurement makes one pass fewer.
// Blocks for about 2 to 5 s. Changes nothing on the unit.
//
// `prior`, when known (from the unit's last set and its drift), tells where
// the offset is believed to lie: the search starts there instead of over the
// whole second, and only readings count towards the result; readings that
// contradict it start the search afresh.
struct OffsetPrior {
    std::chrono::microseconds offset{0};  // unit minus computer
    std::chrono::microseconds bound{0};   // believed within +-this
};
ClockOffsetMeasurement MeasureClockOffset(CByteChannel& channel, CWaitClock& clock, const CLinkDelay& link,
                                          const std::optional<OffsetPrior>& prior = std::nullopt);

// A set on the edge, checked by reading the unit's clock afterwards.
struct ClockSetCheck {
    // The unit's clock after the set (as MeasureClockOffset tells it; a
    // check the two first readings confirm took only those two).
    ClockOffsetMeasurement after;
    // How far the unit's clock is from what the set aimed at (the value sent
    // minus its edge), within after.uncertainty.
    std::chrono::microseconds deviation{0};
    // The reading and the set's own bound (EdgeSetReport error and ahead)
    // meet; false only when after.status is Measured.
    bool agrees = true;
};

// Reads the unit's clock at its next tick after a set: once before the
// earliest moment the set's bound allows for that tick, once after the
// latest, each a margin outside it that follows how late this computer wakes
// (the set's own lateness). Where one exchange takes longer than the bound is
// wide (any line), the reading after the tick goes right after it and the one
// before an exchange earlier, so that both fit this one tick. When the two
// leave a side open (a late wake-up put the first past the tick), that side
// is read once more at the following tick; only a set that is not where its
// bound says is measured in full (MeasureClockOffset). Blocks for 1 to 1.2 s
// when the set holds, up to 7 s when it does not. `stopRequested`, asked
// between the readings and every 50 ms of the waits, ends the check early;
// its result is then incomplete and is not to be shown (`after.exchanges`
// still tells what was sent).
ClockSetCheck CheckClockSet(CByteChannel& channel, CWaitClock& clock, const CLinkDelay& link, const EdgeSetReport& set,
                            const std::function<bool()>& stopRequested = {});

// Within how much of its aim a set left the unit's clock, as far as is known:
// the set's own bound (`set.error`), or, when reading it back (`check`, if
// there was one) found it beyond that, the deviation read back plus its
// uncertainty.
std::chrono::microseconds SetBound(const EdgeSetReport& set, const ClockSetCheck* check);
