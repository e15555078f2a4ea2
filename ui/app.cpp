#include "app.h"

#include "main_window.h"
#include "template_layout.h"

CStartTimerApp::CStartTimerApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tiklo"));
    setApplicationVersion(QStringLiteral(TIKLO_VERSION));
    setDesktopFileName(QStringLiteral(TIKLO_APP_ID));
    setWindowIcon(AppIcon());
}

int CStartTimerApp::InitInstance()
{
    // The window's result is not examined: however it ends, the program ends.
    CStartTimerDlg dlg;
    dlg.exec();
    return 0;
}
