#pragma once

#include <QApplication>
#include <QStringList>

#include <string>

class CPortMap;
class CWireTrace;

// The application object: runs the main window modally; the program ends
// when that window closes.
class CStartTimerApp : public QApplication {
    Q_OBJECT

public:
    CStartTimerApp(int& argc, char** argv);

    // Start-up hook: runs CStartTimerDlg to its end, recording the wire on
    // `trace` when given (not owned). Returns the exit code: 0, or 128 + the
    // number of the SIGTERM, SIGINT or SIGHUP that ended it.
    // `ports` numbers the ports of the port dialog (not owned); `demoPath`
    // is the built-in simulated unit's device, empty when none. `startPorts`
    // are opened without the port dialog (CStartTimerDlg::SetStartPorts).
    int InitInstance(CPortMap& ports, const std::string& demoPath = {}, CWireTrace* trace = nullptr,
                     const QStringList& startPorts = {});
};
