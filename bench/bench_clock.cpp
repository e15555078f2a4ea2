// Figures for the unit's clock against the simulated unit through the real
// serial link, on each kind of link the simulated unit models (the paced
// cable, a link that delivers a line at once, the cable with replies up to
// 5 ms late, a built-in UART, USB-serial adapters with a 16-, 4- and 1-ms
// latency timer, a unit with its own USB): what `tiklo-cli sync` and
// `offset` reach and how long they take, how long the worker stays busy
// after a start-up's rows and per "Nastav" (the reading back included) and
// how long of that the window takes no input (until the reading back
// begins), how closely the start-up sets the clock and "Nastav" with an
// unedited clock row keeps it, whether readings after a set keep the clock
// row's whole-second offset, how well the offset is measured (and with how
// many readings), whether the reading back after a set catches a wrong
// stated delay, and the sets again with two busy processes on the bench's
// core. Prints figures; judges nothing but failed exchanges.
//
//   bench_clock [ROUNDS [measure] [KIND...]]
//
// ROUNDS per link kind (default 20, six sets each; long); "measure": the
// measurement alone; KIND (paced, fast, uart, adapter-16, ...): those kinds
// alone.
//
// Offsets are the unit's clock minus the computer's local time, read from the
// simulated unit itself (CSimUnit::ClockOffset) right after each step. The
// steps are the window's own jobs (RunStartUpJob, RunWriteJob) on a channel
// that times the link, as the window's worker runs them.

#include "bench_util.h"
#include "clock_sync.h"
#include "serial_link.h"
#include "sim_unit.h"
#include "unit_jobs.h"
#include "unit_link.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Kind = CSimUnit::LinkKind;

struct Stats {
    double min, median, p95, max, absP95, absMax;
};

Stats StatsOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::vector<double> abs;
    for (double x : v)
        abs.push_back(std::fabs(x));
    std::sort(v.begin(), v.end());
    std::sort(abs.begin(), abs.end());
    const auto at = [](const std::vector<double>& s, double q) {
        return s[static_cast<std::size_t>(std::ceil(q * static_cast<double>(s.size()))) - 1];
    };
    return {v.front(), at(v, 0.5), at(v, 0.95), v.back(), at(abs, 0.95), abs.back()};
}

void Print(const char* what, const std::vector<double>& v, const char* unit = "ms")
{
    const Stats s = StatsOf(v);
    std::printf("  %-30s min %8.3f  median %8.3f  p95 %8.3f  max %8.3f  |p95| %7.3f  |max| %7.3f %s  (n=%zu)\n",
                what, s.min, s.median, s.p95, s.max, s.absP95, s.absMax, unit, v.size());
}

const char* KindName(Kind kind)
{
    return CSimUnit::LinkKindName(kind);
}

double Since(SteadyClock::time_point t)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// A simulated unit on a link of `kind`, the serial link open on it and timed.
struct CBench {
    CBench(Kind kind, std::chrono::nanoseconds clockOffset)
        : unit([&] {
              CSimUnit::Options options;
              options.clockOffset = clockOffset;
              return CSimUnit::OnLink(kind, options);
          }())
    {
        ok = unit.Start() && link.Open(unit.DevicePath(), kBaudRate);
        if (!ok)
            std::fprintf(stderr, "bench_clock: no simulated unit on a pseudo-terminal\n");
    }
    CSimUnit unit;
    CUnitLink unitLink{CWaitClock::Monotonic()};
    CSerialLink& link = unitLink.Serial();
    UnitLinkState& state = unitLink.State();
    CByteChannel& channel = unitLink.Channel();
    bool ok = false;
};

int g_failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        ++g_failures;
        std::fprintf(stderr, "bench_clock: %s failed\n", what);
    }
}

// Sleeps a random part of `span`, so that each step starts at its own phase
// of the computer's second rather than right after the last edge.
void RandomPhase(std::chrono::microseconds span = 1s)
{
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % span.count()));
}

// The start-up job, then "Nastav" five times with the clock row unedited (it
// ticks with the offset the jobs reported), each at a random phase.
void StartUpAndNastav(Kind kind, int rounds)
{
    constexpr int kPresses = 5;
    std::vector<double> afterStartUp, afterNastav, startUpError, nastavError, checkReads, busyStartUp, busyNastav,
        lockedStartUp, lockedNastav;
    int boundsMissed = 0, beyond3 = 0, told3 = 0, notes = 0, disagreed = 0;
    for (int i = 0; i < rounds; ++i) {
        CBench b(kind, std::chrono::milliseconds(std::rand() % 10001 - 5000));
        if (!b.ok)
            return;
        std::chrono::seconds rowOffset{0};
        EdgeSetReport lastSet;
        ClockSetCheck lastCheck;
        JobHooks hooks;
        hooks.clockOffset = [&](std::chrono::seconds offset) { rowOffset = offset; };
        hooks.clockSet = [&](const EdgeSetReport& report) { lastSet = report; };
        hooks.clockChecked = [&](const ClockSetCheck& check) { lastCheck = check; };
        // The window is busy from the last row read (start-up) or the press
        // ("Nastav") until the job ends: the reading back included.
        SteadyClock::time_point lastRow = SteadyClock::now();
        hooks.rowRead = [&](int, const DeviceTimestamp&, const std::string&) { lastRow = SteadyClock::now(); };
        // The window takes input again as the reading back begins.
        SteadyClock::time_point released = SteadyClock::now();
        hooks.starting = [&](JobStep step, int) {
            if (step == JobStep::CheckClock)
                released = SteadyClock::now();
        };
        RandomPhase();
        Check(RunStartUpJob(b.channel, CWaitClock::Monotonic(), b.state, hooks).outcome == JobOutcome::Done,
              "start-up");
        busyStartUp.push_back(Since(lastRow));
        lockedStartUp.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(released - lastRow).count()));
        hooks.rowRead = nullptr;
        // The truth (read from the unit at the end of the job: the check
        // changed nothing) against the bound told, and whether the window
        // would add its note: a set worse than 3 ms must have it.
        const auto judge = [&](std::vector<double>& offsets, std::vector<double>& errors) {
            const double offset = Ms(b.unit.ClockOffset());
            offsets.push_back(offset);
            errors.push_back(Ms(lastSet.error));
            boundsMissed += offset < -Ms(lastSet.error) || offset > Ms(lastSet.ahead) ? 1 : 0;
            const bool noted = !lastCheck.agrees ||
                               Ms(std::chrono::abs(lastCheck.deviation) + lastCheck.after.uncertainty) > 3.0;
            checkReads.push_back(lastCheck.after.exchanges);
            if (std::fabs(offset) > 3.0) {
                ++beyond3;
                told3 += noted ? 1 : 0;
            }
            notes += noted ? 1 : 0;
            disagreed += lastCheck.agrees ? 0 : 1;
        };
        judge(afterStartUp, startUpError);
        const std::array<DeviceTimestamp, kSlotCount> starts{};
        for (int p = 0; p < kPresses; ++p) {
            RandomPhase();
            const SteadyClock::time_point pressed = SteadyClock::now();
            Check(RunWriteJob(b.channel, CWaitClock::Monotonic(), b.state, starts, TickingClockRow(rowOffset), hooks)
                          .outcome == JobOutcome::Done,
                  "Nastav");
            busyNastav.push_back(Since(pressed));
            lockedNastav.push_back(std::chrono::duration<double, std::milli>(released - pressed).count());
            judge(afterNastav, nastavError);
        }
    }
    Print("offset after start-up", afterStartUp);
    Print("offset after Nastav", afterNastav);
    std::vector<double> all = afterStartUp;
    all.insert(all.end(), afterNastav.begin(), afterNastav.end());
    Print("offset after either", all);
    Print("error bound told (start-up)", startUpError);
    Print("error bound told (Nastav)", nastavError);
    std::printf("  offsets outside the error bound told: %d of %zu\n", boundsMissed, all.size());
    Print("readings of the check", checkReads, "  ");
    Print("busy after start-up's rows", busyStartUp);
    Print("locked after start-up's rows", lockedStartUp);
    Print("busy per Nastav", busyNastav);
    Print("locked per Nastav", lockedNastav);
    std::printf("  sets beyond +-3 ms: %d, the window's note on %d of them; notes in all %d, of them %d off"
                " the set's bound\n",
                beyond3, told3, notes, disagreed);
}

// What `tiklo-cli sync` does once the port is open: the probe, the set on the
// edge and the reading back; then what `offset` does right after, starting
// from the set's bound as the history gives it.
void SyncAndOffset(Kind kind, int rounds)
{
    std::vector<double> set, bound, syncTime, offsetBound, offsetTime, offsetError;
    int missed = 0, unconfirmed = 0, offsetOutside = 0;
    for (int i = 0; i < rounds; ++i) {
        CBench b(kind, std::chrono::milliseconds(std::rand() % 10001 - 5000));
        if (!b.ok)
            return;
        RandomPhase();
        const SteadyClock::time_point started = SteadyClock::now();
        Check(ProbeUnit(b.channel), "probe");
        std::optional<ClockReading> before;
        EdgeSetReport report;
        Check(SyncClockAtStartup(b.channel, before, CWaitClock::Monotonic(), b.state.delay, &report), "sync");
        const double truth = Ms(b.unit.ClockOffset());
        const ClockSetCheck check = CheckClockSet(b.channel, CWaitClock::Monotonic(), b.state.delay, report);
        syncTime.push_back(Since(started));
        set.push_back(truth);
        bound.push_back(Ms(report.error));
        missed += truth < -Ms(report.error) || truth > Ms(report.ahead) ? 1 : 0;
        unconfirmed += check.agrees && check.after.status == ClockOffsetMeasurement::Status::Measured ? 0 : 1;

        RandomPhase();
        const OffsetPrior prior{std::chrono::microseconds(0), std::chrono::ceil<std::chrono::microseconds>(
                                                                  std::max(report.error, report.ahead)) + 1ms};
        const ClockOffsetMeasurement m = MeasureClockOffset(b.channel, CWaitClock::Monotonic(), b.state.delay, prior);
        Check(m.status == ClockOffsetMeasurement::Status::Measured, "offset");
        const double now = Ms(b.unit.ClockOffset());
        offsetError.push_back(Ms(m.offset) - now);
        offsetOutside += std::fabs(offsetError.back()) > Ms(m.uncertainty) ? 1 : 0;
        offsetBound.push_back(Ms(m.uncertainty));
        offsetTime.push_back(Ms(m.took));
    }
    std::printf("  as tiklo-cli sync: truth outside the bound %d of %zu, not confirmed %d\n", missed, set.size(),
                unconfirmed);
    Print("set (truth)", set);
    Print("set bound told", bound);
    Print("sync time (probe, set, check)", syncTime);
    std::printf("  as tiklo-cli offset after it: truth outside the uncertainty %d of %zu\n", offsetOutside,
                offsetError.size());
    Print("offset error", offsetError);
    Print("offset uncertainty", offsetBound);
    Print("offset time", offsetTime);
}

// After a set on the edge, reads of the clock row at random phases: how many
// change the whole-second offset the row keeps time with.
void ReadsAfterSet(Kind kind, int reads)
{
    CBench b(kind, 0ns);
    if (!b.ok)
        return;
    std::chrono::seconds rowOffset{0};
    JobHooks hooks;
    hooks.clockOffset = [&](std::chrono::seconds offset) { rowOffset = offset; };
    Check(RunStartUpJob(b.channel, CWaitClock::Monotonic(), b.state, hooks).outcome == JobOutcome::Done, "start-up");
    const std::chrono::seconds afterSet = rowOffset;
    int changed = 0, nearTick = 0, singleReading = 0;
    for (int i = 0; i < reads; ++i) {
        RandomPhase(10ms);
        ClockReading r;
        Check(ReadClock(b.channel, r, CWaitClock::Monotonic(), b.state.delay), "get clock");
        b.state.unitClock.Read(r);
        const auto frac = r.takenAt - std::chrono::floor<std::chrono::seconds>(r.takenAt);
        nearTick += frac < 20ms || frac > 980ms ? 1 : 0;
        changed += b.state.unitClock.WholeSeconds() != afterSet ? 1 : 0;
        singleReading += WholeSecondOffset(r.value, r.takenAt) != afterSet ? 1 : 0;
    }
    std::printf("  %d reads after a set (%d within 20 ms of a tick): %d changed the whole-second offset"
                " (%d by the reading alone)\n",
                reads, nearTick, changed, singleReading);
}

// The offset measurement against units set ahead and behind.
void Measurement(Kind kind, int rounds)
{
    std::vector<double> errors, took, uncertainty, reads;
    int outside = 0;
    for (int i = 0; i < rounds; ++i) {
        CBench b(kind, i % 2 == 0 ? 437ms : -1250ms);
        if (!b.ok)
            return;
        Check(ProbeUnit(b.channel), "probe");
        RandomPhase();
        const ClockOffsetMeasurement m = MeasureClockOffset(b.channel, CWaitClock::Monotonic(), b.state.delay);
        const double truth = Ms(b.unit.ClockOffset());
        Check(m.status == ClockOffsetMeasurement::Status::Measured, "measurement");
        errors.push_back(Ms(m.offset) - truth);
        outside += std::fabs(errors.back()) > Ms(m.uncertainty) ? 1 : 0;
        took.push_back(Ms(m.took));
        uncertainty.push_back(Ms(m.uncertainty));
        reads.push_back(m.exchanges);
    }
    Print("measurement error", errors);
    Print("readings per measurement", reads, "  ");
    Print("uncertainty given", uncertainty);
    Print("measurement time", took);
    std::printf("  true offset outside the uncertainty given: %d of %zu\n", outside, errors.size());
}

// Two busy processes on the bench's own core (and the simulated unit's, whose
// thread is made after the bench is pinned) while it runs.
class CLoaded {
public:
    CLoaded()
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
        sched_getaffinity(0, sizeof m_before, &m_before);
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                sched_setaffinity(0, sizeof one, &one);
                execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid > 0)
                m_hogs.push_back(pid);
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~CLoaded()
    {
        for (pid_t pid : m_hogs) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        sched_setaffinity(0, sizeof m_before, &m_before);
    }
    CLoaded(const CLoaded&) = delete;
    CLoaded& operator=(const CLoaded&) = delete;

private:
    cpu_set_t m_before{};
    std::vector<pid_t> m_hogs;
};

// "sync --delay" stated 20 ms long and 20 ms short of the truth: how many
// sets the reading back finds off their bound.
void WrongDelay(Kind kind, int rounds)
{
    int caught = 0, total = 0;
    std::vector<double> offsets;
    for (int i = 0; i < rounds; ++i) {
        for (const std::chrono::milliseconds wrongBy : {20ms, -20ms}) {
            CBench b(kind, std::chrono::milliseconds(std::rand() % 10001 - 5000));
            if (!b.ok)
                return;
            Check(ProbeUnit(b.channel), "probe");
            // What the link really takes, less or more 20 ms.
            const std::chrono::nanoseconds truth = b.state.delay.CommandDelay(kSetClockLength);
            b.state.delay.SetManualDelay(std::max<std::chrono::nanoseconds>(0ns, truth + wrongBy));
            RandomPhase();
            std::optional<ClockReading> ignored;
            EdgeSetReport set;
            Check(SyncClockAtStartup(b.channel, ignored, CWaitClock::Monotonic(), b.state.delay, &set), "sync");
            offsets.push_back(Ms(b.unit.ClockOffset()));
            const ClockSetCheck check = CheckClockSet(b.channel, CWaitClock::Monotonic(), b.state.delay, set);
            ++total;
            caught += !check.agrees ? 1 : 0;
        }
    }
    Print("offset after a wrong --delay", offsets);
    std::printf("  a wrong --delay (+-20 ms) caught by the check: %d of %d\n", caught, total);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // Further words: "measure" for the measurement alone, link kinds' names
    // for those kinds alone.
    bool measureOnly = false;
    std::vector<std::string> only;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "measure")
            measureOnly = true;
        else
            only.emplace_back(argv[i]);
    }
    std::vector<Kind> kinds;
    for (const Kind kind : CSimUnit::LinkKinds()) {
        if (only.empty() || std::find(only.begin(), only.end(), KindName(kind)) != only.end())
            kinds.push_back(kind);
    }
    std::printf("bench_clock: %d rounds per link kind against the simulated unit\n", rounds);
    std::srand(12345);
    for (const Kind kind : kinds) {
        std::printf("link %s\n", KindName(kind));
        if (measureOnly) {
            Measurement(kind, rounds);
            continue;
        }
        SyncAndOffset(kind, rounds);
        StartUpAndNastav(kind, rounds);
        ReadsAfterSet(kind, 1000);
        Measurement(kind, rounds);
        WrongDelay(kind, rounds / 2 + 1);
    }
    for (const Kind kind : kinds) {
        if (measureOnly)
            break;
        std::printf("link %s, two busy processes on the bench's core\n", KindName(kind));
        const CLoaded loaded;
        SyncAndOffset(kind, rounds / 2 + 1);
        StartUpAndNastav(kind, rounds);
        Measurement(kind, rounds / 2 + 1);
    }
    if (g_failures > 0)
        std::printf("%d failed steps\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
