#pragma once

#include "busy_cursor.h"
#include "clock_row.h"
#include "dialog_templates.h"
#include "port_map.h"
#include "row_model.h"
#include "status_line.h"
#include "unit_session.h"
#include "unit_worker.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class CPortList;
class QDateEdit;
class QTimeEdit;
class QDateTimeEdit;
class QContextMenuEvent;
class QKeyEvent;
class QLabel;
class QAction;
class QMenu;
class QShowEvent;
class QPushButton;
class QTableView;
class CUnitsModel;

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
//
// What the rows hold is kept in m_rows (see CRowModel), the clock row's
// ticking in m_clockRow, the status line in m_statusLine; the window wires
// them to the pickers and the worker. Its code is spread over
// main_window.cpp (structure, menu), main_window_transfer.cpp (the jobs),
// main_window_rows.cpp (the rows' values and marks), main_window_quit.cpp
// (ending) and main_window_schedule.cpp (schedule files).
class CStartTimerDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int ROW_CLOCK = CRowModel::kClockRow;  // rows 0..6 are start slots 0..6
    static constexpr int kRowCount = CRowModel::kCount;
    static constexpr int kStartTimerId = 100;
    // The port dialog opens at the event loop's next turn after the window is
    // shown: nothing is gained by waiting, and the user waits for it.
    static constexpr int kStartTimerPeriodMs = 0;
    static constexpr int kSysCommandAbout = 0x0010;

    // Parts of the status line, shown in this order.
    using StatusField = CStatusLine::Field;

    explicit CStartTimerDlg(QWidget* parent = nullptr);
    // `clock` is the computer's clock (local time, including time spent in
    // suspend) and paces the exchanges; it must outlive the window and be
    // safe to use from the worker's thread.
    explicit CStartTimerDlg(CWaitClock& clock, QWidget* parent = nullptr);
    ~CStartTimerDlg() override;

    // The control with a template id (pickers, buttons); null when unknown.
    QWidget* Control(ControlId id) const;
    QDateEdit* DateCtrl(int row) const { return m_dateCtrl[static_cast<size_t>(row)]; }
    QTimeEdit* TimeCtrl(int row) const { return m_timeCtrl[static_cast<size_t>(row)]; }
    // The device the unit answered on; empty until the port is chosen.
    QString Port() const { return QString::fromStdString(m_portPath); }

    // The ports the port dialog offers and numbers, and the built-in
    // simulated unit's device (empty: none). Call before the window is shown;
    // `map` is not owned and must outlive the window. Without a call the
    // window keeps a map of its own. `list`, when given, is the list of
    // `map`'s ports the port dialog offers (see CPortSelectDlg::Options);
    // not owned, it must outlive the window.
    void SetPorts(CPortMap& map, std::string demoPath = {}, CPortList* list = nullptr);
    bool LinkOpen() const { return m_worker.LinkOpen(); }
    // Where the computer's clock status comes from (the system's unless
    // set). Call before the window is shown; not owned, must outlive the
    // window and be safe to use from the worker's thread.
    void SetComputerClock(CComputerClock& clock)
    {
        m_computerClock = &clock;
        m_worker.SetComputerClock(clock);
    }
    // The line below the status line: what the last start-up, "Nastav" or
    // measurement found of the computer's clock, when it is not to be
    // trusted; empty when it is.
    QString StatusNote() const { return m_statusLine.NoteShown() ? m_statusLine.Note() : QString(); }
    // The unit's clock was within this of its aim after the last set on the
    // edge (start-up or "Nastav").
    std::chrono::nanoseconds ClockSetError() const { return m_clockSetError; }

    // The status line: the port's device path, what is going on, and what
    // others add (Extra). An empty field is left out. What is going on is an
    // outcome ("Načteno 21:45:42", "Jednotka odpojena."), and a screen reader
    // is told of it once, the focus staying where it is; a step under way
    // goes through ShowStep instead and is only shown.
    void SetStatusText(StatusField field, const QString& text)
    {
        if (field == StatusField::Activity) {
            m_lastOutcome = text;
            m_statusLine.Announce(field, text);
        } else {
            m_statusLine.Set(field, text);
        }
    }
    QString StatusText() const { return m_statusLine.Text(); }
    // The outcome last told to assistive technology.
    QString Announced() const { return m_statusLine.Announced(); }

    // Records every line sent to the unit and every reply, of the port
    // dialog's probe and of all jobs, on `trace`; null: nothing is recorded.
    // Call before the window is shown. Not owned; must outlive the window.
    void SetWireTrace(CWireTrace* trace);
    // Keeps the clock's sets and measurements in the history at `path`
    // (HistoryFilePath); a measurement then tells the drift since the
    // port's last set. Empty (the default): nothing is kept. Call before the
    // window is shown.
    void SetHistoryFile(const std::string& path)
    {
        m_historyPath = path;
        m_worker.SetHistoryFile(path);
    }

    // The ports to open at the start instead of asking (tiklo --port, as
    // typed in the port dialog): the first that a unit answers on is the
    // window's unit, the others are added beside it (AddUnit). A first port
    // that cannot be used brings up the port dialog as usual. Call before
    // the window is shown.
    void SetStartPorts(QStringList ports) { m_startPorts = std::move(ports); }
    // Adds a unit on `path` beside the window's own: it is connected, gets a
    // start-up of its own (its clock set, its rows read) and a row in the
    // units view, which is shown from then on.
    void AddUnit(const std::string& path);
    // The units view's table: a row per unit, the window's own first.
    CUnitsModel* UnitsModel() const { return m_unitsModel; }
    // The units view; null until a second unit is added.
    QTableView* UnitsView() const { return m_unitsView; }
    // "Nastavit vše" or "Změřit vše" is running.
    bool UnitsJobRunning() const { return m_unitsJob != UnitsJob::None; }
    // The outcome of the last "Nastavit vše" or "Změřit vše" below the table.
    QString UnitsSummary() const;

    // How the schedule-file entries ask for a file: `suggestion` is the path
    // to offer; an empty result means the user cancelled. Tests answer
    // instead of a person; an empty function restores the file dialog.
    enum class ScheduleFileAction { Save, Open };
    using ScheduleFileChooser = std::function<QString(ScheduleFileAction action, const QString& suggestion)>;
    void SetScheduleFileChooser(ScheduleFileChooser chooser) { m_chooseScheduleFile = std::move(chooser); }

    // The window ended after telling the user of a failed exchange.
    bool EndedOnFailure() const { return m_failed; }

    // A job is running on the worker (also the reading back after a set,
    // during which the window takes input again).
    bool Busy() const { return Locked() || m_releasedJobs > 0; }
    // A job holds the window: only "Konec" takes input.
    bool Locked() const { return m_job.has_value(); }
    // Edited by the user since the last read or write: a picker holds another
    // value than the one the program put there, or a schedule file filled
    // the row. Enter, focus and Tab, or a value changed back, are no edit.
    bool RowEdited(int row) const { return m_rows.Row(row).Edited(); }
    // Holds a value the unit reported that is no valid date or time, and the
    // user has not set that part yet; "Nastav" refuses to write it.
    bool RowInvalid(int row) const { return m_rows.Row(row).Invalid(); }
    // "Start 3", "Aktuální čas": a row as the user knows it.
    static QString RowName(int row);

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
    // "Přidat jednotku…" (in the window's menu once the window's unit has
    // been read): the port dialog for another unit, which is then added
    // (AddUnit) on the port the dialog opened.
    void OnAddUnit();
    // "Nastavit vše": every unit that is connected and idle gets the start
    // rows written and its clock set from the computer's, all on one
    // second's edge, and is read back; each row tells its outcome, the
    // status line how many went through and the spread of their clocks. A
    // unit that fails is marked in its row; the others and the window go on.
    void OnSetAll();
    // "Změřit vše": every such unit's clock measured at once.
    void OnMeasureAll();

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
    // The wheel turns only the picker that has the keyboard focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Start-up once the port is chosen and the worker holds it open: sets the
    // unit's clock and reads every row.
    void SyncClock();
    // "Načti" without asking.
    void ReadSchedule();

    // Ends the window on the program's own account (no question).
    void EndWindow(int r);
    // Fail path shared by every exchange: the link is closed; tell the user.
    void ReportCommFailure();
    // A failed "Nastav": says which rows reached the unit; the window stays.
    void ReportWriteFailure();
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
    void OnClockChecked(const ClockSetCheck& check);
    void OnComputerClockRead(const ComputerClockStatus& status);
    void OnClockDrifted(const ClockDrift& drift, qint64 measuredAtMs);
    void OnClockOtherUnit();
    void OnHistoryUnavailable(const HistoryCause& cause, const QString& path);
    void OnLinkHeldBack();
    void BeginJob(CUnitWorker::Job job);
    // A step under way in the status line, not announced.
    void ShowStep(const QString& text) { m_statusLine.Set(StatusField::Activity, text); }
    // The device went away while idle: the status line says so and the
    // buttons that talk to the unit are off; rows and edits stay.
    void OnLinkLost();
    // The device is back: the unit on it is read (Recheck) with every control
    // but "Konec" locked, and OnRecheckDone compares it with the rows.
    void OnLinkBack();
    // The same unit: all goes on as before. Another one: the status line says
    // so, the user is asked whether to keep their unsent edits, and the new
    // unit gets a start-up (its clock set, its rows shown); the lock holds
    // until that has ended.
    void OnRecheckDone();
    void EndJob();
    // What the window does once a job has ended (EndJob done): its outcome,
    // or the failure.
    void AfterJob(CUnitWorker::Job job, JobOutcome outcome);

    // A picker of `row` took a value, from the program or the user.
    // The user typed a date that does not exist into the row's date picker.
    void OnImpossibleDateTyped(int row, const QString& text);
    void OnPickerEdited(int row, bool date);
    // Puts the clock row's value of this second in its pickers.
    void OnClockTick(const DeviceTimestamp& value);
    void StopClockRow() { m_clockRow->Stop(); }
    void UpdateRowMarks(int row);
    void ClearEdits();
    // Makes the user's values of `edits` edits again, against what the rows
    // hold now.
    void RestoreEdits(const CRowModel::Edits& edits);
    // The user's names of the rows `which` picks ("Aktuální čas", "Start 3"),
    // in screen order; the clock row only `withClock`.
    QStringList RowNames(CRowModel::Predicate which, bool withClock = true) const;
    // True when there is nothing to lose or the user agrees to lose it.
    bool ConfirmDiscard(const char* question);
    // Asks `question` with the edited rows' names for its %1; nullopt when
    // nothing is edited, else true for "Ano".
    std::optional<bool> AskAboutEdits(const char* question);
    // The computer's local time of day for the status line, as the time
    // pickers show a time (the locale's format with seconds: "21:45:42",
    // "9:45:42 PM").
    QString TimeOfDayNow() const;

    CWaitClock& m_clock;
    CUnitWorker m_worker;
    std::string m_portPath;  // the device the port dialog opened and probed
    std::array<QTimeEdit*, kRowCount> m_timeCtrl{};
    std::array<QDateEdit*, kRowCount> m_dateCtrl{};
    QIcon m_hIcon;
    CRowModel m_rows;

private:
    enum class UnitsJob { None, SetAll, MeasureAll };
    void BuildUnitsModel();
    // The port dialog, then the start-up on the port chosen.
    void ChoosePortAndStartUp();
    // tiklo --port: the start ports opened without the dialog.
    void OpenStartPorts();
    // The units view beside the rows, made and shown once.
    void ShowUnitsView();
    // The sessions that can run a units job now.
    std::vector<CUnitSession*> ReadySessions() const;
    void BeginUnitsJob(UnitsJob job, int units);
    void OnUnitFinished();
    void EndUnitsJob();
    // The window's worker reports to the window's own job, unless a units
    // job is running: then only to the window's row.
    template <typename... Args>
    void FromWorker(void (CUnitWorker::*signal)(Args...), void (CStartTimerDlg::*slot)(Args...));
    void BuildFromTemplate();
    // The rows' labels, each widened for the bold text of an edited row.
    void FindRowLabels();
    // Accessible names of the pickers, the row labels' buddies, the marks of
    // invalid rows.
    void BuildRowAccess();
    // What UpdateRowMarks shows beyond the bold label and the tooltips: the
    // row's state in accessible descriptions, the invalid value's mark and
    // colours.
    void ShowRowState(int row);
    // The window's menu (the context menu) at `globalPos`; `byKey` (F10,
    // Shift+F10, the Menu key) starts it on its first item.
    void ShowWindowMenu(const QPoint& globalPos, bool byKey);
    void ShowWindowMenuByKey();
    // Tab, Shift+Tab, Left and Right in a picker; true when taken.
    bool PickerKey(QDateTimeEdit* picker, QKeyEvent* key);
    // Escape in a date picker's calendar pop-up gives back the date it
    // opened with; once shown, a screen reader is told of the picker's date.
    void WatchCalendar(QDateEdit* picker, QWidget* popup);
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
    CPortList* m_portList = nullptr;  // for the port dialog; null: its own
    QMenu* m_sysMenu = nullptr;  // the window menu's entries; owned by the window
    QAction* m_measureAction = nullptr;  // in m_sysMenu
    QTimer m_startTimer;  // timer 100; object name "startTimer"
    std::optional<CClockRow> m_clockRow;  // made with the pickers
    bool m_settingRows = false;  // true while the program itself writes pickers

    std::array<QLabel*, kRowCount> m_rowLabel{};
    std::array<QLabel*, kRowCount> m_rowMark{};  // beside a row with an invalid value
    CStatusLine m_statusLine;
    // What the start-up or a measurement found out about the unit's clock;
    // shown as the job's outcome once it has ended.
    QString m_clockNews;
    // What reading the unit's clock back after the last set found, when
    // worth telling (a set worse than kToldPrecision, or off its own bound):
    // told with the job's outcome.
    QString m_setCheckNote;
    // Jobs whose outcome was shown when their reading back after the set
    // began: the window took input again, and their end adds only what the
    // reading back found.
    int m_releasedJobs = 0;
    QString m_lastOutcome;  // the activity last told
    std::chrono::nanoseconds m_clockSetError{0};
    std::optional<CUnitWorker::Job> m_job;
    std::optional<CBusyCursor> m_busyCursor;
    // The locked control that had the focus when the job began: it keeps the
    // focus and stays enabled, but takes no input until the job has ended.
    QPointer<QWidget> m_focusBeforeJob;
    QObject* m_inputBlock = nullptr;  // owned by the window
    bool m_readOnce = false;
    bool m_ending = false;  // the window is ending: no question, no new job
    bool m_failed = false;  // an exchange failed and the user was told
    bool m_unitGone = false;  // the device went away while idle and is not back
    int m_linkEvents = 0;     // counts LinkLost and LinkBack
    UnitValues m_found;       // what the running Recheck has read
    CRowModel::Edits m_keptEdits;  // restored once another unit's start-up is through
    bool m_quitAfterWrite = false;  // end the window once the running write is through
    int m_rowsWritten = 0;  // rows the running (or last) write got acknowledged, in wire order
    ScheduleFileChooser m_chooseScheduleFile;
    // The units: the window's own (following m_worker) and those added.
    CUnitSession* m_primary = nullptr;  // owned by the window
    CUnitsModel* m_unitsModel = nullptr;  // owned by the window
    QWidget* m_unitsPanel = nullptr;  // the units view, beside the rows; owned by the window
    QTableView* m_unitsView = nullptr;
    QPushButton* m_setAllButton = nullptr;
    QPushButton* m_measureAllButton = nullptr;
    QLabel* m_unitsSummary = nullptr;
    QAction* m_addUnitAction = nullptr;  // put into m_sysMenu while it is shown
    QStringList m_startPorts;
    CComputerClock* m_computerClock = nullptr;  // null: the system's
    std::string m_historyPath;
    UnitsJob m_unitsJob = UnitsJob::None;
    std::vector<CUnitSession*> m_unitsRunning;  // the sessions of the units job
    int m_unitsLeft = 0;  // of those, not finished yet
    bool m_linkBackPending = false;  // the window's unit came back during a units job
    QString m_lastScheduleFile;  // offered again by the next file choice
};
