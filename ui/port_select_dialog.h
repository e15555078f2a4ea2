#pragma once

#include "busy_cursor.h"
#include "port_check.h"
#include "port_list.h"
#include "port_memory.h"
#include "port_system.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

class CUnitWorker;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QHideEvent;
class QShowEvent;

// What the port dialog settled on.
struct CPortChoice {
    // The device a unit answered on; empty until the dialog is accepted.
    std::string path;
    // The port number of the last attempt: typed as a number, or given to a
    // typed path once it opened; none before the first such attempt. It is
    // kept when the attempt fails, until the next one.
    std::optional<int> number;
};

// How the port dialog is set up (CPortSelectDlg::Options).
struct CPortSelectOptions {
    // The built-in simulated unit's device (tiklo --demo), empty when none:
    // preselected, and never remembered as the last port.
    std::string demoPath;
    // Where the port that answered is remembered.
    CPortMemory memory;
    // Directories whose changes tell that the machine's ports may have
    // changed (none: CPortSelectDlg::SystemDeviceDirs()); one that does not
    // exist yet is watched once it does.
    std::optional<QStringList> watchedDirs;
    // The list that offers the dialog's map's ports (not owned; it must
    // outlive the dialog), one whose first look may be under way
    // (CPortList::LookAhead); none: a list of the dialog's own.
    CPortList* list = nullptr;
};

// "Výběr COMu": lists the ports that are free and open, follows the machine's
// ports while it is shown, and has the worker connect to the chosen one.
//
// The list is brought up to date when the system tells that its devices have
// changed (a change in one of Options::watchedDirs: a node added to or taken
// from /dev, a name in /dev/serial/by-id; on Windows a change of the
// registry's list of COM ports, CPortChangeSignal), and again kRefreshMs
// later (the system sets a new device's permissions after its node appears);
// otherwise every kFallbackMs only. While a port is left out because another
// program holds it, which no notification tells, and where the system tells
// nothing, the list is brought up to date every kRefreshMs.
//
// The field has the focus; Enter on an empty field shows what to type.
// "Připojit" hands the port to the worker (CUnitWorker::Connect), which opens
// it, probes it for a unit and, when one answers, keeps it open for the
// start-up: the port is opened once, off the window's thread. While the
// worker connects, the dialog stays live (Esc and the close box cancel), and
// the field and the button wait. Accepted only when the unit answered; then
// Choice() tells which port it was and the port is remembered for the next
// run. A port that cannot be used is refused with the reason, and the dialog
// stays open for another try.
class CPortSelectDlg : public QDialog {
    Q_OBJECT

public:
    // How often the list is brought up to date while the dialog is shown and
    // only asking tells (see above).
    static constexpr int kRefreshMs = 1000;
    // How often otherwise, in case a change went untold.
    static constexpr int kFallbackMs = 10000;
    // From a change told to the list brought up to date: the system makes a
    // device's nodes and names in a burst.
    static constexpr int kSettleMs = 50;

    using Options = CPortSelectOptions;

    // What the system changes when a serial device comes or goes: /dev and
    // /dev/serial/by-id; nothing on Windows.
    static QStringList SystemDeviceDirs();

    // `map` numbers the ports; `worker` connects to the chosen one. Both must
    // outlive the dialog.
    CPortSelectDlg(CPortMap& map, CUnitWorker& worker, Options options = {}, QWidget* parent = nullptr);
    ~CPortSelectDlg() override;

    const CPortChoice& Choice() const { return m_choice; }
    // The worker is connecting to the chosen port.
    bool Connecting() const { return m_connecting; }

public slots:
    // "Připojit" and Enter.
    void OnOK();
    void accept() override;
    // Brings the list up to date with the machine's ports, and sets when it
    // is next.
    void OnRefreshTimer();

protected:
    // Fills the list and preselects a port; runs once, just before the dialog
    // is first shown.
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildFromTemplate();
    // A watched directory changed.
    void OnDevicesChanged();
    // Watches those of Options::watchedDirs that exist and are not watched yet.
    void WatchDirs();
    // Starts the refresh timer for the next look, when the dialog is shown.
    void ScheduleRefresh();
    // The worker's outcome of Connect.
    void OnConnected(const CPortStatus& status);
    // "Tento port nelze použít!" and why.
    void ShowRefusal(const CPortStatus& status);
    // While the worker connects the field and the button wait.
    void SetConnecting(bool connecting);
    // Shows `entries` in the list, keeping what the user typed or selected.
    void ShowList(const std::vector<CPortEntry>& entries);
    // Offers the remembered port, or the only one listed, while the user has
    // not yet touched the field.
    void Preselect(const std::vector<CPortEntry>& entries);
    // Widens the combo box and its list so that no entry is cut off.
    void FitListWidth();
    // The line that says what to type, shown after Enter on an empty field
    // until the user types.
    void ShowHint(bool shown);

    CPortMap& m_map;
    CUnitWorker& m_worker;
    Options m_options;
    QStringList m_watchedDirs;
    CPortList m_ownList;
    CPortList& m_portList;  // m_ownList unless Options::list is given
    QComboBox* m_comboPort = nullptr;
    QLabel* m_hint = nullptr;
    QTimer m_refreshTimer;
    QFileSystemWatcher* m_watcher = nullptr;  // null when nothing is watched
    // Where the system tells of new ports itself (Windows): its signal, and
    // what waits for it in the loop; null where it does not.
    std::unique_ptr<CPortChangeSignal> m_portChange;
    QObject* m_portChangeNotifier = nullptr;
    bool m_changeTold = false;                // a look is due kRefreshMs after a change
    bool m_initialised = false;
    bool m_painted = false;
    bool m_fieldTouched = false;
    bool m_connecting = false;
    std::optional<CBusyCursor> m_busy;  // while connecting
    // What was typed for the port being connected: a typed path takes a
    // number once it has opened; a number was typed as such.
    PortText m_typed;
    CPortChoice m_choice;
};
