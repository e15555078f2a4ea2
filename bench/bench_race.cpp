// bench_race [UNITS]: a race morning in the window, by keyboard: tiklo
// opens UNITS simulated units (default 5) on the paced cable as
// `tiklo --port` does, each gets its clock set and its rows read; then
// Alt+V ("Nastavit vše") writes the rows, sets every clock on one edge and
// reads each back, and Alt+Z ("Změřit vše") measures every clock. Prints the
// time of each step and from the start to the end, the spread of the units'
// true clocks right after "Nastavit vše" next to the one the window shows.
// Runs the morning twice on the same units and a history in a temporary
// directory: the first finds no history, the second measures every unit
// before setting it (on connecting and in "Nastavit vše"), as on a race
// morning after the units were set before.

#include "bench_util.h"
#include "computer_clock.h"
#include "main_window.h"
#include "port_map.h"
#include "sim_unit.h"
#include "units_model.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Runs the event loop until `done` holds or `limitMs` passed; false then.
template <typename Done>
bool WaitFor(Done done, int limitMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One morning: the window opened on `ports`, every unit connected, then
// "Nastavit vše" and "Změřit vše" by keyboard. False when a step failed.
bool Morning(const char* title, const std::vector<std::unique_ptr<CSimUnit>>& units, const QStringList& ports,
             const std::string& history)
{
    const int count = static_cast<int>(units.size());
    CPortMap map;
    CFixedComputerClock computer(ParseComputerClockStatus("synchronized:2000:1000").value());

    const auto started = std::chrono::steady_clock::now();
    const auto since = [&started] { return Ms(std::chrono::steady_clock::now() - started); };
    CStartTimerDlg dlg;
    dlg.SetPorts(map);
    dlg.SetComputerClock(computer);
    dlg.SetHistoryFile(history);
    dlg.SetStartPorts(ports);
    dlg.show();
    const auto allReady = [&dlg, count] {
        if (dlg.UnitsModel()->rowCount() != count || dlg.Busy())
            return false;
        for (CUnitSession* s : dlg.UnitsModel()->Sessions()) {
            if (s->CurrentState() != CUnitSession::State::Ready || !s->ReadOnce())
                return false;
        }
        return true;
    };
    if (!WaitFor(allReady)) {
        std::fprintf(stderr, "bench_race: the units did not all start up\n");
        return false;
    }
    const double connected = since();
    QStringList atConnect;
    for (int row = 0; row < count; ++row)
        atConnect << dlg.UnitsModel()->Text(row, CUnitsModel::kOffsetAtConnect);
    dlg.activateWindow();
    const auto press = [&dlg](Qt::Key key) {
        QTest::keyClick(&dlg, key, Qt::AltModifier);
        return WaitFor([&dlg] { return dlg.UnitsJobRunning(); }, 5000) &&
               WaitFor([&dlg] { return !dlg.UnitsJobRunning(); });
    };
    if (!press(Qt::Key_V)) {
        std::fprintf(stderr, "bench_race: Nastavit vše did not run\n");
        return false;
    }
    const double set = since();
    const QString setSummary = dlg.UnitsSummary();
    const auto [low, high] = std::minmax_element(units.begin(), units.end(), [](const auto& a, const auto& b) {
        return a->ClockOffset() < b->ClockOffset();
    });
    const double trueSpread = Ms((*high)->ClockOffset() - (*low)->ClockOffset());
    if (!press(Qt::Key_Z)) {
        std::fprintf(stderr, "bench_race: Změřit vše did not run\n");
        return false;
    }
    const double measured = since();
    std::printf("%s: %d units (paced cable)\n", title, count);
    std::printf("  connected, clocks set and rows read: %8.0f ms  offsets on connecting: %s\n", connected,
                qPrintable(atConnect.join(QStringLiteral(", "))));
    std::printf("  Nastavit vše (write, set, read back): %8.0f ms  %s\n", set - connected, qPrintable(setSummary));
    std::printf("  Změřit vše:                           %8.0f ms  %s\n", measured - set,
                qPrintable(dlg.UnitsSummary()));
    std::printf("  from the start to all measured:       %8.0f ms\n", measured);
    std::printf("  true spread of the clocks after Nastavit vše: %.2f ms\n", trueSpread);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<CSimUnit>> units;
    QStringList ports;
    for (int i = 0; i < count; ++i) {
        CSimUnit::Options options = CSimUnit::OnLink(CSimUnit::LinkKind::Paced);
        options.clockOffset = std::chrono::milliseconds(1000 * i - 2300 + 173 * i);
        units.push_back(std::make_unique<CSimUnit>(options));
        if (!units.back()->Start()) {
            std::fprintf(stderr, "bench_race: no pseudo-terminal\n");
            return 1;
        }
        ports << QString::fromStdString(units.back()->DevicePath());
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_race: no temporary directory\n");
        return 1;
    }
    const std::string history = QFile::encodeName(dir.filePath(QStringLiteral("history.sqlite"))).toStdString();
    if (!Morning("first morning (no history)", units, ports, history))
        return 1;
    // Each clock gone a little off since, as a unit's own drift takes it.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i]->ShiftClock(std::chrono::microseconds(300 * static_cast<int>(i) - 600));
    return Morning("a later morning (each unit set before)", units, ports, history) ? 0 : 1;
}
