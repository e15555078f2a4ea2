#pragma once

#include "serial_link.h"

#include <QDialog>

class QComboBox;
class QShowEvent;

// "Výběr COMu": lists the ports 1..16 that can be opened and probes the chosen
// one for a unit. Accepted only when the unit answered; the port number is
// written through m_pnPort. Esc and the close box cancel.
class CPortSelectDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxPort = 16;

    explicit CPortSelectDlg(QWidget* parent = nullptr);
    ~CPortSelectDlg() override;

    // Port number from the typed text: the first three characters are dropped,
    // the rest converted like atoi (white space, one sign, digits; none -> 0).
    static int ParsePortText(const QString& text);

    int* m_pnPort = nullptr;  // set by the creator before the dialog runs
    QComboBox* m_comboPort = nullptr;
    CSerialLink m_link;

public slots:
    // "Připojit" and Enter.
    void OnOK();
    void accept() override;

protected:
    // Fills the list; runs once, just before the dialog is first shown.
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;

private:
    void BuildFromTemplate();
    // Widens the combo box and its list so that no entry is cut off.
    void FitListWidth();

    bool m_initialised = false;
};
