#pragma once

#include <QApplication>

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
    int InitInstance(CWireTrace* trace = nullptr);
};
