#include "app.h"

#include "computer_clock.h"
#include "history_path.h"
#include "main_window.h"
#include "port_list.h"
#include "quiet_cursor.h"
#include "signal_watch.h"
#include "start_phases.h"
#include "template_layout.h"

#include <optional>

CStartTimerApp::CStartTimerApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tiklo"));
    setApplicationVersion(QStringLiteral(TIKLO_VERSION));
    setDesktopFileName(QStringLiteral(TIKLO_APP_ID));
    setWindowIcon(AppIcon());
}

int CStartTimerApp::InitInstance(CPortMap& ports, const std::string& demoPath, CWireTrace* trace,
                                 const QStringList& startPorts)
{
    // However the window ends, the program ends. A termination signal ends it
    // too, with the link closed, and the exit status tells the signal as a
    // shell would (128 + its number); a reported failure gives 1.
    CSignalWatch watch;
    // A window left open rests: the text cursor stands still after a while.
    const CQuietCursor cursor;
    // The computer's clock status may be given instead of the system's
    // (TIKLO_COMPUTER_CLOCK, as for tiklo-cli); a text that is none is ignored.
    std::optional<CFixedComputerClock> givenClock;
    if (const QByteArray given = qgetenv("TIKLO_COMPUTER_CLOCK"); !given.isEmpty()) {
        if (const std::optional<ComputerClockStatus> status = ParseComputerClockStatus(given.toStdString()))
            givenClock.emplace(*status);
    }
    // The port dialog's first look at the ports (who holds them, which
    // open) is the slowest part of its first showing: it is made while the
    // window is built.
    CPortList portList(ports);
    portList.LookAhead();
    CStartTimerDlg dlg;
    StartPhase("window building");
    if (givenClock)
        dlg.SetComputerClock(*givenClock);
    dlg.SetWireTrace(trace);
    dlg.SetHistoryFile(HistoryFilePath());
    dlg.SetPorts(ports, demoPath, &portList);
    dlg.SetStartPorts(startPorts);
    StartPhase("settings");
    int caught = 0;
    connect(&watch, &CSignalWatch::Caught, &dlg, [&dlg, &caught](int signo) {
        caught = signo;
        dlg.OnTerminationSignal(signo);
    });
    dlg.exec();
    if (caught)
        return 128 + caught;
    return dlg.EndedOnFailure() ? 1 : 0;
}
