// Figures for the unit's clock against the paced simulated unit through the
// real serial link: how closely the clock is set at start-up and kept through
// "Nastav", how well its offset is measured, and what that costs in time.
// Prints figures; judges nothing but failed exchanges.
//
//   bench_clock [ROUNDS]     (default 20; about 5 s per round)
//
// Offsets are the unit's clock minus the computer's local time, read from the
// simulated unit itself (CSimUnit::ClockOffset) right after each step.

#include "clock_sync.h"
#include "serial_link.h"
#include "sim_unit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

double Ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double min, median, p95, max, absP95;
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
    return {v.front(), at(v, 0.5), at(v, 0.95), v.back(), at(abs, 0.95)};
}

void Print(const char* what, const std::vector<double>& v, const char* unit = "ms")
{
    const Stats s = StatsOf(v);
    std::printf("  %-34s min %8.3f  median %8.3f  p95 %8.3f  max %8.3f  |p95| %8.3f %s  (n=%zu)\n", what, s.min,
                s.median, s.p95, s.max, s.absP95, unit, v.size());
}

// A paced simulated unit and a link open on it.
struct CBench {
    explicit CBench(std::chrono::nanoseconds clockOffset)
        : unit(CSimUnit::Options{.paced = true, .onWireEvent = {}, .clockOffset = clockOffset, .driftPpm = 0})
    {
        ok = unit.Start() && link.Open(unit.DevicePath(), kBaudRate);
        if (!ok)
            std::fprintf(stderr, "bench_clock: no simulated unit on a pseudo-terminal\n");
    }
    CSimUnit unit;
    CSerialLink link;
    bool ok = false;
};

int g_failures = 0;

// Sleeps a random part of a second, so that each step starts at its own
// phase of the computer's second rather than right after the last edge.
void RandomPhase()
{
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 1000000));
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        ++g_failures;
        std::fprintf(stderr, "bench_clock: %s failed\n", what);
    }
}

// From the start of a send through the link until the unit has the line
// feed, less the bytes' line time.
void LinkAddition(int sends)
{
    CBench b(0ns);
    if (!b.ok)
        return;
    const DeviceTimestamp ts{7, 3, 2027, 6, 30, 0};
    const std::string command = FormatSetClock(ts);
    std::vector<double> added;
    for (int i = 0; i < sends; ++i) {
        b.unit.ClearWireLog();
        const auto sent = SteadyClock::now();
        Check(SetClock(b.link, ts), "set clock");
        for (const CSimWireEvent& e : b.unit.WireLog()) {
            if (e.dir == CSimWireEvent::Dir::Received)
                added.push_back(Ms(e.at - sent - static_cast<int>(command.size()) * kByteTime));
        }
    }
    std::printf("link addition: start of send to the unit's line feed, less %zu bytes of line time\n",
                command.size());
    Print("link addition", added);
    std::printf("  (kLinkAddition = %.3f ms; set-clock line time kSetClockLineTime = %.3f ms)\n", Ms(kLinkAddition),
                Ms(kSetClockLineTime));
}

// The start-up clock step on units that start up to 5 s off, each at a random
// phase of the computer's second; before it, the step of the original
// start-up (set clock at once to the computer's whole second) for comparison
// of offset and time.
void Startup(int rounds)
{
    std::vector<double> offsets, oldOffsets, newTime, oldTime, wrongBefore;
    int missed = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto before = std::chrono::milliseconds(std::rand() % 10001 - 5000);
        CBench b(before);
        if (!b.ok)
            return;
        RandomPhase();
        const DeviceTimestamp now = ToDeviceTimestamp(std::chrono::floor<std::chrono::seconds>(
            CWaitClock::Monotonic().LocalAt(SteadyClock::now())));
        const auto t0 = SteadyClock::now();
        Check(SetClockAtStartup(b.link, now), "set clock at once");
        const auto t1 = SteadyClock::now();
        oldOffsets.push_back(Ms(b.unit.ClockOffset()));
        oldTime.push_back(Ms(t1 - t0));
        b.unit.SetClock(ToDeviceTimestamp(std::chrono::floor<std::chrono::seconds>(
            CWaitClock::Monotonic().LocalAt(SteadyClock::now()) + before)));

        const double truth = Ms(b.unit.ClockOffset()) / 1000;
        std::optional<std::chrono::seconds> offsetBefore;
        const auto t2 = SteadyClock::now();
        Check(SyncClockAtStartup(b.link, offsetBefore), "start-up clock step");
        const auto t3 = SteadyClock::now();
        offsets.push_back(Ms(b.unit.ClockOffset()));
        newTime.push_back(Ms(t3 - t2));
        // A whole-second reading is up to a second from the true offset.
        wrongBefore.push_back(offsetBefore ? static_cast<double>(offsetBefore->count()) - truth : 99);
        // Get clock (12 ms), the wait (up to 1 s) and set clock (13 ms): any
        // longer means an edge was missed.
        missed += t3 - t2 > 1030ms ? 1 : 0;
    }
    std::vector<double> added;
    for (std::size_t i = 0; i < newTime.size(); ++i)
        added.push_back(newTime[i] - oldTime[i]);
    std::printf("start-up: get clock, then set clock on the edge (units up to 5 s off, random phase)\n");
    Print("offset after the set", offsets);
    Print("  (set at once, as before)", oldOffsets);
    Print("time of the clock step", newTime);
    Print("  (set at once, as before)", oldTime);
    Print("added start-up time", added);
    std::printf("  rounds that missed an edge (woke more than %lld ms late): %d of %zu\n",
                static_cast<long long>(kEdgeLateTolerance.count()), missed, newTime.size());
    Print("offset before, s, less the true one", wrongBefore, "s ");
}

// "Nastav" with an unedited clock row, pressed five times in a row after the
// start-up step: the seven set-start commands, then the clock row on the
// edge. The row shows the unit's clock as read after start-up and ticks with
// the computer's seconds.
void Nastav(int presses)
{
    constexpr int kInARow = 5;
    CBench b(3700ms);
    if (!b.ok)
        return;
    std::vector<std::vector<double>> byPress(kInARow);
    std::vector<double> all, slip;
    for (int done = 0; done < presses;) {
        std::optional<std::chrono::seconds> ignored;
        Check(SyncClockAtStartup(b.link, ignored), "start-up clock step");
        const double start = Ms(b.unit.ClockOffset());
        DeviceTimestamp read;
        CWaitClock::LocalTime takenAt;
        Check(GetClockTimed(b.link, read, takenAt), "get clock");
        const std::chrono::seconds rowOffset = WholeSecondOffset(read, takenAt).value_or(0s);
        const ClockValueAtEdge row = [rowOffset](const DeviceTimestamp& computer) {
            return ToDeviceTimestamp(*ToLocalSeconds(computer) + rowOffset);
        };
        double last = start;
        for (int p = 0; p < kInARow && done < presses; ++p, ++done) {
            for (int slot = 0; slot < kSlotCount; ++slot)
                Check(SetStart(b.link, slot, {1, 1, 2027, 6 + slot, 0, 0}), "set start");
            Check(SetClockOnEdge(b.link, row), "set clock on the edge");
            last = Ms(b.unit.ClockOffset());
            byPress[static_cast<std::size_t>(p)].push_back(last);
            all.push_back(last);
        }
        slip.push_back(last - start);
    }
    std::printf("\"Nastav\" with an unedited clock row, %d presses in a row\n", kInARow);
    for (int p = 0; p < kInARow; ++p) {
        const std::string what = "offset after press " + std::to_string(p + 1);
        Print(what.c_str(), byPress[static_cast<std::size_t>(p)]);
    }
    Print("offset after any press", all);
    Print("slip over the presses", slip);
}

// The offset measurement against units set ahead and behind.
void Measurement(int rounds)
{
    const std::chrono::nanoseconds offsets[] = {437ms, -1250ms};
    std::printf("offset measurement\n");
    std::vector<double> allErrors, allTook;
    for (const auto offset : offsets) {
        CBench b(offset);
        if (!b.ok)
            return;
        std::vector<double> errors, took, uncertainty, exchanges;
        int outside = 0;
        for (int i = 0; i < (rounds + 1) / 2; ++i) {
            RandomPhase();
            const ClockOffsetMeasurement m = MeasureClockOffset(b.link);
            const double truth = Ms(b.unit.ClockOffset());
            Check(m.status == ClockOffsetMeasurement::Status::Measured, "measurement");
            errors.push_back(Ms(m.offset) - truth);
            outside += std::fabs(errors.back()) > Ms(m.uncertainty) ? 1 : 0;
            took.push_back(Ms(m.took));
            uncertainty.push_back(Ms(m.uncertainty));
            exchanges.push_back(m.exchanges);
        }
        std::printf(" unit %+.0f ms\n", Ms(offset));
        Print("error (measured - true)", errors);
        Print("uncertainty given", uncertainty);
        Print("time taken", took);
        Print("get-clock exchanges", exchanges, "  ");
        std::printf("  true offset outside the uncertainty given: %d of %zu\n", outside, errors.size());
        allErrors.insert(allErrors.end(), errors.begin(), errors.end());
        allTook.insert(allTook.end(), took.begin(), took.end());
    }
    std::printf(" both units\n");
    Print("error (measured - true)", allErrors);
    Print("time taken", allTook);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("bench_clock: %d rounds against the paced simulated unit\n", rounds);
    std::srand(12345);
    LinkAddition(std::max(100, rounds * 5));
    Startup(rounds);
    Nastav(rounds);
    Measurement(rounds);
    if (g_failures > 0)
        std::printf("%d failed steps\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
