#include "app.h"

#include "main_window.h"
#include "signal_watch.h"
#include "template_layout.h"

CStartTimerApp::CStartTimerApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tiklo"));
    setApplicationVersion(QStringLiteral(TIKLO_VERSION));
    setDesktopFileName(QStringLiteral(TIKLO_APP_ID));
    setWindowIcon(AppIcon());
}

int CStartTimerApp::InitInstance(CPortMap& ports, const std::string& demoPath, CWireTrace* trace)
{
    // However the window ends, the program ends. A termination signal ends it
    // too, with the link closed, and the exit status tells the signal as a
    // shell would (128 + its number); a reported failure gives 1.
    CSignalWatch watch;
    CStartTimerDlg dlg;
    dlg.SetWireTrace(trace);
    dlg.SetPorts(ports, demoPath);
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
