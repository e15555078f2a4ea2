// Prints what the main window's start-up sequence (set clock, seven start
// times, clock) and one "Nastav" cost against the simulated unit paced at
// 19200 baud: wall time against the line-rate bound, and the window thread's
// CPU time while the job runs on the worker (the window's event loop runs
// meanwhile, as it does for the user). Every other run records the wire on a
// trace file, as `tiklo --trace` does; those runs are reported apart.
// Run: build/default/bin/bench_app [runs]

#include "main_window.h"
#include "message_box.h"
#include "port_map.h"
#include "sim_unit.h"
#include "wire_trace.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// The window with its start-up step reachable, as the timer handler runs it
// once the port is chosen.
class CBenchDlg : public CStartTimerDlg {
public:
    using CStartTimerDlg::m_nPort;
    using CStartTimerDlg::SyncClock;
};

// Runs the window's event loop until its current job has ended.
void WaitForJob(CStartTimerDlg& dlg)
{
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    while (dlg.Busy() && dlg.result() == 0)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double WallMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Sample {
    double wall;
    double cpu;
};

void Report(const char* what, int bytes, std::vector<Sample> samples)
{
    const double bound = bytes * 1000.0 / (kBaudRate / 10.0);
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
    const Sample& median = samples[samples.size() / 2];
    std::printf("%s: %d bytes on the wire, line-rate bound %.1f ms\n", what, bytes, bound);
    std::printf("  wall ms: min %.1f  median %.1f  max %.1f  (median %+.1f %% over the bound)\n",
                samples.front().wall, median.wall, samples.back().wall, (median.wall / bound - 1) * 100);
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
    CPortMap::Global().SetSystemPorts({});
    const int port = CPortMap::Global().Register(sim.DevicePath());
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
    for (int i = 0; i < 2 * runs; ++i) {
        const bool traced = i % 2 == 1;
        CBenchDlg dlg;
        dlg.m_nPort = port;
        dlg.SetWireTrace(traced ? &trace : nullptr);
        double wall = WallMs();
        double cpu = ThreadCpuMs();
        dlg.SyncClock();
        WaitForJob(dlg);
        (traced ? tracedStartUp : startUp).push_back({WallMs() - wall, ThreadCpuMs() - cpu});
        if (dlg.result() != 0 || !dlg.LinkOpen()) {
            std::fprintf(stderr, "bench_app: start-up failed\n");
            return 1;
        }

        wall = WallMs();
        cpu = ThreadCpuMs();
        dlg.OnSet();
        WaitForJob(dlg);
        (traced ? tracedSet : set).push_back({WallMs() - wall, ThreadCpuMs() - cpu});
        if (dlg.result() != 0) {  // a failure ends the window with OK
            std::fprintf(stderr, "bench_app: \"Nastav\" failed\n");
            return 1;
        }
    }
    // set clock 23+2, seven get starts 7 x (5+20), get clock 3+20
    Report("start-up (set clock, 7 x get start, get clock)", 223, startUp);
    // seven set starts 7 x (25+2), set clock 23+2
    Report("\"Nastav\" (7 x set start, set clock)", 214, set);
    Report("start-up, traced", 223, tracedStartUp);
    Report("\"Nastav\", traced", 214, tracedSet);
    return 0;
}
