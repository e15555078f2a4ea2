#pragma once

// The main window as the benchmarks drive it: connected to a unit and
// started up as the port dialog and the timer handler do, its jobs waited for
// on its own event loop.

#include "main_window.h"

#include <QEventLoop>

#include <string>

// The window with its start-up step reachable, as the timer handler runs it
// once the port is chosen.
class CBenchDlg : public CStartTimerDlg {
public:
    using CStartTimerDlg::m_portPath;
    using CStartTimerDlg::SyncClock;

    // Opens the link and probes the unit, as the port dialog has the worker
    // do before the start-up; true when a unit answered.
    bool Connect(const std::string& path)
    {
        bool answered = false;
        bool done = false;
        QEventLoop loop;
        const auto connection = QObject::connect(&m_worker, &CUnitWorker::Connected, &loop,
                                                 [&](const CPortStatus& status) {
                                                     answered = status.Usable();
                                                     done = true;
                                                     loop.quit();
                                                 });
        m_worker.Connect(QString::fromStdString(path));
        if (!done)
            loop.exec();
        QObject::disconnect(connection);
        m_portPath = path;
        return answered;
    }
};

// Runs the window's event loop until its current job has ended.
inline void WaitForJob(CStartTimerDlg& dlg)
{
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    while (dlg.Busy() && dlg.result() == 0)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}
