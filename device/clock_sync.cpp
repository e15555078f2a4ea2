#include "clock_sync.h"

#include <algorithm>

namespace {

using namespace std::chrono;
using LocalTime = CWaitClock::LocalTime;

// Every wait aims at an edge less than a second ahead; a wait longer than
// this means the computer's clock was set back meanwhile.
constexpr nanoseconds kMaxEdgeWait = 1100ms;

LocalTime LocalNow(CWaitClock& clock)
{
    return clock.LocalAt(clock.Now());
}

// Waits for the send moment of the next edge that can be met, asks `valueAt`
// for the value and hands it to `send` at that moment. A wake-up later than
// the tolerance lets that edge pass; each miss doubles the tolerance, so that
// on a loaded machine the send goes out on a later edge a little late rather
// than not at all.
bool SendOnEdge(CWaitClock& clock, const CLinkDelay& link, const ClockValueAtEdge& valueAt,
                const std::function<bool(const DeviceTimestamp&)>& send, EdgeSetReport* report)
{
    const nanoseconds ahead = link.CommandDelay(kSetClockLength);
    nanoseconds lead{0};  // how long `valueAt` took when it last made us late
    nanoseconds tolerance = kEdgeLateTolerance;
    int missed = 0;
    for (int tries = 0; tries < kMaxEdgeTries; ++tries) {
        const LocalTime now = LocalNow(clock);
        const local_seconds edge = ceil<seconds>(now + lead + ahead - kEdgeLateTolerance);
        const LocalTime sendAt = edge - ahead;
        const LocalTime askAt = clock.WaitUntilLocal(sendAt - lead, kMaxEdgeWait);
        if (askAt < sendAt - lead)
            continue;  // the computer's clock went back: choose the edge again
        const DeviceTimestamp value = valueAt(ToDeviceTimestamp(edge));
        const LocalTime ready = clock.WaitUntilLocal(sendAt, kMaxEdgeWait);
        if (ready < sendAt)
            continue;
        if (ready - sendAt > tolerance) {
            lead = std::max(lead, ready - askAt);  // zero when only the sleep ran late
            ++missed;
            tolerance *= 2;
            continue;
        }
        if (report)
            *report = {missed, ready - sendAt, tolerance, ready - sendAt + link.Uncertainty(kSetClockLength), ToDeviceTimestamp(edge),
                       value};
        return send(value);
    }
    if (report) {
        report->missedEdges = missed;
        report->tolerance = tolerance;
    }
    return false;
}

}  // namespace

std::optional<local_seconds> ToLocalSeconds(const DeviceTimestamp& ts)
{
    if (!IsValidDate(ts.year, ts.month, ts.day) || !IsValidTime(ts.hour, ts.minute, ts.second))
        return std::nullopt;
    const year_month_day date{year(ts.year), month(static_cast<unsigned>(ts.month)),
                              day(static_cast<unsigned>(ts.day))};
    return local_days(date) + hours(ts.hour) + minutes(ts.minute) + seconds(ts.second);
}

DeviceTimestamp ToDeviceTimestamp(local_seconds t)
{
    const local_days days = floor<std::chrono::days>(t);
    const year_month_day date(days);
    const hh_mm_ss<seconds> time(t - days);
    return {static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
}

std::optional<seconds> WholeSecondOffset(const DeviceTimestamp& unit, LocalTime takenAt)
{
    const std::optional<local_seconds> reading = ToLocalSeconds(unit);
    if (!reading)
        return std::nullopt;
    return *reading - floor<seconds>(takenAt);
}

bool ReadClock(CByteChannel& channel, ClockReading& out, CWaitClock& clock, const CLinkDelay& link, std::string* text)
{
    const LocalTime sent = LocalNow(clock);
    const bool ok = GetClock(channel, out.value, clock, text);
    const LocalTime seen = LocalNow(clock);
    out.earliest = sent + link.LeastTransit(kGetClockLength);
    out.latest = std::max(out.earliest, seen - link.LeastTransit(kTimestampReplyLength));
    out.takenAt = std::clamp(sent + link.CommandDelay(kGetClockLength), out.earliest, out.latest);
    return ok;
}

bool SyncClockAtStartup(CByteChannel& channel, std::optional<ClockReading>& before, CWaitClock& clock,
                        const CLinkDelay& link, EdgeSetReport* report)
{
    before.reset();
    ClockReading reading;
    if (!ReadClock(channel, reading, clock, link))
        return false;
    before = reading;
    return SendOnEdge(
        clock, link, [](const DeviceTimestamp& edge) { return edge; },
        [&](const DeviceTimestamp& value) { return SetClockAtStartup(channel, value, clock); }, report);
}

bool SetClockOnEdge(CByteChannel& channel, const ClockValueAtEdge& valueAt, CWaitClock& clock, const CLinkDelay& link,
                    EdgeSetReport* report)
{
    return SendOnEdge(
        clock, link, valueAt, [&](const DeviceTimestamp& value) { return SetClock(channel, value, clock); }, report);
}

ClockOffsetMeasurement MeasureClockOffset(CByteChannel& channel, CWaitClock& clock, const CLinkDelay& link)
{
    const nanoseconds commandDelay = link.CommandDelay(kGetClockLength);
    using Status = ClockOffsetMeasurement::Status;
    ClockOffsetMeasurement result;
    const auto started = clock.Now();
    const auto deadline = started + kMeasureBudget;
    const auto finish = [&](Status status) {
        result.status = status;
        result.took = clock.Now() - started;
        return result;
    };

    // The offset is kept as `base` (whole seconds, from the first reading)
    // plus the bracket [lo, hi), so that far-off units cannot overflow the
    // nanosecond arithmetic.
    std::optional<seconds> base;
    nanoseconds lo{0}, hi{0};
    local_seconds firstReading;  // of the current run of readings
    bool fresh = true;           // no reading in the current run yet
    bool ticked = false;         // the unit's second changed during the run

    for (;;) {
        if (ticked) {
            // The unit's second changes at the computer's times t with t + offset
            // whole; aim the reading at that moment for the middle of the bracket.
            const nanoseconds mid = lo + (hi - lo) / 2;
            const LocalTime now = LocalNow(clock);
            const LocalTime target = ceil<seconds>(now + commandDelay + mid) - mid;
            const LocalTime sendAt = target - commandDelay;
            if (clock.Now() + duration_cast<CWaitClock::Clock::duration>(sendAt - now) > deadline)
                break;
            // The unit ticks on its own time: really sleep, even where the
            // computer's clock could be moved on instead.
            clock.CWaitClock::WaitUntilLocal(sendAt, kMaxEdgeWait);
        } else if (clock.Now() >= deadline) {
            break;
        }

        // A late wake-up on either side of the exchange only widens this
        // reading's bounds.
        ClockReading r;
        ++result.exchanges;
        if (!ReadClock(channel, r, clock, link))
            return finish(Status::ExchangeFailed);
        const LocalTime earliest = r.earliest;
        const LocalTime latest = r.latest;
        const std::optional<local_seconds> unit = ToLocalSeconds(r.value);
        if (!unit)
            return finish(Status::NoTick);
        if (!base)
            base = *unit - floor<seconds>(earliest);
        const local_seconds reading = *unit - *base;
        const nanoseconds sampleLo = reading - latest;
        const nanoseconds sampleHi = reading + 1s - earliest;
        if (!fresh) {
            lo = std::max(lo, sampleLo);
            hi = std::min(hi, sampleHi);
        }
        if (fresh || lo >= hi) {
            // The first reading, or one that contradicts the others (the unit's
            // clock was set meanwhile): start a new run from this one.
            lo = sampleLo;
            hi = sampleHi;
            firstReading = reading;
            fresh = false;
            ticked = false;
        }
        ticked = ticked || reading != firstReading;
        if (ticked && hi - lo < kMeasureTarget)
            break;
    }
    if (!ticked)
        return finish(Status::NoTick);
    result.offset = duration_cast<microseconds>(*base) + duration_cast<microseconds>(lo + (hi - lo) / 2);
    result.uncertainty = ceil<microseconds>((hi - lo) / 2);
    return finish(Status::Measured);
}
