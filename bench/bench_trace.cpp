// What the wire trace costs an exchange: the read sequence (probe, seven get
// start, get clock) with and without a trace to a file, rounds interleaved,
// against the simulated unit paced to the line and answering at once.
// Prints figures; judges nothing.
//
//   bench_trace [ROUNDS]     (default 40)

#include "bench_util.h"
#include "device_protocol.h"
#include "serial_link.h"
#include "sim_unit.h"
#include "wire_trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Stops at the first exchange that fails, so a failed round is a shorter sequence; the timestamps
// read go into one variable and are dropped.
bool ReadSequence(CByteChannel& channel)
{
    bool ok = ProbeUnit(channel);
    DeviceTimestamp ts;
    for (int slot = 0; ok && slot < kSlotCount; ++slot)
        ok = GetStart(channel, slot, ts);
    return ok && GetClock(channel, ts);
}

// One variant's results: a wall time for each round, failed ones included, and the CPU time summed
// over the rounds until Print divides it.
struct Figures {
    std::vector<double> wallMs;
    double cpuMs = 0;
    int failed = 0;
};

// Sorts the wall times in place, so their round order is lost; needs at least one round.
void Print(const char* name, Figures& f, int rounds)
{
    std::sort(f.wallMs.begin(), f.wallMs.end());
    // Takes the sample at the rounded-down index, without interpolating: of 40 rounds, 0.5 gives
    // index 19 and 0.95 index 37.
    const auto at = [&f](double q) {
        return f.wallMs[static_cast<size_t>(q * static_cast<double>(f.wallMs.size() - 1))];
    };
    std::printf("  %-9s wall min/med/p95/max %7.3f / %7.3f / %7.3f / %7.3f ms, CPU %6.3f ms, failed %d\n", name,
                f.wallMs.front(), at(0.5), at(0.95), f.wallMs.back(), f.cpuMs / rounds, f.failed);
}

int Run(bool paced, int rounds)
{
    CSimUnit unit(CSimUnit::Options {.paced = paced, .onWireEvent = {}});
    CSerialLink link;
    if (!unit.Start() || !link.Open(unit.DevicePath(), kBaudRate)) {
        std::fprintf(stderr, "bench_trace: no pseudo-terminal\n");
        return 1;
    }
    // A writable array, since mkdtemp puts the real name over the X's.
    char folder[] = "/tmp/bench_trace.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("bench_trace: mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/trace.txt";
    Figures plain, traced;
    {
        // The inner block ends the trace's life before its file and folder are removed.
        CWireTrace trace;
        if (!trace.Open(path)) {
            std::perror("bench_trace: trace file");
            return 1;
        }
        CTracedChannel tracedLink(link, trace);
        for (int i = 0; i < 2 * rounds; ++i) {
            // Even rounds go straight to the link, odd ones through the trace over that same link,
            // so slow drift falls on both alike.
            const bool withTrace = i % 2 == 1;
            Figures& f = withTrace ? traced : plain;
            const double cpu0 = ThreadCpuMs();
            const auto t0 = SteadyClock::now();
            const bool ok = withTrace ? ReadSequence(tracedLink) : ReadSequence(link);
            f.wallMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
            f.cpuMs += ThreadCpuMs() - cpu0;
            f.failed += ok ? 0 : 1;
        }
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
    std::printf("read sequence (probe, %d x get start, get clock), %s unit, %d rounds each\n", kSlotCount,
                paced ? "paced" : "unpaced", rounds);
    Print("no trace", plain, rounds);
    Print("traced", traced, rounds);
    return plain.failed + traced.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is no number gives 0, raised to 1, which keeps Print's samples from being empty.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    // Both runs finish before either result is looked at, so a failed paced run still leaves the
    // unpaced figures.
    const int a = Run(true, rounds);
    const int b = Run(false, rounds);
    return a == 0 && b == 0 ? 0 : 1;
}
