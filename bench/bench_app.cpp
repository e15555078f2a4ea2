// Prints what the main window's start-up sequence (get clock, set clock on
// the second's edge, seven start times, clock) and one "Nastav" (the clock on
// an edge) cost against the simulated unit paced at 19200 baud: wall time,
// the wait for the second's edge within it, the rest against the line-rate
// bound, and the window thread's CPU time while the job runs on the worker
// (the window's event loop runs meanwhile, as it does for the user).
// The edge wait is taken from the unit's wire log: from the end of the reply
// before the set-clock command to the start of that command's send (its line
// feed's arrival less kSetClockLineTime). Each job starts at a random phase
// of the computer's second (a pause of 0 to 1 s before it, not counted), as
// a user's start or press does.
// Every other run records the wire on a trace file, as `tiklo --trace` does;
// those runs are reported apart.
// Run: build/default/bin/bench_app [runs]

#include "bench_util.h"
#include "bench_window.h"
#include "clock_sync.h"
#include "main_window.h"
#include "message_box.h"
#include "port_map.h"
#include "sim_unit.h"
#include "wire_trace.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

double WallMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Sample {
    double wall;
    double cpu;
    double edgeWait;
};

// The wait before the set-clock command of a job's wire log, in ms; -1 when
// there is none.
double EdgeWaitMs(const std::vector<CSimWireEvent>& log)
{
    for (size_t i = 1; i < log.size(); ++i) {
        const CSimWireEvent& set = log[i];
        if (set.dir != CSimWireEvent::Dir::Received || !set.bytes.starts_with("SA "))
            continue;
        const CSimWireEvent& before = log[i - 1];
        const auto replyEnd = before.at + static_cast<int>(before.bytes.size()) * kByteTime;
        const auto sendStart = set.at - kSetClockLineTime;
        return std::chrono::duration<double, std::milli>(sendStart - replyEnd).count();
    }
    return -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Report(const char* what, int bytes, std::vector<Sample> samples)
{
    const double bound = bytes * 1000.0 / (kBaudRate / 10.0);
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
    const Sample& median = samples[samples.size() / 2];
    std::vector<double> waits, rest;
    for (const Sample& s : samples) {
        waits.push_back(s.edgeWait);
        rest.push_back(s.wall - s.edgeWait);
    }
    std::sort(waits.begin(), waits.end());
    std::sort(rest.begin(), rest.end());
    std::printf("%s: %d bytes on the wire, line-rate bound %.1f ms\n", what, bytes, bound);
    std::printf("  wall ms: min %.1f  median %.1f  max %.1f\n", samples.front().wall, median.wall, samples.back().wall);
    std::printf("  of it the wait for the second's edge, ms: min %.1f  median %.1f  max %.1f\n", waits.front(),
                Median(waits), waits.back());
    std::printf("  wall less the edge wait, ms: min %.1f  median %.1f  max %.1f  (median %+.1f %% over the bound)\n",
                rest.front(), Median(rest), rest.back(), (Median(rest) / bound - 1) * 100);
    std::printf("  window thread CPU: median %.2f ms = %.2f %% of wall\n", median.cpu, median.cpu / median.wall * 100);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    CSimUnit::Options options;
    options.paced = true;
    CSimUnit sim(options);
    if (!sim.Start()) {
        std::fprintf(stderr, "bench_app: no pseudo-terminal for the simulated unit\n");
        return 1;
    }
    SetMessagePresenter([](QWidget*, const ShownMessage&) {});

    const QTemporaryDir traceDir;
    CWireTrace trace;
    if (!traceDir.isValid() || !trace.Open(traceDir.filePath(QStringLiteral("trace.txt")).toStdString())) {
        std::fprintf(stderr, "bench_app: no trace file\n");
        return 1;
    }
    std::vector<Sample> startUp;
    std::vector<Sample> set;
    std::vector<Sample> tracedStartUp;
    std::vector<Sample> tracedSet;
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> phaseMs(0, 999);
    for (int i = 0; i < 2 * runs; ++i) {
        const bool traced = i % 2 == 1;
        QThread::msleep(static_cast<unsigned long>(phaseMs(random)));
        CBenchDlg dlg;
        dlg.SetWireTrace(traced ? &trace : nullptr);
        if (!dlg.Connect(sim.DevicePath())) {
            std::fprintf(stderr, "bench_app: no unit answered\n");
            return 1;
        }
        sim.ClearWireLog();
        double wall = WallMs();
        double cpu = ThreadCpuMs();
        dlg.SyncClock();
        WaitForJob(dlg);
        (traced ? tracedStartUp : startUp).push_back({WallMs() - wall, ThreadCpuMs() - cpu, EdgeWaitMs(sim.WireLog())});
        if (dlg.result() != 0 || !dlg.LinkOpen()) {
            std::fprintf(stderr, "bench_app: start-up failed\n");
            return 1;
        }

        QThread::msleep(static_cast<unsigned long>(phaseMs(random)));
        sim.ClearWireLog();
        wall = WallMs();
        cpu = ThreadCpuMs();
        dlg.OnSet();
        WaitForJob(dlg);
        (traced ? tracedSet : set).push_back({WallMs() - wall, ThreadCpuMs() - cpu, EdgeWaitMs(sim.WireLog())});
        if (dlg.result() != 0) {  // a failure ends the window with OK
            std::fprintf(stderr, "bench_app: \"Nastav\" failed\n");
            return 1;
        }
    }
    // get clock 3+20, set clock 23+2, seven get starts 7 x (5+20), get clock 3+20
    Report("start-up (get clock, set clock on the edge, 7 x get start, get clock)", 246, startUp);
    // seven set starts 7 x (25+2), set clock 23+2
    Report("\"Nastav\" (7 x set start, set clock on the edge)", 214, set);
    Report("start-up, traced", 246, tracedStartUp);
    Report("\"Nastav\", traced", 214, tracedSet);
    return 0;
}
