// bench_units [RUNS]: tiklo-cli's sync --all and offset --all on 1, 3 and 6
// simulated units on the paced cable, in-process. Prints the wall time of
// each (median and worst of RUNS), the ratio of sync --all to a sync of one
// unit, and the true spread of the units' clocks right after sync --all
// next to the spread tiklo-cli printed.

#include "bench_util.h"
#include "commands.h"
#include "computer_clock.h"
#include "sim_unit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// One pass of a command over the units. The numbers start at 0 and rc at -1, a value RunOnUnits
// replaces with the exit code of RunCommand.
struct Run {
    double wallMs = 0;
    double trueSpreadMs = 0;
    double printedSpreadMs = 0;
    double printedUncertaintyMs = 0;
    int rc = -1;
};

Run RunOnUnits(const char* command, int count)
{
    std::vector<std::unique_ptr<CSimUnit>> units;
    std::vector<CPortEntry> entries;
    for (int i = 0; i < count; ++i) {
        CSimUnit::Options options = CSimUnit::OnLink(CSimUnit::LinkKind::Paced);
        // Each unit starts 1137 ms further off than the one before: 1000, 2137, 3274 ms and so on,
        // so three units begin 2274 ms apart and the spread has something to show.
        options.clockOffset = std::chrono::milliseconds(1000 * (i + 1) + 137 * i);
        units.push_back(std::make_unique<CSimUnit>(options));
        // A unit that does not start ends the whole benchmark with exit code 1, not just this run.
        if (!units.back()->Start())
            std::exit(1);
        entries.push_back({0, units.back()->DevicePath(), "simulated"});
    }
    CPortMap map;
    map.SetSource([entries] { return entries; });
    CFixedComputerClock computer(*ParseComputerClockStatus("synchronized:2000:1000"));
    CCliCapture capture;
    CCliRequest request;
    request.command = QString::fromLatin1(command);
    // With --all even a single unit takes the path for several units, so the cost of one and of
    // six is compared on the same code, and the JSON carries a spread for one unit too (0, as it
    // is both lowest and highest).
    request.all = true;
    request.json = true;
    request.portMap = &map;
    request.capture = &capture;
    request.computerClock = &computer;
    // The clock starts after the units are up and stops before the JSON is parsed, so only the
    // command itself is timed.
    const auto begin = std::chrono::steady_clock::now();
    Run run;
    run.rc = RunCommand(request);
    run.wallMs = Ms(std::chrono::steady_clock::now() - begin);
    if (run.rc != 0)
        std::fprintf(stderr, "%s on %d units, exit %d:\n%s", command, count, run.rc, capture.err.constData());
    // Read straight after the command, ahead of the parsing.
    std::vector<double> offsets;
    for (const auto& unit : units)
        offsets.push_back(Ms(unit->ClockOffset()));
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    run.trueSpreadMs = *high - *low;
    const QJsonObject doc = QJsonDocument::fromJson(capture.out).object();
    // A key that is absent, as when no clock was measured, reads as 0.
    run.printedSpreadMs = doc.value(QLatin1String("spread_ms")).toDouble();
    run.printedUncertaintyMs = doc.value(QLatin1String("spread_uncertainty_ms")).toDouble();
    return run;
}

// Sorts its own copy. An even count gives the upper of the two middle values: of 4 runs, the third
// smallest. The vector must not be empty, which main ensures with at least one run.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi and so one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%-7s %5s %10s %10s %8s %14s %14s %12s\n", "command", "units", "median_ms", "worst_ms", "vs_one",
                "true_spread_ms", "printed_ms", "printed_u_ms");
    for (const char* command : {"sync", "offset"}) {
        // Filled by the pass with one unit, which must stay first in the list of counts: the later
        // rows divide by it.
        double one = 0;
        for (int count : {1, 3, 6}) {
            std::vector<double> walls;
            std::vector<double> truth;
            std::vector<double> printed;
            std::vector<double> uncertainty;
            int failures = 0;
            for (int i = 0; i < runs; ++i) {
                // Units are made anew for each run, so a sync does not find the clocks already set
                // by the run before.
                const Run r = RunOnUnits(command, count);
                failures += r.rc != 0;
                walls.push_back(r.wallMs);
                truth.push_back(r.trueSpreadMs);
                printed.push_back(r.printedSpreadMs);
                uncertainty.push_back(r.printedUncertaintyMs);
            }
            const double median = Median(walls);
            if (count == 1)
                one = median;
            // Each median is taken on its own, so the figures in a row may come from different
            // runs.
            std::printf("%-7s %5d %10.0f %10.0f %8.2f %14.2f %14.2f %12.2f%s\n", command, count, median,
                        *std::max_element(walls.begin(), walls.end()), median / one, Median(truth), Median(printed),
                        Median(uncertainty), failures ? "  (some runs failed)" : "");
        }
    }
    return 0;
}
