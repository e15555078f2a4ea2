#pragma once

#include "serial_link.h"

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>

#include <array>
#include <functional>

class QDateEdit;
class QTimeEdit;
class QContextMenuEvent;
class QMenu;
class QShowEvent;
struct DeviceTimestamp;

// The main window: the unit's clock row on top, the seven start rows below,
// "About", "Načti", "Nastav" and "Konec" on the right. Owns the link to the
// unit for the whole run; ending the dialog ends the program.
class CStartTimerDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int ROW_CLOCK = 7;   // rows 0..6 are start slots 0..6
    static constexpr int kRowCount = 8;
    static constexpr int kStartTimerId = 100;
    static constexpr int kStartTimerPeriodMs = 50;
    static constexpr int kSysCommandAbout = 0x0010;

    explicit CStartTimerDlg(QWidget* parent = nullptr);
    ~CStartTimerDlg() override;

    // The control with a template id (pickers, buttons); null when unknown.
    QWidget* Control(int id) const;
    QDateEdit* DateCtrl(int row) const { return m_dateCtrl[static_cast<size_t>(row)]; }
    QTimeEdit* TimeCtrl(int row) const { return m_timeCtrl[static_cast<size_t>(row)]; }
    int Port() const { return m_nPort; }

    // Source of the computer's local time (tests replace it).
    void SetLocalClock(std::function<QDateTime()> now) { m_localNow = std::move(now); }

public slots:
    // A window-menu command; values 16 to 31 open the About box.
    void OnSysCommand(int nID);
    void OnAbout();
    // Timer messages; only timer 100 (the deferred start-up) is acted on.
    void OnTimer(int nIDEvent);
    void OnLoad();
    void OnSet();

protected:
    // Runs once, just before the window is first shown.
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Tells when the user has gone into the clock row (see OnClockTick).
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool SyncClock();
    bool ReadSchedule();

    // Fail path shared by every exchange: close the link and tell the user.
    void ReportCommFailure();
    DeviceTimestamp RowValue(int row) const;
    void ShowRowValue(int row, const DeviceTimestamp& ts);

    // The clock row keeps time once read, until the user edits it.
    void StartClockRow();
    void StopClockRow();
    void OnClockTick();
    void OnClockRowEdited();

    CSerialLink m_link;
    int m_nPort = 0;
    std::array<QTimeEdit*, kRowCount> m_timeCtrl{};
    std::array<QDateEdit*, kRowCount> m_dateCtrl{};
    QIcon m_hIcon;

private:
    void BuildFromTemplate();

    bool m_initialised = false;
    QMenu* m_sysMenu = nullptr;  // the window menu's entries; owned by the window
    QTimer m_startTimer;  // timer 100; object name "startTimer"
    QTimer m_clockTimer;
    QElapsedTimer m_clockSince;
    QDateTime m_clockBase;
    bool m_clockRunning = false;
    bool m_userInClockRow = false;  // the user moved the focus into the clock row
    bool m_settingRows = false;  // true while the program itself writes pickers
    std::function<QDateTime()> m_localNow;
};
