#pragma once

#include "busy_cursor.h"
#include "port_map.h"
#include "unit_worker.h"

#include <QDate>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class QDateEdit;
class QTimeEdit;
class QContextMenuEvent;
class QKeyEvent;
class QLabel;
class QAction;
class QMenu;
class QShowEvent;

// The main window: the unit's clock row on top, the seven start rows below,
// "About", "Načti", "Nastav" and "Konec" on the right, a status line at the
// bottom. Ending the dialog ends the program.
//
// The exchanges with the unit run on m_worker, which owns the link for the
// whole run; the window hands it whole jobs (start-up, read, write, measure)
// and takes their progress back on its own thread. While a job runs the window stays
// live (repaints, the clock row ticks) but only "Konec", Esc and the close box
// take input; ending then lets the exchange in flight finish, closes the link
// and ends the program.
class CStartTimerDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int ROW_CLOCK = 7;   // rows 0..6 are start slots 0..6
    static constexpr int kRowCount = 8;
    static constexpr int kStartTimerId = 100;
    static constexpr int kStartTimerPeriodMs = 50;
    static constexpr int kSysCommandAbout = 0x0010;
    static constexpr int kLoadButtonId = 1017;  // "Načti"
    static constexpr int kSetButtonId = 1018;   // "Nastav"

    // Parts of the status line, shown in this order.
    enum class StatusField { Port, Activity, Extra };

    explicit CStartTimerDlg(QWidget* parent = nullptr);
    // `clock` is the computer's clock (local time, including time spent in
    // suspend) and paces the exchanges; it must outlive the window and be
    // safe to use from the worker's thread.
    explicit CStartTimerDlg(CWaitClock& clock, QWidget* parent = nullptr);
    ~CStartTimerDlg() override;

    // The control with a template id (pickers, buttons); null when unknown.
    QWidget* Control(int id) const;
    QDateEdit* DateCtrl(int row) const { return m_dateCtrl[static_cast<size_t>(row)]; }
    QTimeEdit* TimeCtrl(int row) const { return m_timeCtrl[static_cast<size_t>(row)]; }
    // The device the unit answered on; empty until the port is chosen.
    QString Port() const { return QString::fromStdString(m_portPath); }

    // The ports the port dialog offers and numbers, and the built-in
    // simulated unit's device (empty: none). Call before the window is shown;
    // `map` is not owned and must outlive the window. Without a call the
    // window keeps a map of its own.
    void SetPorts(CPortMap& map, std::string demoPath = {});
    bool LinkOpen() const { return m_worker.LinkOpen(); }
    // The unit's clock was within this of its aim after the last set on the
    // edge (start-up or "Nastav").
    std::chrono::nanoseconds ClockSetError() const { return m_clockSetError; }

    // The status line: the port's device path, what is going on, and what
    // others add (Extra). An empty field is left out.
    void SetStatusText(StatusField field, const QString& text);
    QString StatusText() const;

    // Records every line sent to the unit and every reply, of the port
    // dialog's probe and of all jobs, on `trace`; null: nothing is recorded.
    // Call before the window is shown. Not owned; must outlive the window.
    void SetWireTrace(CWireTrace* trace);

    // How the schedule-file entries ask for a file: `suggestion` is the path
    // to offer; an empty result means the user cancelled. Tests answer
    // instead of a person; an empty function restores the file dialog.
    enum class ScheduleFileAction { Save, Open };
    using ScheduleFileChooser = std::function<QString(ScheduleFileAction action, const QString& suggestion)>;
    void SetScheduleFileChooser(ScheduleFileChooser chooser) { m_chooseScheduleFile = std::move(chooser); }

    // The window ended after telling the user of a failed exchange.
    bool EndedOnFailure() const { return m_failed; }

    // A job is running on the worker.
    bool Busy() const { return m_job.has_value(); }
    // Edited by the user since the last read or write: a picker holds another
    // value than the one the program put there, or a schedule file filled
    // the row. Enter, focus and Tab, or a value changed back, are no edit.
    bool RowEdited(int row) const
    {
        return m_dateEdited[static_cast<size_t>(row)] || m_timeEdited[static_cast<size_t>(row)];
    }
    // Holds a value the unit reported that is no valid date or time, and the
    // user has not set that part yet; "Nastav" refuses to write it.
    bool RowInvalid(int row) const;

public slots:
    // A window-menu command; values 16 to 31 open the About box.
    void OnSysCommand(int nID);
    void OnAbout();
    // "Změřit odchylku hodin jednotky": measures the unit's clock against the
    // computer's on the worker and shows the result in the status line.
    void OnMeasure();
    // Timer messages; only timer 100 (the deferred start-up) is acted on.
    void OnTimer(int nIDEvent);
    void OnLoad();
    void OnSet();
    // SIGTERM and the like: end at once, with no question, link closed.
    void OnTerminationSignal(int signo);
    // "Uložit rozvrh…": the seven start rows, the clock row and the port's
    // path to a schedule file. Refused while a start row holds no valid value.
    void OnSaveScheduleFile();
    // "Načíst rozvrh…": a schedule file's seven start times into the start
    // rows as unsent edits; the clock row is left alone and nothing is sent.
    void OnOpenScheduleFile();

    // Konec, Esc and the close box ask before discarding unsent edits, and
    // during a write whether to leave the unit half-written ("Ne": the write
    // finishes, then the window ends); a read is stopped after its exchange
    // in flight. Not asked when the program itself ends the window.
    void done(int r) override;

protected:
    // Runs once, just before the window is first shown.
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Enter inside a picker ends that field's edit, not the program.
    void keyPressEvent(QKeyEvent* event) override;
    // Tells when the user has gone into the clock row (see OnClockTick); the
    // wheel turns only the picker that has the keyboard focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Start-up once the port is chosen: opens the link on m_portPath, sets the
    // unit's clock and reads every row.
    void SyncClock();
    // "Načti" without asking.
    void ReadSchedule();

    // Ends the window on the program's own account (no question).
    void EndWindow(int r);
    // Fail path shared by every exchange: the link is closed; tell the user.
    void ReportCommFailure();
    DeviceTimestamp RowValue(int row) const;
    void ShowRowValue(int row, const DeviceTimestamp& ts, const QString& text);

    // Progress of the worker's jobs.
    void OnStepStarting(CUnitWorker::Job job, JobStep step, int row);
    void OnRowRead(int row, const DeviceTimestamp& value, const QString& text);
    void OnRowWritten(int row, const DeviceTimestamp& value);
    void OnJobFinished(CUnitWorker::Job job, JobOutcome outcome, int failedRow);
    void OnClockOffset(qint64 seconds);
    void OnClockSynced(bool known, qint64 offsetBeforeSeconds);
    void OnClockMeasured(const ClockOffsetMeasurement& result);
    void OnClockSet(int missedEdges, qint64 lateNs, qint64 errorNs);
    void BeginJob(CUnitWorker::Job job);
    // The device went away while idle, or is back: the status line says so
    // and the buttons that talk to the unit follow; rows and edits stay.
    void OnLinkLost();
    void OnLinkBack();
    void EndJob();

    void OnPickerEdited(int row, bool date);
    void UpdateRowMarks(int row);
    void ClearEdits();
    // The user's names of the rows `which` picks ("Aktuální čas", "Start 3"),
    // in screen order; the clock row only `withClock`.
    QStringList RowNames(const std::function<bool(int)>& which, bool withClock = true) const;
    // True when there is nothing to lose or the user agrees to lose it.
    bool ConfirmDiscard(const char* question);

    // The clock row keeps time once read or written, until the user edits it
    // (and again once the edit is changed back): it shows the computer's
    // clock plus m_clockOffset, stepping on the computer's second edges.
    void StartClockRow();
    void StopClockRow();
    void OnClockTick();
    void OnClockRowEdited();
    // The computer's local time of day, "HH:mm:ss", for the status line.
    QString TimeOfDayNow() const;

    CWaitClock& m_clock;
    CUnitWorker m_worker;
    std::string m_portPath;  // the device the port dialog opened and probed
    std::array<QTimeEdit*, kRowCount> m_timeCtrl{};
    std::array<QDateEdit*, kRowCount> m_dateCtrl{};
    QIcon m_hIcon;

private:
    void BuildFromTemplate();
    void BuildStatusLine();
    // Accessible names of the pickers, the row labels' buddies, the marks of
    // invalid rows.
    void BuildRowAccess();
    // What UpdateRowMarks shows beyond the bold label and the tooltips: the
    // row's state in accessible descriptions, the invalid value's mark and
    // colours.
    void ShowRowState(int row);
    // The window's menu (the context menu) at `globalPos`.
    void ShowWindowMenu(const QPoint& globalPos);
    void ShowStatus();
    QList<QWidget*> JobLockedControls() const;
    // Adds the schedule-file entries to the context menu (made if missing).
    void AddScheduleMenuEntries();
    // Saving and loading need the rows read once and no job running.
    bool ScheduleFilesAllowed() const;
    QString ChooseScheduleFile(ScheduleFileAction action);

    bool m_initialised = false;
    CPortMap m_ownPorts;
    CPortMap* m_ports = &m_ownPorts;
    std::string m_demoPath;
    QString m_openFailure;  // why the start-up could not open the port
    QMenu* m_sysMenu = nullptr;  // the window menu's entries; owned by the window
    QAction* m_measureAction = nullptr;  // in m_sysMenu
    QTimer m_startTimer;  // timer 100; object name "startTimer"
    QTimer m_clockTimer;
    // The unit's clock minus the computer's, whole seconds, from the last
    // read or write of the clock row.
    std::chrono::seconds m_clockOffset{0};
    bool m_clockRunning = false;
    bool m_clockHeldByEdit = false;  // stopped by the user's edit of the clock row
    bool m_userInClockRow = false;  // the user moved the focus into the clock row
    bool m_settingRows = false;  // true while the program itself writes pickers

    std::array<QLabel*, kRowCount> m_rowLabel{};
    std::array<QLabel*, kRowCount> m_rowMark{};  // beside a row with an invalid value
    // What the program last put in each picker (read, written, ticked): the
    // user's edits are measured against it. Null where the unit holds no
    // valid value or a schedule file filled the row.
    std::array<QDate, kRowCount> m_putDate{};
    std::array<QTime, kRowCount> m_putTime{};
    std::array<bool, kRowCount> m_dateEdited{};
    std::array<bool, kRowCount> m_timeEdited{};
    std::array<bool, kRowCount> m_badDate{};
    std::array<bool, kRowCount> m_badTime{};
    std::array<QString, kRowCount> m_replyText{};
    QLabel* m_status = nullptr;
    std::array<QString, 3> m_statusFields;
    // What the start-up or a measurement found out about the unit's clock;
    // shown as the job's outcome once it has ended.
    QString m_clockNews;
    // The last set on the edge missed edges (a loaded machine): its error
    // bound is told with the job's outcome.
    bool m_clockSetDegraded = false;
    std::chrono::nanoseconds m_clockSetError{0};
    std::optional<CUnitWorker::Job> m_job;
    std::optional<CBusyCursor> m_busyCursor;
    QPointer<QWidget> m_focusBeforeJob;
    bool m_readOnce = false;
    bool m_ending = false;  // the window is ending: no question, no new job
    bool m_failed = false;  // an exchange failed and the user was told
    bool m_unitGone = false;  // the device went away while idle and is not back
    bool m_quitAfterWrite = false;  // end the window once the running write is through
    CWireTrace* m_wireTrace = nullptr;
    ScheduleFileChooser m_chooseScheduleFile;
    QString m_lastScheduleFile;  // offered again by the next file choice
};
