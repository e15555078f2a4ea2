#include "clock_sync.h"

#include <algorithm>

namespace {

using namespace std::chrono;
using LocalTime = CWaitClock::LocalTime;

// Every wait aims at an edge less than a second ahead; a wait longer than
// this means the computer's clock was set back meanwhile.
constexpr nanoseconds kMaxEdgeWait = 1100ms;
// Readings a measurement sends at once, one after another, to learn the
// unit's answer time through a link that holds replies back.
constexpr int kLearnReads = 4;
constexpr nanoseconds kLearnStep = 5300us;
// A wait that may be stopped is asked this often.
constexpr nanoseconds kStopAnswer = 50ms;
// Between the end of one reading and the send of the next at least this, for
// the thread's wake-up.
constexpr nanoseconds kProbeSlack = 1ms;
// A check's readings keep at least this far outside the set's bound, more
// when the computer wakes late, so that a late wake-up does not put them on
// the wrong side of the unit's tick...
constexpr nanoseconds kCheckSlack = 300us;
constexpr nanoseconds kCheckSlackMost = 5ms;
// ...and a check whose readings leave the offset wider than this open has
// not found the tick.
constexpr nanoseconds kCheckWidest = 100ms;

LocalTime LocalNow(CWaitClock& clock)
{
    return clock.LocalAt(clock.Now());
}

}  // namespace

// The set on the edge, in one place.
//
// The unit starts the second it is given when the set-clock command's line
// feed reaches it. The link's window for the command's 23 bytes, [least,
// most], is taken before the send (the set's own exchange teaches the link
// more, but the send was aimed with what was known before it), and the send
// starts its middle, `aim`, before the edge. Whatever the thread's wake-up
// and the write then cost is measured and added to the bound.
//
// A worked example, on a line: 23 bytes are 11.979 ms at 19200 baud; at 2 %
// slow baud 11.740 ms, and an adapter's USB frame adds up to 1.25 ms, so the
// window is [11.740, 13.229] ms and aim = 12.485 ms. To set 14:02:11 the send
// is due at 14:02:10.987515. The thread wakes 0.150 ms late and the write
// call takes 0.050 ms, so the line feed reached the unit between
//     10.987515 + 0.150 + 11.740          = 14:02:10.999405 and
//     10.987515 + 0.150 + 0.050 + 13.229  = 14:02:11.000944,
// and the unit runs from 0.595 ms ahead (`ahead` = aim - late - least) to
// 0.944 ms behind (`error` = most + took + late - aim) of the computer.
bool SendOnEdge(CWaitClock& clock, const CLinkDelay& link, const ClockValueAtEdge& valueAt,
                const std::function<bool(const DeviceTimestamp&, SendSpan&)>& send, EdgeSetReport* report)
{
    const DelayWindow window = link.AimWindow(kSetClockLength);
    const nanoseconds ahead = window.Aim();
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
            *report = {missed,
                       late,
                       took,
                       tolerance,
                       window.most + took + late - ahead,
                       ahead - late - window.least,
                       ToDeviceTimestamp(edge),
                       value,
                       link.Kind()};
        }
        return ok;
    }
    if (report) {
        report->missedEdges = missed;
        report->tolerance = tolerance;
    }
    return false;
}

namespace {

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
void SleepUntilLocal(CWaitClock& clock, LocalTime at, const std::function<bool()>& stopRequested = {})
{
    if (!stopRequested) {
        clock.CWaitClock::WaitUntilLocal(at, kMaxEdgeWait);
        return;
    }
    // Asked between pieces of the wait, so that a stop is heard soon.
    while (!stopRequested()) {
        const LocalTime now = LocalNow(clock);
        if (now >= at)
            return;
        clock.CWaitClock::WaitUntilLocal(std::min(at, now + kStopAnswer), kMaxEdgeWait);
    }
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
    // What the link told before this exchange, which teaches it more.
    const DelayWindow toUnit = link.MeasuredWindow(kGetClockLength);
    const nanoseconds fromUnit = link.LeastTransit(kTimestampReplyLength);
    const std::optional<nanoseconds> answer = link.AnswerMost();
    // Before the exchange (and the stale input it drops): no later than the
    // send began.
    const LocalTime begun = LocalNow(clock);
    SendSpan sent;
    sent.begun = sent.done = clock.Now();
    const bool ok = GetClock(channel, out.value, clock, text, &sent);
    const LocalTime seen = LocalNow(clock);
    // The unit read its clock between the command's line feed and the start
    // of its reply: timed by the send, so that a reply held back on its way
    // widens nothing, and never after the reply's least transit before it
    // was seen.
    out.earliest = begun + toUnit.least;
    out.latest = std::max(out.earliest, seen - fromUnit);
    if (answer)
        out.latest = std::clamp(clock.LocalAt(sent.done) + toUnit.most + *answer, out.earliest, out.latest);
    out.takenAt = std::clamp(begun + toUnit.Aim(), out.earliest, out.latest);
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

ClockOffsetMeasurement MeasureClockOffset(CByteChannel& channel, CWaitClock& clock, const CLinkDelay& link,
                                          const std::optional<OffsetPrior>& prior)
{
    using Duration = CWaitClock::Clock::duration;
    // A reading sent at s is taken within [s + least, s + least + window]
    // (ReadClock): one that has not seen the tick bounds the offset from
    // above by where its span starts, one that has from below by where it
    // ends. Readings are placed by where their span starts.
    const DelayWindow toUnit = link.MeasuredWindow(kGetClockLength);
    const nanoseconds window = toUnit.most + link.AnswerMost().value_or(nanoseconds::zero()) - toUnit.least;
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
    // nanosecond arithmetic. The readings of the run alone bracket it in
    // [mlo, mhi); [lo, hi) is that within the prior while the readings agree
    // with it, and places the readings.
    std::optional<seconds> base;
    nanoseconds lo{0}, hi{0};
    nanoseconds mlo{0}, mhi{0};
    bool usePrior = prior.has_value();
    struct LastReading {
        local_seconds reading;  // less `base`
        LocalTime earliest, latest;
    };
    std::optional<LastReading> last, runStart;  // the reading before, the run's first
    bool stepped = false;  // the unit's clock stepped once already
    local_seconds firstReading;  // of the current run of readings
    bool fresh = true;           // no reading in the current run yet
    bool ticked = false;         // the unit's second changed during the run
    nanoseconds step{0};         // between the readings of this pass
    bool single = false;         // one reading is all that fits a tick: halve the bracket each time
    int learning = 0;            // readings sent at once to learn the unit's answer time
    nanoseconds exchangeTime = nanoseconds::max();  // the quickest exchange so far
    nanoseconds narrowest = nanoseconds::max();  // the narrowest single reading so far
    nanoseconds lastSpan = nanoseconds::max();   // the last reading's

    // A clock stepped by a whole second during a run can leave one end of the
    // bracket where readings before the step put it while readings after it
    // move the other: readings that a steady clock with an offset between
    // the two also gives, so that the bracket closes on neither. So the
    // bracket counts only after a check: a reading placed where every offset
    // in the bracket reads the same second, which therefore moves nothing.
    // A clock that reads another second is not the one the bracket was found
    // on (the readings then meet in nothing). The check goes right after the
    // tick of `checkLow`, the low end as it was before any move that a step
    // may have mixed in, and ends before the high end's next tick: a clock
    // set back by a second since then reads the second before, one set
    // forward the second after. While the high end is the older, each pass
    // first reads right before its tick, so that a later step starts there.
    enum class Check { None, Pass, End };
    int loBy = 0, hiBy = 0;        // the reading that last moved mlo, mhi
    nanoseconds loAtHi{0};          // mlo after hiBy
    int highCheckedBy = 0;          // the last pass's check of the high end...
    nanoseconds loAtHighCheck{0};   // ...and mlo then
    bool ending = false;            // the bracket is found: only its check is left
    bool passStart = false;         // the next reading is a pass's first
    bool running = false;           // the unit's second changed during the measurement
    bool contradicted = false;      // a reading met none of the bracket
    int runFrom = 0;                // the run's first reading
    nanoseconds loAfterFirst{0};    // mlo from the run's other readings alone
    bool checked = false;           // the bracket's check agreed
    const auto checkLow = [&] {
        if (loBy <= hiBy)
            return mlo;  // the low end is the older: a step since moved only the high one
        return highCheckedBy > hiBy ? loAtHighCheck : loAtHi;
    };
    const auto checkSpan = [&] { return std::max(window, lastSpan) + kProbeSlack; };
    // A pass's check of the high end: its span ends just before that end's
    // tick at `tick`.
    const auto highCheckAt = [&](LocalTime tick) { return tick - toUnit.least - checkSpan(); };
    // The bracket's check: as soon as the last reply allows, past the tick of
    // checkLow(), with its whole span before the high end's next one.
    const auto endCheckAt = [&] {
        const LocalTime soonest = LocalNow(clock) + exchangeTime / 4 + kProbeSlack;
        const LocalTime earliest = soonest + toUnit.least;
        const nanoseconds low = checkLow();
        const local_seconds tick = floor<seconds>(earliest + low);
        const LocalTime next = tick + 1s - low - toUnit.least;
        // A low end that is still the run's first reading's is checked
        // right at its next tick when there is time for it (see below).
        if (earliest + mhi + 2 * checkSpan() < tick + 1s &&
            (loBy != runFrom || clock.Now() + duration_cast<Duration>(next - LocalNow(clock)) > deadline))
            return soonest;
        return next;
    };

    while (result.exchanges < kMeasureReads) {
        Check check = Check::None;
        if (!fresh) {
            LocalTime sendAt;
            const nanoseconds room = exchangeTime + exchangeTime / 4 + kProbeSlack;
            if (ending) {
                check = Check::End;
                sendAt = endCheckAt();
                if (clock.Now() + duration_cast<Duration>(sendAt - LocalNow(clock)) > deadline)
                    break;
                SleepUntilLocal(clock, sendAt);
            } else {
                // The next reading of the pass: where the tick would be if the
                // offset were `step` below the top of the bracket; when one
                // reading is all a tick takes, so that either side it falls on
                // halves the bracket (down to the reading's own span).
                nanoseconds theta = hi - step;
                if (single) {
                    // Halved down to a reading's own span. A side the readings
                    // have not bounded yet (it came from the prior) while the
                    // other is: read from where a reading must fall on that side.
                    const nanoseconds span = std::min(window, lastSpan);
                    const bool loOpen = mlo < lo - 2 * span, hiOpen = mhi > hi + 2 * span;
                    theta = lo + (hi - lo + span) / 2;
                    if (loOpen != hiOpen || hi - lo <= 2 * span)
                        theta = loOpen ? lo : hiOpen ? hi + span : theta;
                }
                sendAt = NextTick(clock, theta, toUnit.least) - toUnit.least;
                // Room is kept for the bracket's check after it.
                // A low end that is still the run's first reading's waits
                // for its next tick (see the check below).
                const nanoseconds checkWait = loBy == runFrom ? 1s + 2 * room
                                                              : 2 * room + std::max(nanoseconds::zero(), hi - checkLow());
                if (result.exchanges + 1 >= kMeasureReads ||
                    clock.Now() + duration_cast<Duration>(sendAt - LocalNow(clock) + checkWait) > deadline) {
                    if (!ticked)
                        break;
                    ending = true;
                    continue;
                }
                if (passStart && hiBy < loBy && result.exchanges + 2 < kMeasureReads) {
                    // The high end's check first, in this turn of the tick,
                    // its reply in before the pass's reading.
                    const LocalTime highTick = sendAt + toUnit.least - (mhi - theta);
                    const LocalTime at = std::min(highCheckAt(highTick), sendAt - room);
                    if (at >= LocalNow(clock) + kProbeSlack) {
                        check = Check::Pass;
                        sendAt = at;
                    }
                }
                passStart = false;
                // Where the unit's answer time is known only loosely (an
                // adapter that held every reply so far), a few readings go at
                // once first: their replies meet the adapter's timer at other
                // phases, and the quickest tells the answer time more closely.
                const std::optional<nanoseconds> answer = link.AnswerMost();
                if (check == Check::None && single && learning < kLearnReads && answer && *answer > kMeasureTarget)
                    clock.SleepFor(++learning * kLearnStep);  // each at another phase of the timer
                else
                    SleepUntilLocal(clock, sendAt);
            }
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
        lastSpan = r.latest - r.earliest;
        const std::optional<local_seconds> unit = ToLocalSeconds(r.value);
        if (!unit)
            return finish(Status::NoTick);
        if (!base)
            base = *unit - floor<seconds>(r.earliest);
        const Sample sample = *SampleOf(r, *base);
        running = running || (last && sample.reading != last->reading);
        // A steadily running clock reads a second later by the time between
        // two readings, within a second either way: against the run's first
        // reading and the one before.
        const auto steady = [&](const LastReading& before) {
            return sample.reading - before.reading > (r.earliest - before.latest) - 1s &&
                   sample.reading - before.reading < (r.latest - before.earliest) + 1s;
        };
        if ((last && !steady(*last)) || (runStart && !steady(*runStart))) {
            if (stepped)
                return finish(Status::Stepped);
            stepped = true;
            usePrior = false;
            fresh = true;  // afresh from this reading
        }
        last = LastReading{sample.reading, r.earliest, r.latest};
        if (fresh || !runStart)
            runStart = last;
        const nanoseconds loBefore = lo;
        bool newPass = fresh;
        if (!fresh) {
            // A check late enough to come by a tick is a reading like the
            // others, and checks nothing.
            const nanoseconds low = check == Check::End ? checkLow() : mlo;
            const bool telling = floor<seconds>(r.earliest + low) == floor<seconds>(r.latest + mhi - 1ns);
            const nanoseconds mloBefore = mlo, mhiBefore = mhi;
            loAfterFirst = std::max(loAfterFirst, sample.lo);
            lo = std::max(lo, sample.lo);
            hi = std::min(hi, sample.hi);
            mlo = std::max(mlo, sample.lo);
            mhi = std::min(mhi, sample.hi);
            loBy = mlo > mloBefore ? result.exchanges : loBy;
            if (mhi < mhiBefore) {
                hiBy = result.exchanges;
                loAtHi = mlo;
            }
            newPass = lo > loBefore;  // the reading came after the tick: this pass found it
            if (check != Check::None && mlo >= mhi) {
                // Not the clock the bracket was found on: it stepped.
                if (stepped)
                    return finish(Status::Stepped);
                stepped = true;
                usePrior = false;  // measured afresh from this reading (below)
            } else if (check != Check::None && telling) {
                if (check == Check::End) {
                    // Where the low end is still the run's first reading's,
                    // a clock set back right after that reading may lie
                    // just below it, by up to as late as the check came
                    // after its tick (little when there was time to check
                    // right at it): the check's own bound holds that too.
                    if (loBy == runFrom)
                        mlo = std::max(loAfterFirst, sample.lo);
                    checked = true;
                    break;
                }
                highCheckedBy = result.exchanges;
                loAtHighCheck = mlo;
                continue;  // and on with the pass
            }
        }
        if (!fresh && lo >= hi && mlo < mhi && usePrior) {
            // The readings leave the prior: it was wrong, search without it.
            usePrior = false;
            lo = mlo;
            hi = mhi;
            newPass = true;
        } else if (fresh || mlo >= mhi) {
            // The first reading, or one that contradicts the others (the unit's
            // clock was set meanwhile): start a new run from this one.
            lo = mlo = sample.lo;
            hi = mhi = sample.hi;
            if (usePrior) {
                const nanoseconds centre = duration_cast<nanoseconds>(prior->offset) - *base;
                const nanoseconds pLo = std::max(lo, centre - prior->bound), pHi = std::min(hi, centre + prior->bound);
                if (pLo < pHi) {
                    lo = pLo;
                    hi = pHi;
                } else {
                    usePrior = false;
                }
            }
            contradicted = contradicted || !fresh;  // a new run, not the first reading's
            firstReading = sample.reading;
            fresh = false;
            ticked = false;
            newPass = true;
            ending = false;
            loBy = hiBy = highCheckedBy = runFrom = result.exchanges;
            loAtHi = loAtHighCheck = mlo;
            loAfterFirst = nanoseconds::min();
        }
        ticked = ticked || sample.reading != firstReading;
        if (ending)
            continue;  // a check that told nothing: checked again
        const nanoseconds width = mhi - mlo;
        if (ticked && (width < kMeasureTarget || width < 2 * narrowest)) {
            ending = true;
            continue;
        }
        // A pass ends with the tick seen, or when the next reading would cut
        // off too little of the bracket to be worth it (what is left of the
        // pass's last step): the next pass spaces its readings over what is left.
        if (newPass || hi - step < lo + step / 2) {
            // Readings spaced evenly over the bracket, no closer than one
            // exchange (and a wake-up) after another: a reading that cannot
            // be made in time waits for the tick's next turn.
            const nanoseconds room = exchangeTime + exchangeTime / 4 + kProbeSlack;
            const int probes = std::clamp(static_cast<int>((hi - lo) / room) - 1, 1, kProbesPerPass);
            step = (hi - lo) / (probes + 1);
            single = probes == 1;
            passStart = true;
        }
    }
    if (!ticked || !checked)
        return finish((stepped || contradicted) && running ? Status::Stepped : Status::NoTick);
    result.offset = duration_cast<microseconds>(*base) + duration_cast<microseconds>(mlo + (mhi - mlo) / 2);
    result.uncertainty = ceil<microseconds>((mhi - mlo) / 2);
    return finish(Status::Measured);
}

ClockSetCheck CheckClockSet(CByteChannel& channel, CWaitClock& clock, const CLinkDelay& link, const EdgeSetReport& set,
                            const std::function<bool()>& stopRequested)
{
    using Status = ClockOffsetMeasurement::Status;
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
    const auto stopped = [&] { return stopRequested && stopRequested(); };

    // A reading sent at s was taken within [s + least, s + most + answer]
    // (ReadClock). Keep each a margin outside the bound: what this machine's
    // wake-ups are costing now (the set's own lateness tells), at least
    // kCheckSlack.
    const DelayWindow toUnit = link.MeasuredWindow(kGetClockLength);
    const nanoseconds answer = link.AnswerMost().value_or(nanoseconds::zero());
    const nanoseconds taken = toUnit.most + answer;  // from the send to the latest the unit read
    const nanoseconds exchange = taken + link.LeastTransit(kTimestampReplyLength) + kProbeSlack;
    nanoseconds margin = std::min(kCheckSlack + 2 * set.late, kCheckSlackMost);

    std::vector<Sample> samples;
    const auto read = [&](LocalTime at) {
        SleepUntilLocal(clock, at, stopRequested);
        if (stopped())
            return false;
        ClockReading r;
        ++check.after.exchanges;
        if (!ReadClock(channel, r, clock, link)) {
            check.after.status = Status::ExchangeFailed;
            return false;
        }
        const std::optional<Sample> sample = SampleOf(r, aimed);
        if (!sample) {
            check.after.status = Status::NoTick;
            return false;
        }
        samples.push_back(*sample);
        return true;
    };
    const auto bracket = [&] {
        nanoseconds lo = nanoseconds::min(), hi = nanoseconds::max();
        for (const Sample& x : samples) {
            lo = std::max(lo, x.lo);
            hi = std::min(hi, x.hi);
        }
        return std::pair{lo, hi};
    };

    // The unit's tick after the set comes between K - high and K - low. One
    // reading before it (the unit must still read K - 1) bounds how far
    // ahead it is; one after it (it must read K) how far behind. Where the
    // link is quick enough both sit a margin outside the bound; where one
    // exchange takes longer than the gap, the second goes right after the
    // tick and the first an exchange before it, so that the check still
    // takes only this tick.
    const LocalTime now = LocalNow(clock);
    const nanoseconds lead = std::max(high + margin + taken, low - margin + toUnit.least + exchange);
    const local_seconds K = ceil<seconds>(now + kProbeSlack + lead);
    const LocalTime secondAt = K - low + margin - toUnit.least;
    const LocalTime firstAt = std::min(K - high - margin - taken, secondAt - exchange);
    check.after.status = Status::Measured;
    if (!read(firstAt) || !read(secondAt))
        return check;

    // A side the readings left open (the first reading came late and saw
    // the tick already): narrowed once more at the next tick, with the margin
    // doubled.
    auto [lo, hi] = bracket();
    if (lo < hi && hi - lo > kCheckWidest) {
        margin = std::min(2 * margin, kCheckSlackMost);
        const bool aheadOpen = hi - high > kCheckWidest / 2;
        const local_seconds K2 = ceil<seconds>(LocalNow(clock) + kProbeSlack + (aheadOpen ? high + margin + taken
                                                                                          : low - margin + toUnit.least));
        if (!read(aheadOpen ? K2 - high - margin - taken : K2 - low + margin - toUnit.least))
            return check;
        std::tie(lo, hi) = bracket();
    }
    if (lo < hi && hi - lo <= kCheckWidest) {
        // Where the readings meet the set's own bound, both hold: the unit
        // lies where they overlap.
        check.agrees = lo <= high && hi >= low;
        if (check.agrees) {
            lo = std::max(lo, low);
            hi = std::min(hi, high);
        }
        check.deviation = duration_cast<microseconds>(lo + (hi - lo) / 2);
        check.after.offset = duration_cast<microseconds>(aimed) + check.deviation;
        check.after.uncertainty = ceil<microseconds>((hi - lo) / 2);
        check.after.took = clock.Now() - started;
        return check;
    }
    if (stopped())
        return check;
    // Not where the set said: where then?
    const int quick = check.after.exchanges;
    check.after = MeasureClockOffset(channel, clock, link);
    check.after.exchanges += quick;
    check.after.took = clock.Now() - started;
    if (check.after.status != Status::Measured)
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
