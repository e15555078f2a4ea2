// Prints the window's resident memory over many presses of "Nastav" against
// the simulated unit: after a warm-up, then every 100 presses, and the growth
// per press over the whole run. Each press runs the whole job (seven starts,
// the clock on an edge, the check) and its outcome, as a user's does; the
// message box is closed as soon as it is up. The clock's history is kept in a file of the
// run's own.
// Run: build/default/bin/bench_set_soak [presses, default 500]

#include "bench_window.h"
#include "sim_unit.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// The process's resident set, in kB.
long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    constexpr int kWarmUp = 20;

    CSimUnit sim(CSimUnit::OnLink(CSimUnit::LinkKind::Fast));
    if (!sim.Start()) {
        std::fprintf(stderr, "bench_set_soak: no pseudo-terminal for the simulated unit\n");
        return 1;
    }
    // The real message box, closed as soon as it is up, as a user's Enter would.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start(5);
    const QTemporaryDir dir;
    CBenchDlg dlg;
    dlg.SetHistoryFile(dir.filePath(QStringLiteral("history.sqlite")).toStdString());
    if (!dlg.Connect(sim.DevicePath())) {
        std::fprintf(stderr, "bench_set_soak: no unit answered\n");
        return 1;
    }
    dlg.SyncClock();
    WaitForJob(dlg);
    if (dlg.result() != 0 || !dlg.LinkOpen()) {
        std::fprintf(stderr, "bench_set_soak: start-up failed\n");
        return 1;
    }
    long start = 0;
    for (int press = 1; press <= kWarmUp + presses; ++press) {
        sim.ClearWireLog();  // the unit's log is no part of the window
        dlg.OnSet();
        WaitForJob(dlg);
        if (dlg.result() != 0) {
            std::fprintf(stderr, "bench_set_soak: the window ended at press %d\n", press);
            return 1;
        }
        if (press == kWarmUp) {
            start = ResidentKb();
            std::printf("after %d presses to warm up: %ld kB resident\n", kWarmUp, start);
        } else if (press > kWarmUp && ((press - kWarmUp) % 100 == 0 || press == kWarmUp + presses)) {
            std::printf("after %d more: %ld kB (%+ld kB)\n", press - kWarmUp, ResidentKb(), ResidentKb() - start);
            std::fflush(stdout);
        }
    }
    const long grown = ResidentKb() - start;
    std::printf("%d presses of \"Nastav\": resident memory %+ld kB, %.0f bytes per press\n", presses, grown,
                static_cast<double>(grown) * 1024.0 / presses);
    return 0;
}
