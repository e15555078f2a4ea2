// Figures for the device link against the paced simulated unit: how close the
// start-up exchanges come to the line rate, and how much CPU the calling
// thread spends while it waits; and what connecting costs (open, the probe
// after an open with its quiet-line wait) before a start-up sequence and a
// read, on a paced and a fast link, against the bare open and probe. Prints
// figures; judges nothing.
//
//   bench_link [ROUNDS]     (default 20)

#include "bench_util.h"
#include "device_protocol.h"
#include "port_check.h"
#include "serial_link.h"
#include "sim_unit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    bool ok = false;
};

template <typename F>
Sample Measure(F&& run)
{
    const double cpu0 = ThreadCpuMs();
    const auto t0 = SteadyClock::now();
    Sample s;
    s.ok = run();
    s.wallMs = Ms(SteadyClock::now() - t0);
    s.cpuMs = ThreadCpuMs() - cpu0;
    return s;
}

// Set clock, the seven start slots and the clock, as the window does at start-up.
bool StartupSequence(CSerialLink& link)
{
    const DeviceTimestamp now{7, 3, 2027, 6, 30, 0};
    bool ok = SetClock(link, now);
    DeviceTimestamp ts;
    for (int slot = 0; ok && slot < kSlotCount; ++slot)
        ok = GetStart(link, slot, ts);
    return ok && GetClock(link, ts);
}

// Get start 0..6 and get clock, as `read` does.
bool ReadSequence(CSerialLink& link)
{
    DeviceTimestamp ts;
    bool ok = true;
    for (int slot = 0; ok && slot < kSlotCount; ++slot)
        ok = GetStart(link, slot, ts);
    return ok && GetClock(link, ts);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens the unit's port afresh and runs `sequence`, `rounds` times each way,
// interleaved: through ConnectUnit (the probe after an open, which drains a
// greeting) and through the bare open and ProbeUnit. Prints the medians.
template <typename F>
bool CompareConnect(const char* what, CSimUnit::LinkKind kind, int rounds, F&& sequence)
{
    CSimUnit unit(CSimUnit::OnLink(kind));
    if (!unit.Start())
        return false;
    std::vector<double> drained, bare;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        CSerialLink link;
        Sample s = Measure([&] { return ConnectUnit(link, unit.DevicePath(), nullptr).Usable() && sequence(link); });
        drained.push_back(s.wallMs);
        failed += s.ok ? 0 : 1;
        link.Close();
        s = Measure([&] {
            return OpenPortForUse(link, unit.DevicePath(), kBaudRate).Usable() && ProbeUnit(link) && sequence(link);
        });
        bare.push_back(s.wallMs);
        failed += s.ok ? 0 : 1;
    }
    const double withDrain = Median(drained), without = Median(bare);
    std::printf("open, probe and %s, %s link, %d rounds (median)\n", what,
                kind == CSimUnit::LinkKind::Fast ? "fast" : "paced", rounds);
    std::printf("  probe after open  %8.2f ms\n  bare probe        %8.2f ms\n  added             %+8.2f ms = %+.1f %%\n",
                withDrain, without, withDrain - without, (withDrain / without - 1) * 100);
    std::printf("  failed            %d\n", failed);
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    CSimUnit unit(CSimUnit::Options{.paced = true, .onWireEvent = {}});
    if (!unit.Start()) {
        std::fprintf(stderr, "bench_link: no pseudo-terminal\n");
        return 1;
    }
    CSerialLink link;
    if (!link.Open(unit.DevicePath(), kBaudRate)) {
        std::fprintf(stderr, "bench_link: cannot open %s\n", unit.DevicePath().c_str());
        return 1;
    }

    // Bytes on the line in one sequence, both directions.
    const int bytes = (23 + kAckReplyLength) + kSlotCount * (kGetStartLength + kTimestampReplyLength) +
                      (kGetClockLength + kTimestampReplyLength);
    const double boundMs = bytes * Ms(kByteTime);

    std::vector<Sample> samples;
    for (int i = 0; i < rounds; ++i)
        samples.push_back(Measure([&] { return StartupSequence(link); }));

    std::vector<double> walls;
    double wallSum = 0, cpuSum = 0;
    int failed = 0;
    for (const Sample& s : samples) {
        walls.push_back(s.wallMs);
        wallSum += s.wallMs;
        cpuSum += s.cpuMs;
        failed += s.ok ? 0 : 1;
    }
    std::sort(walls.begin(), walls.end());
    const double median = walls[walls.size() / 2];

    std::printf("start-up sequence (set clock, %d x get start, get clock), paced unit, %d rounds\n", kSlotCount,
                rounds);
    std::printf("  line-rate bound   %8.2f ms  (%d bytes at %d bytes/s)\n", boundMs, bytes, kBaudRate / 10);
    std::printf("  wall min/med/max  %8.2f / %.2f / %.2f ms  (median %+.1f %% of the bound)\n", walls.front(),
                median, walls.back(), (median / boundMs - 1) * 100);
    std::printf("  CPU of the caller %8.3f ms per sequence = %.2f %% of wall\n", cpuSum / rounds,
                cpuSum / wallSum * 100);
    std::printf("  failed sequences  %d\n", failed);

    // One exchange that runs into the 2-second limit.
    CSimFault silent;
    silent.kind = CSimFault::Kind::NoReply;
    unit.AddFault(silent);
    DeviceTimestamp ts;
    const Sample limit = Measure([&] { return GetClock(link, ts); });
    std::printf("exchange without reply (get clock, 2 s limit)\n");
    std::printf("  wall %.1f ms, CPU %.3f ms = %.3f %% of wall, result %s\n", limit.wallMs, limit.cpuMs,
                limit.cpuMs / limit.wallMs * 100, limit.ok ? "success (wrong!)" : "failure");

    bool connected = true;
    for (const CSimUnit::LinkKind kind : {CSimUnit::LinkKind::Paced, CSimUnit::LinkKind::Fast}) {
        connected = CompareConnect("start-up sequence", kind, rounds, StartupSequence) && connected;
        connected = CompareConnect("read", kind, rounds, ReadSequence) && connected;
    }
    return failed == 0 && !limit.ok && connected ? 0 : 1;
}
