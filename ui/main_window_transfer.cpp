// The main window's talk with the unit: the deferred start-up (port choice,
// clock set, first read), "Načti", "Nastav", the clock offset measurement,
// the clock row that keeps time between them, the marks of edited and invalid
// rows, and the window's end.

#include "main_window.h"

#include "clock_sync.h"
#include "device_protocol.h"
#include "message_box.h"
#include "port_map.h"
#include "port_select_dialog.h"

#include <QApplication>
#include <QDateEdit>
#include <QFocusEvent>
#include <QLabel>
#include <QTimeEdit>

#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const char* const kCommErrorText = QT_TRANSLATE_NOOP("CStartTimerDlg", "Chyba při komunikaci, program bude ukončen!");
const char* const kValuesSetText = QT_TRANSLATE_NOOP("CStartTimerDlg", "Byly nastaveny nové hodnoty");
const char* const kInvalidRowsText =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Tyto řádky nemají platnou hodnotu, protože jednotka poslala neplatné datum nebo čas: %1.\n"
    "Nastavte je a stiskněte „Nastav“ znovu. Do jednotky nebylo nic zapsáno.");
const char* const kInvalidPickerTip = QT_TRANSLATE_NOOP("CStartTimerDlg", "Jednotka poslala neplatnou hodnotu „%1“. Nastavte ji.");
const char* const kLoadQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Změny v řádcích %1 nebyly zapsány do jednotky.\nNačíst hodnoty z jednotky a změny zahodit?");
const char* const kQuitQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Změny v řádcích %1 nebyly zapsány do jednotky.\nUkončit program a změny zahodit?");
const char* const kWriteRunningQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Zápis do jednotky ještě probíhá. Ukončit a nechat jednotku zapsanou jen zčásti?");

static_assert(CStartTimerDlg::ROW_CLOCK == kClockRow && CStartTimerDlg::kRowCount == kScheduleRows,
              "the window's rows are the jobs' rows");

// Rows in the order the window shows them: the clock row on top.
constexpr std::array<int, CStartTimerDlg::kRowCount> kScreenOrder{CStartTimerDlg::ROW_CLOCK, 0, 1, 2, 3, 4, 5, 6};

DeviceTimestamp ToTimestamp(const QDate& date, const QTime& time)
{
    return {date.day(), date.month(), date.year(), time.hour(), time.minute(), time.second()};
}

using namespace std::chrono;

QString OffsetBeforeText(bool known, qint64 seconds)
{
    if (!known)
        return CStartTimerDlg::tr("Hodiny jednotky nastaveny.");
    return CStartTimerDlg::tr("Hodiny jednotky se lišily o %1 s; nastaveny.")
        .arg(QString::asprintf("%+lld", static_cast<long long>(seconds)));
}

QString MeasurementText(const ClockOffsetMeasurement& m)
{
    if (m.status != ClockOffsetMeasurement::Status::Measured)
        return CStartTimerDlg::tr("Odchylku hodin jednotky se nepodařilo změřit.");
    const long long offsetMs = std::llround(static_cast<double>(m.offset.count()) / 1000.0);
    // An uncertainty is never shown smaller than it is.
    const long long uncertaintyMs = ceil<milliseconds>(m.uncertainty).count();
    return CStartTimerDlg::tr("Hodiny jednotky: %1 ms (±%2 ms)")
        .arg(QString::asprintf("%+lld", offsetMs))
        .arg(uncertaintyMs);
}

// Appended to a job's outcome when its set on the edge was late.
QString ClockSetErrorText(nanoseconds error)
{
    return CStartTimerDlg::tr(" (hodiny jednotky s přesností ±%1 ms)").arg(ceil<milliseconds>(error).count());
}

// "Start 3", "Aktuální čas": a row as the user knows it.
QString RowName(int row)
{
    if (row == CStartTimerDlg::ROW_CLOCK)
        return CStartTimerDlg::tr("Aktuální čas");
    return CStartTimerDlg::tr("Start %1").arg(row + 1);
}

QString StepText(JobStep step, int row)
{
    switch (step) {
    case JobStep::SetClockAtStartup:
        return CStartTimerDlg::tr("Nastavuji čas jednotky…");
    case JobStep::ReadRow:
        return row == CStartTimerDlg::ROW_CLOCK ? CStartTimerDlg::tr("Čtu aktuální čas…")
                                                : CStartTimerDlg::tr("Čtu %1…").arg(RowName(row));
    case JobStep::WriteRow:
        return row == CStartTimerDlg::ROW_CLOCK ? CStartTimerDlg::tr("Zapisuji aktuální čas…")
                                                : CStartTimerDlg::tr("Zapisuji %1…").arg(RowName(row));
    case JobStep::MeasureClock:
        return CStartTimerDlg::tr("Měřím odchylku hodin jednotky…");
    }
    return {};
}

}  // namespace

void CStartTimerDlg::OnTimer(int nIDEvent)
{
    if (nIDEvent != kStartTimerId)
        return;
    m_startTimer.stop();  // the start-up runs once

    {
        CPortSelectDlg dlg(*m_ports);
        dlg.m_demoPath = m_demoPath;
        dlg.m_pTrace = m_wireTrace;
        if (dlg.exec() != QDialog::Accepted) {
            EndWindow(QDialog::Rejected);
            return;
        }
        m_portPath = dlg.m_openedPath;
    }
    if (m_ending)
        return;
    SyncClock();
    // The link stays open for "Načti" and "Nastav".
}

void CStartTimerDlg::SyncClock()
{
    const QString path = QString::fromStdString(m_portPath);
    SetStatusText(StatusField::Port, path);
    BeginJob(CUnitWorker::Job::StartUp);
    m_worker.StartUp(path);
}

void CStartTimerDlg::ReadSchedule()
{
    BeginJob(CUnitWorker::Job::Read);
    m_worker.Read();
}

void CStartTimerDlg::OnLoad()
{
    if (Busy() || m_ending || m_unitGone || !ConfirmDiscard(kLoadQuestion))
        return;
    ReadSchedule();
}

void CStartTimerDlg::OnSet()
{
    if (Busy() || m_ending || m_unitGone)
        return;
    const QStringList invalid = RowNames([this](int row) { return RowInvalid(row); });
    if (!invalid.isEmpty()) {
        ShowMessage(this, tr(kInvalidRowsText).arg(invalid.join(QStringLiteral(", "))),
                    MsgIcon::Warning);
        return;
    }

    std::array<DeviceTimestamp, kSlotCount> starts;
    for (int row = 0; row < kSlotCount; ++row)
        starts[static_cast<size_t>(row)] = RowValue(row);
    // Taken now, used on the worker's thread at the edge the clock row is
    // written on: a row that keeps time gives its value at that edge, so an
    // unedited row leaves the unit's clock where it was; an edited row gives
    // what the user set.
    ClockValueAtEdge clockRow = m_clockRunning ? TickingClockRow(m_clockOffset) : FixedClockRow(RowValue(ROW_CLOCK));
    BeginJob(CUnitWorker::Job::Write);
    m_worker.Write(starts, std::move(clockRow));
}

void CStartTimerDlg::OnMeasure()
{
    if (Busy() || m_ending || m_unitGone || !m_readOnce)
        return;
    BeginJob(CUnitWorker::Job::Measure);
    m_worker.Measure();
}

void CStartTimerDlg::OnStepStarting(CUnitWorker::Job, JobStep step, int row)
{
    if (m_ending)
        return;
    SetStatusText(StatusField::Activity, StepText(step, row));
    if (step == JobStep::ReadRow) {
        DateCtrl(row)->setVisible(true);
        TimeCtrl(row)->setVisible(true);
    }
}

void CStartTimerDlg::OnRowRead(int row, const DeviceTimestamp& value, const QString& text)
{
    if (!m_ending)
        ShowRowValue(row, value, text);
}

void CStartTimerDlg::OnRowWritten(int row, const DeviceTimestamp&)
{
    if (m_ending || row != ROW_CLOCK)
        return;
    // The unit's clock runs on from what was sent (OnClockOffset came first).
    StartClockRow();
}

void CStartTimerDlg::OnClockOffset(qint64 offsetSeconds)
{
    m_clockOffset = seconds(offsetSeconds);
}

void CStartTimerDlg::OnClockSynced(bool known, qint64 offsetBeforeSeconds)
{
    m_clockNews = OffsetBeforeText(known, offsetBeforeSeconds);
}

void CStartTimerDlg::OnClockMeasured(const ClockOffsetMeasurement& result)
{
    m_clockNews = MeasurementText(result);
}

void CStartTimerDlg::OnClockSet(int missedEdges, qint64, qint64 errorNs)
{
    m_clockSetDegraded = missedEdges > 0;
    m_clockSetError = nanoseconds(errorNs);
}

void CStartTimerDlg::OnJobFinished(CUnitWorker::Job job, JobOutcome outcome, int)
{
    EndJob();
    const bool quitAfterWrite = std::exchange(m_quitAfterWrite, false);
    if (m_ending || outcome == JobOutcome::Stopped)
        return;
    if (outcome == JobOutcome::Failed) {
        ReportCommFailure();
        EndWindow(QDialog::Accepted);
        return;
    }
    if (quitAfterWrite) {
        // The user asked to end once the write was through.
        EndWindow(QDialog::Accepted);
        return;
    }
    const QString at = TimeOfDayNow();
    // The start-up's and a measurement's outcome is what they found out
    // about the unit's clock.
    const QString clockNews = std::exchange(m_clockNews, QString());
    if (job == CUnitWorker::Job::Measure) {
        // Nothing was read or written: the rows and their marks stay.
        SetStatusText(StatusField::Activity, clockNews);
        return;
    }
    ClearEdits();
    // A set that had to let edges pass on a busy computer says how close it got.
    const QString setError = std::exchange(m_clockSetDegraded, false) ? ClockSetErrorText(m_clockSetError) : QString();
    if (job == CUnitWorker::Job::Write) {
        SetStatusText(StatusField::Activity, tr("Zapsáno %1").arg(at) + setError);
        ShowMessage(this, tr(kValuesSetText), MsgIcon::Information);
        return;
    }
    SetStatusText(StatusField::Activity, job == CUnitWorker::Job::StartUp && !clockNews.isEmpty()
                                             ? clockNews + setError
                                             : tr("Načteno %1").arg(at));
    repaint();
    if (!m_readOnce) {
        // Not on a button: one Enter after start-up must not write anything.
        m_readOnce = true;
        DateCtrl(0)->setFocus(Qt::OtherFocusReason);
    }
}

void CStartTimerDlg::BeginJob(CUnitWorker::Job job)
{
    m_job = job;
    m_busyCursor.emplace();
    // Focus in a control about to be disabled would move on to "Konec",
    // where an Enter would end the program: park it on the window.
    const QList<QWidget*> locked = JobLockedControls();
    QWidget* focus = focusWidget();
    m_focusBeforeJob = nullptr;
    for (QWidget* control : locked) {
        if (focus && (focus == control || control->isAncestorOf(focus)))
            m_focusBeforeJob = control;
    }
    if (m_focusBeforeJob)
        setFocus(Qt::OtherFocusReason);
    for (QWidget* control : locked)
        control->setEnabled(false);
}

void CStartTimerDlg::EndJob()
{
    if (!m_job)
        return;
    m_job.reset();
    m_busyCursor.reset();
    for (QWidget* control : JobLockedControls())
        control->setEnabled(true);
    if (m_focusBeforeJob && m_focusBeforeJob->isVisible())
        m_focusBeforeJob->setFocus(Qt::OtherFocusReason);
    m_focusBeforeJob = nullptr;
}

void CStartTimerDlg::done(int r)
{
    if (!m_ending) {
        if (m_job == CUnitWorker::Job::Write) {
            // Cut short, a write leaves the unit half-written: ask, and on
            // "Ne" let it finish and end then.
            if (m_quitAfterWrite)
                return;  // asked already; the write is finishing
            const bool quitNow = AskYesNo(this, tr(kWriteRunningQuestion));
            if (m_ending)
                return;  // the write failed meanwhile and ended the window
            if (!quitNow && Busy()) {
                m_quitAfterWrite = true;
                return;
            }
        } else if (!Busy() && !ConfirmDiscard(kQuitQuestion)) {
            // During a read nothing is unsent yet: the user stops it.
            return;
        }
        m_ending = true;
    }
    StopClockRow();
    EndJob();
    QDialog::done(r);
    m_worker.Shutdown();
}

void CStartTimerDlg::EndWindow(int r)
{
    m_ending = true;
    done(r);
}

void CStartTimerDlg::OnTerminationSignal(int)
{
    if (m_ending)
        return;
    m_ending = true;
    // Whatever is open over the window (a menu, a message, the port dialog)
    // goes first; each nested loop then returns to code that sees m_ending.
    for (int guard = 0; guard < 16; ++guard) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
    }
    done(QDialog::Rejected);
}

void CStartTimerDlg::ReportCommFailure()
{
    m_failed = true;
    StopClockRow();
    // A port that would not open says why.
    QString text = tr(kCommErrorText);
    if (!m_openFailure.isEmpty())
        text += u'\n' + m_openFailure;
    ShowMessage(this, text, MsgIcon::Error);
}

void CStartTimerDlg::OnLinkLost()
{
    if (m_ending)
        return;
    m_unitGone = true;
    SetStatusText(StatusField::Activity, tr("Jednotka odpojena."));
    for (int id : {kLoadButtonId, kSetButtonId})
        Control(id)->setEnabled(false);
}

void CStartTimerDlg::OnLinkBack()
{
    if (m_ending)
        return;
    m_unitGone = false;
    SetStatusText(StatusField::Activity, tr("Jednotka znovu připojena."));
    for (int id : {kLoadButtonId, kSetButtonId})
        Control(id)->setEnabled(!Busy());
}

void CStartTimerDlg::SetPorts(CPortMap& map, std::string demoPath)
{
    m_ports = &map;
    m_demoPath = std::move(demoPath);
}

DeviceTimestamp CStartTimerDlg::RowValue(int row) const
{
    return ToTimestamp(DateCtrl(row)->date(), TimeCtrl(row)->time());
}

void CStartTimerDlg::ShowRowValue(int row, const DeviceTimestamp& ts, const QString& text)
{
    // A value that is no valid date or time leaves its picker as it was, and
    // the row is marked until the user sets that part.
    const bool dateValid = IsValidDate(ts.year, ts.month, ts.day);
    const bool timeValid = IsValidTime(ts.hour, ts.minute, ts.second);
    m_settingRows = true;
    if (dateValid)
        DateCtrl(row)->setDate(QDate(ts.year, ts.month, ts.day));
    if (timeValid)
        TimeCtrl(row)->setTime(QTime(ts.hour, ts.minute, ts.second));
    m_settingRows = false;
    const auto i = static_cast<size_t>(row);
    m_badDate[i] = !dateValid;
    m_badTime[i] = !timeValid;
    m_replyText[i] = text;
    UpdateRowMarks(row);
    if (row != ROW_CLOCK)
        return;
    if (RowInvalid(ROW_CLOCK))
        StopClockRow();  // no time to keep
    else
        StartClockRow();
}

bool CStartTimerDlg::RowInvalid(int row) const
{
    return m_badDate[static_cast<size_t>(row)] || m_badTime[static_cast<size_t>(row)];
}

void CStartTimerDlg::OnPickerEdited(int row, bool date)
{
    if (m_settingRows)
        return;
    // A picker also reports a value it already held (Enter makes it take its
    // text again): only a value other than the one the program put there is
    // an edit, and a value changed back is none. A picker whose value the
    // unit reported as invalid holds none the program put there: any value
    // the user takes there, with Enter too, is an edit.
    const auto i = static_cast<size_t>(row);
    const bool changed = date ? DateCtrl(row)->date() != m_putDate[i] : TimeCtrl(row)->time() != m_putTime[i];
    (date ? m_dateEdited : m_timeEdited)[i] = changed;
    if (changed)
        (date ? m_badDate : m_badTime)[i] = false;
    UpdateRowMarks(row);
    if (row == ROW_CLOCK)
        OnClockRowEdited();
}

void CStartTimerDlg::UpdateRowMarks(int row)
{
    // Only what changes is touched: a new style sheet re-polishes the widget.
    const auto i = static_cast<size_t>(row);
    QLabel* label = m_rowLabel[i];
    const bool edited = RowEdited(row);
    if (label && label->font().bold() != edited) {
        QFont font = label->font();
        font.setBold(edited);
        label->setFont(font);
        label->setToolTip(edited ? tr("Změněno, dosud nezapsáno do jednotky") : QString());
    }
    const std::array<std::pair<QDateTimeEdit*, bool>, 2> pickers{
        {{DateCtrl(row), m_badDate[i]}, {TimeCtrl(row), m_badTime[i]}}};
    for (const auto& [picker, bad] : pickers) {
        const QString tip = bad ? tr(kInvalidPickerTip).arg(m_replyText[i]) : QString();
        if (picker->toolTip() != tip)
            picker->setToolTip(tip);
    }
    ShowRowState(row);
}

void CStartTimerDlg::ClearEdits()
{
    // The rows now show what the unit holds.
    for (int row = 0; row < kRowCount; ++row) {
        const auto i = static_cast<size_t>(row);
        m_putDate[i] = m_badDate[i] ? QDate() : DateCtrl(row)->date();
        m_putTime[i] = m_badTime[i] ? QTime() : TimeCtrl(row)->time();
        if (RowEdited(row)) {
            m_dateEdited[i] = false;
            m_timeEdited[i] = false;
            UpdateRowMarks(row);
        }
    }
}

QStringList CStartTimerDlg::RowNames(const std::function<bool(int)>& which, bool withClock) const
{
    QStringList names;
    for (int row : kScreenOrder) {
        if ((withClock || row != ROW_CLOCK) && which(row))
            names << RowName(row);
    }
    return names;
}

bool CStartTimerDlg::ConfirmDiscard(const char* question)
{
    const QStringList rows = RowNames([this](int row) { return RowEdited(row); });
    if (rows.isEmpty())
        return true;
    return AskYesNo(this, tr(question).arg(rows.join(QStringLiteral(", "))));
}

void CStartTimerDlg::StartClockRow()
{
    QDateEdit* date = DateCtrl(ROW_CLOCK);
    QTimeEdit* time = TimeCtrl(ROW_CLOCK);
    connect(&m_clockTimer, &QTimer::timeout, this, &CStartTimerDlg::OnClockTick, Qt::UniqueConnection);
    date->installEventFilter(this);  // installing again keeps one filter
    time->installEventFilter(this);
    m_clockTimer.setSingleShot(true);
    m_clockTimer.setTimerType(Qt::PreciseTimer);
    m_clockRunning = true;
    m_clockHeldByEdit = false;
    OnClockTick();
}

void CStartTimerDlg::StopClockRow()
{
    m_clockRunning = false;
    m_clockHeldByEdit = false;
    m_clockTimer.stop();
}

void CStartTimerDlg::OnClockTick()
{
    if (!m_clockRunning)
        return;
    // The computer's real-time clock counts a suspend too: after the computer
    // sleeps, the row is right at the first tick.
    const CWaitClock::LocalTime now = m_clock.LocalAt(m_clock.Now());
    const local_seconds second = floor<seconds>(now);
    // While the user is in one of the row's fields, leave what they see alone;
    // the row catches up once they leave it without a change.
    if (!m_userInClockRow) {
        const DeviceTimestamp value = ToDeviceTimestamp(second + m_clockOffset);
        const auto i = static_cast<size_t>(ROW_CLOCK);
        m_putDate[i] = QDate(value.year, value.month, value.day);
        m_putTime[i] = QTime(value.hour, value.minute, value.second);
        m_settingRows = true;
        DateCtrl(ROW_CLOCK)->setDate(m_putDate[i]);
        TimeCtrl(ROW_CLOCK)->setTime(m_putTime[i]);
        m_settingRows = false;
    }
    // Next step just after the computer's next second edge.
    const milliseconds toEdge = ceil<milliseconds>(second + 1s - now) + 1ms;
    m_clockTimer.start(static_cast<int>(std::clamp<milliseconds::rep>(toEdge.count(), 1, 1001)));
}

bool CStartTimerDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        // Scrolling past a field must not change it: only the picker the
        // user is in takes the wheel.
        auto* picker = qobject_cast<QDateTimeEdit*>(watched);
        if (picker && !picker->hasFocus()) {
            event->ignore();
            return true;
        }
    }
    if (watched == DateCtrl(ROW_CLOCK) || watched == TimeCtrl(ROW_CLOCK)) {
        if (event->type() == QEvent::FocusIn) {
            // Only the user's own moves count: focus handed back when a window
            // is activated again does not stop the row.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            m_userInClockRow = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                               reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        } else if (event->type() == QEvent::FocusOut) {
            m_userInClockRow = false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CStartTimerDlg::OnClockRowEdited()
{
    // The row holds what the user set until they change it back.
    if (RowEdited(ROW_CLOCK)) {
        if (m_clockRunning) {
            StopClockRow();
            m_clockHeldByEdit = true;
        }
    } else if (m_clockHeldByEdit) {
        StartClockRow();
    }
}

QString CStartTimerDlg::TimeOfDayNow() const
{
    const DeviceTimestamp now = ToDeviceTimestamp(floor<seconds>(m_clock.LocalAt(m_clock.Now())));
    return QTime(now.hour, now.minute, now.second).toString(QStringLiteral("HH:mm:ss"));
}
