#pragma once

#include "port_list.h"
#include "port_memory.h"
#include "serial_link.h"
#include "wire_trace.h"

#include <QDialog>
#include <QTimer>

class QComboBox;
class QLabel;
class QHideEvent;
class QShowEvent;

// "Výběr COMu": lists the ports 1..16 that are free and open, follows the
// machine's ports while it is shown (every kRefreshMs), and probes the chosen
// one for a unit.
// The field has the focus; Enter on an empty field shows what to type.
// Accepted only when the unit answered; the device path that answered is in
// m_openedPath (and its number in `map` is written through m_pnPort when
// set), and the port is remembered for the next run. Esc and the close box
// cancel.
class CPortSelectDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxPort = kMaxListedPort;
    // How often the list is brought up to date while the dialog is shown.
    static constexpr int kRefreshMs = 1000;

    // `map` numbers the ports; it must outlive the dialog.
    explicit CPortSelectDlg(CPortMap& map, QWidget* parent = nullptr);
    ~CPortSelectDlg() override;

    int* m_pnPort = nullptr;  // optional: where the port's number is written
    // The built-in simulated unit's device (tiklo --demo), empty when none:
    // preselected, and never remembered as the last port.
    std::string m_demoPath;
    std::string m_openedPath;  // the device that answered, once accepted
    // Where the probe's exchange is recorded, written out after it; null: not
    // recorded. Not owned; set by the creator before the dialog runs.
    CWireTrace* m_pTrace = nullptr;
    QComboBox* m_comboPort = nullptr;
    CSerialLink m_link;
    CPortMemory m_portMemory;  // where the port that answered is remembered

public slots:
    // "Připojit" and Enter.
    void OnOK();
    void accept() override;
    // Brings the list up to date with the machine's ports.
    void OnRefreshTimer();

protected:
    // Fills the list and preselects a port; runs once, just before the dialog
    // is first shown.
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildFromTemplate();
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
    CPortList m_portList;
    QTimer m_refreshTimer;
    bool m_initialised = false;
    bool m_fieldTouched = false;
    QLabel* m_hint = nullptr;
};
