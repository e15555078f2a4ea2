#include "clock_sync.h"

#include <algorithm>

namespace {

using namespace std::chrono;
using LocalTime = CWaitClock::LocalTime;

// Every wait aims at an edge less than a second ahead; a wait longer than
// this means the computer's clock was set back meanwhile.
constexpr nanoseconds kMaxEdgeWait = 1100ms;
// Between the end of one reading and the send of the next at least this, for
// the thread's wake-up.
constexpr nanoseconds kProbeSlack = 1ms;
// A check's readings keep this far outside the set's bound, so that a late
// wake-up does not put them on the wrong side of the unit's tick.
constexpr nanoseconds kCheckSlack = 1ms;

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
                const std::function<bool(const DeviceTimestamp&, SendSpan&)>& send, EdgeSetReport* report)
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
        SendSpan sent;
        sent.begun = sent.done = clock.Now();
        const bool ok = send(value, sent);
        if (report) {
            // Counted from when the command really went, not from the plan:
            // a send that began late, or a write that took long on a busy
            // computer, widens the bound.
            const nanoseconds late = std::max(nanoseconds::zero(), clock.LocalAt(sent.begun) - sendAt);
            const nanoseconds took = sent.done - sent.begun;
            const nanoseconds open = link.Uncertainty(kSetClockLength);
            *report = {missed, late, took, tolerance, late + took + open, open - late, ToDeviceTimestamp(edge), value};
        }
        return ok;
    }
    if (report) {
        report->missedEdges = missed;
        report->tolerance = tolerance;
    }
    return false;
}

// One reading's bounds on the offset, relative to `base`: the unit read
// `reading` somewhere between r.earliest and r.latest.
struct Sample {
    local_seconds reading;  // the unit's second less `base`
    nanoseconds lo, hi;     // the offset less `base` lies in [lo, hi)
};

std::optional<Sample> SampleOf(const ClockReading& r, seconds base)
{
    const std::optional<local_seconds> unit = ToLocalSeconds(r.value);
    if (!unit)
        return std::nullopt;
    const local_seconds reading = *unit - base;
    return Sample{reading, reading - r.latest, reading + 1s - r.earliest};
}

// Waits on the monotonic clock until the computer's local time `at`: the
// unit ticks on its own time, so this really sleeps, even where the
// computer's clock could be moved on instead.
void SleepUntilLocal(CWaitClock& clock, LocalTime at)
{
    clock.CWaitClock::WaitUntilLocal(at, kMaxEdgeWait);
}

// The next computer time, a reading's send at least `lead` ahead, at which a
// unit `theta` ahead of the computer's clock ticks.
LocalTime NextTick(CWaitClock& clock, nanoseconds theta, nanoseconds lead)
{
    return ceil<seconds>(LocalNow(clock) + lead + theta) - theta;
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
        [&](const DeviceTimestamp& value, SendSpan& sent) { return SetClock(channel, value, clock, &sent); }, report);
}

bool SetClockOnEdge(CByteChannel& channel, const ClockValueAtEdge& valueAt, CWaitClock& clock, const CLinkDelay& link,
                    EdgeSetReport* report)
{
    return SendOnEdge(
        clock, link, valueAt,
        [&](const DeviceTimestamp& value, SendSpan& sent) { return SetClock(channel, value, clock, &sent); }, report);
}

ClockOffsetMeasurement MeasureClockOffset(CByteChannel& channel, CWaitClock& clock, const CLinkDelay& link)
{
    using Duration = CWaitClock::Clock::duration;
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
    nanoseconds step{0};         // between the readings of this pass
    nanoseconds exchangeTime = nanoseconds::max();  // the quickest exchange so far
    nanoseconds narrowest = nanoseconds::max();  // the narrowest single reading so far

    while (result.exchanges < kMeasureReads) {
        if (!fresh) {
            // The next reading of the pass: where the tick would be if the
            // offset were `step` below the top of the bracket.
            const LocalTime sendAt = NextTick(clock, hi - step, commandDelay) - commandDelay;
            if (clock.Now() + duration_cast<Duration>(sendAt - LocalNow(clock)) > deadline)
                break;
            SleepUntilLocal(clock, sendAt);
        } else if (clock.Now() >= deadline) {
            break;
        }

        // A late wake-up on either side of the exchange only widens this
        // reading's bounds.
        ClockReading r;
        ++result.exchanges;
        const auto sent = clock.Now();
        if (!ReadClock(channel, r, clock, link))
            return finish(Status::ExchangeFailed);
        exchangeTime = std::min(exchangeTime, nanoseconds(clock.Now() - sent));
        narrowest = std::min(narrowest, nanoseconds(r.latest - r.earliest));
        const std::optional<local_seconds> unit = ToLocalSeconds(r.value);
        if (!unit)
            return finish(Status::NoTick);
        if (!base)
            base = *unit - floor<seconds>(r.earliest);
        const Sample sample = *SampleOf(r, *base);
        const nanoseconds loBefore = lo;
        bool newPass = fresh;
        if (!fresh) {
            lo = std::max(lo, sample.lo);
            hi = std::min(hi, sample.hi);
            newPass = lo > loBefore;  // the reading came after the tick: this pass found it
        }
        if (fresh || lo >= hi) {
            // The first reading, or one that contradicts the others (the unit's
            // clock was set meanwhile): start a new run from this one.
            lo = sample.lo;
            hi = sample.hi;
            firstReading = sample.reading;
            fresh = false;
            ticked = false;
            newPass = true;
        }
        ticked = ticked || sample.reading != firstReading;
        const nanoseconds width = hi - lo;
        if (ticked && (width < kMeasureTarget || width < 2 * narrowest))
            break;
        // A pass ends with the tick seen, or when the next reading would cut
        // off too little of the bracket to be worth it (what is left of the
        // pass's last step): the next pass spaces its readings over what is left.
        if (newPass || hi - step < lo + step / 2) {
            // Readings spaced evenly over the bracket, no closer than one
            // exchange (and a wake-up) after another: a reading that cannot
            // be made in time waits for the tick's next turn.
            const nanoseconds room = exchangeTime + exchangeTime / 4 + kProbeSlack;
            const int probes = std::clamp(static_cast<int>(width / room) - 1, 1, kProbesPerPass);
            step = width / (probes + 1);
        }
    }
    if (!ticked)
        return finish(Status::NoTick);
    result.offset = duration_cast<microseconds>(*base) + duration_cast<microseconds>(lo + (hi - lo) / 2);
    result.uncertainty = ceil<microseconds>((hi - lo) / 2);
    return finish(Status::Measured);
}

ClockSetCheck CheckClockSet(CByteChannel& channel, CWaitClock& clock, const CLinkDelay& link, const EdgeSetReport& set)
{
    ClockSetCheck check;
    const std::optional<local_seconds> value = ToLocalSeconds(set.value);
    const std::optional<local_seconds> edge = ToLocalSeconds(set.edge);
    if (!value || !edge)
        return check;  // nothing valid was set: NoTick
    const seconds aimed = *value - *edge;
    // The set told: the offset less `aimed` lies in [low, high].
    const nanoseconds low = -set.error;
    const nanoseconds high = set.ahead;
    const auto started = clock.Now();
    check.after.status = ClockOffsetMeasurement::Status::Measured;

    // The unit's next tick comes between K - high and K - low (K a second of
    // the computer's clock). The first reading goes so that the unit has the
    // command no earlier than kCheckSlack before K - high: it must not have
    // ticked yet. The second goes so that the reply is complete no later than
    // its least transit after kCheckSlack past K - low: it must have.
    const nanoseconds toUnit = link.LeastTransit(kGetClockLength);
    const nanoseconds fromUnit = link.LeastTransit(kTimestampReplyLength);
    const LocalTime tick = NextTick(clock, high + kCheckSlack, toUnit + kProbeSlack);
    const local_seconds K = round<seconds>(tick + high + kCheckSlack);
    ClockReading before, after;
    SleepUntilLocal(clock, K - high - kCheckSlack - toUnit);
    ++check.after.exchanges;
    if (!ReadClock(channel, before, clock, link)) {
        check.after.status = ClockOffsetMeasurement::Status::ExchangeFailed;
        return check;
    }
    const nanoseconds exchange = (before.latest + fromUnit) - (before.earliest - toUnit);
    const LocalTime secondAt = K - low + kCheckSlack + fromUnit - exchange;
    const local_seconds K2 = K + ceil<seconds>(std::max(nanoseconds::zero(), LocalNow(clock) + kProbeSlack - secondAt));
    SleepUntilLocal(clock, secondAt + (K2 - K));
    ++check.after.exchanges;
    if (!ReadClock(channel, after, clock, link)) {
        check.after.status = ClockOffsetMeasurement::Status::ExchangeFailed;
        return check;
    }
    const std::optional<Sample> first = SampleOf(before, aimed);
    const std::optional<Sample> second = SampleOf(after, aimed);
    if (first && second && first->reading == K - 1s && second->reading == K2) {
        const nanoseconds lo = std::max(first->lo, second->lo);
        const nanoseconds hi = std::min(first->hi, second->hi);
        if (lo < hi) {
            check.deviation = duration_cast<microseconds>(lo + (hi - lo) / 2);
            check.after.offset = duration_cast<microseconds>(aimed) + check.deviation;
            check.after.uncertainty = ceil<microseconds>((hi - lo) / 2);
            check.after.took = clock.Now() - started;
            check.agrees = lo <= high && hi >= low;
            return check;
        }
    }
    // Not where the set said: where then?
    const int quick = check.after.exchanges;
    check.after = MeasureClockOffset(channel, clock, link);
    check.after.exchanges += quick;
    check.after.took = clock.Now() - started;
    if (check.after.status != ClockOffsetMeasurement::Status::Measured)
        return check;
    check.deviation = check.after.offset - duration_cast<microseconds>(aimed);
    check.agrees = check.deviation - check.after.uncertainty <= high && check.deviation + check.after.uncertainty >= low;
    return check;
}

std::chrono::microseconds SetBound(const EdgeSetReport& set, const ClockSetCheck* check)
{
    const auto own = std::chrono::ceil<std::chrono::microseconds>(set.error);
    if (!check || check->agrees || check->after.status != ClockOffsetMeasurement::Status::Measured)
        return own;
    return std::max(own, std::chrono::abs(check->deviation) + check->after.uncertainty);
}
