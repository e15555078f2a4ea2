// Prints what the main window's idle watch of the link costs and how soon it
// tells: the process's CPU time while the window idles with the unit
// connected (the watch and the ticking clock row; an upper bound for the
// watch), the time from the device's end (the simulated unit's
// pseudo-terminal closed, as a pulled cable) to "Jednotka odpojena; …" in the
// status line, and from a new unit linked at the same name to "Jednotka znovu
// připojena.". The unit is paced at 19200 baud.
// Run: build/default/bin/bench_watch [runs] [idle seconds]

#include "main_window.h"
#include "message_box.h"
#include "sim_unit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

class CBenchDlg : public CStartTimerDlg {
public:
    using CStartTimerDlg::m_portPath;
    using CStartTimerDlg::m_worker;
    using CStartTimerDlg::SyncClock;
};

// Runs the event loop until `done` holds (looked at every 2 ms, without
// spinning); false after `limitMs`.
bool RunUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > limitMs)
            loop.quit();
    });
    check.start(2);
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop for `ms`.
void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of the worker's thread (named "unit") from its schedstat, in ms;
// -1 when it cannot be read.
double WorkerCpuMs()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "unit")
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        return stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return -1;
}

std::unique_ptr<CSimUnit> StartUnit()
{
    CSimUnit::Options options;
    options.paced = true;
    auto unit = std::make_unique<CSimUnit>(options);
    return unit->Start() ? std::move(unit) : nullptr;
}

void Print(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %7.1f ms   max %7.1f ms   (%zu runs)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    SetMessagePresenter([](QWidget*, const ShownMessage&) {});

    const QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("unit"));
    std::unique_ptr<CSimUnit> unit = StartUnit();
    if (!dir.isValid() || !unit || !QFile::link(QString::fromStdString(unit->DevicePath()), name)) {
        std::fprintf(stderr, "bench_watch: no simulated unit\n");
        return 1;
    }
    CBenchDlg dlg;
    dlg.m_portPath = name.toStdString();
    // The link the port dialog would leave open, then the start-up on it.
    bool connected = false;
    QObject::connect(&dlg.m_worker, &CUnitWorker::Connected, &dlg,
                     [&connected](const CPortStatus& status) { connected = status.Usable(); });
    dlg.m_worker.Connect(name);
    if (!RunUntil([&] { return connected; }, 5000)) {
        std::fprintf(stderr, "bench_watch: no unit answered\n");
        return 1;
    }
    dlg.SyncClock();
    if (!RunUntil([&] { return !dlg.Busy(); }, 20000) || !dlg.LinkOpen()) {
        std::fprintf(stderr, "bench_watch: the start-up failed\n");
        return 1;
    }
    const auto activity = [&dlg] { return dlg.StatusText(); };

    QElapsedTimer wall;
    wall.start();
    const double cpu = ProcessCpuMs();
    const double workerCpu = WorkerCpuMs();
    Idle(idleSeconds * 1000);
    const double idleCpu = ProcessCpuMs() - cpu;
    const double idleWorkerCpu = WorkerCpuMs() - workerCpu;
    const double wallMs = static_cast<double>(wall.elapsed());
    std::printf("idle, unit connected, %.1f s (a wait on the port; every %d ms while it is away):\n", wallMs / 1e3,
                CUnitWorker::kWatchMs);
    std::printf("  the watch (worker thread): %.2f ms CPU = %.4f %% of wall\n", idleWorkerCpu,
                100.0 * idleWorkerCpu / wallMs);
    std::printf("  whole process (with the ticking clock row): %.1f ms CPU = %.3f %% of wall\n", idleCpu,
                100.0 * idleCpu / wallMs);

    std::vector<double> lost, back;
    for (int i = 0; i < runs; ++i) {
        wall.restart();
        unit->Stop();
        if (!RunUntil([&] { return activity().contains(QStringLiteral("Jednotka odpojena;")); }, 5000)) {
            std::fprintf(stderr, "bench_watch: the pulled unit went unnoticed\n");
            return 1;
        }
        lost.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
        unit = StartUnit();
        QFile::remove(name);
        if (!unit || !QFile::link(QString::fromStdString(unit->DevicePath()), name))
            return 1;
        wall.restart();
        if (!RunUntil([&] { return activity().contains(QStringLiteral("Jednotka znovu připojena.")); }, 5000)) {
            std::fprintf(stderr, "bench_watch: the unit back went unnoticed\n");
            return 1;
        }
        back.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
    }
    Print("pulled -> \"Jednotka odpojena; …\"", lost);
    Print("back -> \"Jednotka znovu připojena.\"", back);
    return 0;
}
