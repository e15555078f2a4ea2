// The main window's talk with the unit: the deferred start-up (port choice,
// clock set, first read), "Načti", "Nastav", the clock offset measurement,
// the life cycle of the worker's jobs and their progress, and the device
// going away and coming back.

#include "main_window.h"

#include "cause_text.h"
#include "clock_sync.h"
#include "cause_text.h"
#include "clock_text.h"
#include "device_protocol.h"
#include "history_text.h"
#include "locale_text.h"
#include "message_box.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "start_phases.h"

#include <QDateEdit>
#include <QTimeEdit>

#include <cmath>
#include <utility>

namespace {

const char* const kCommErrorText = QT_TRANSLATE_NOOP("CStartTimerDlg", "Chyba při komunikaci, program bude ukončen!");
const char* const kWriteFailedText =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Chyba při komunikaci: %1\n%2\nŘádky, které nebyly zapsány, zůstávají změněné; "
                      "„Nastav“ je zapíše znovu.");
const char* const kNoReplyText = QT_TRANSLATE_NOOP("CStartTimerDlg", "jednotka neodpověděla nebo odpověděla chybně.");
const char* const kDoubtfulStartsQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Tyto časy startu vypadají jako omyl:\n%1\nPřesto je zapsat do jednotky?");
const char* const kValuesSetText = QT_TRANSLATE_NOOP("CStartTimerDlg", "Byly nastaveny nové hodnoty");
const char* const kInvalidRowsText =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Tyto řádky nemají platnou hodnotu, protože jednotka poslala neplatné datum nebo čas: %1.\n"
    "Nastavte je a stiskněte „Nastav“ znovu. Do jednotky nebylo nic zapsáno.");
const char* const kImpossibleRowsText =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Tato data neexistují: %1.\n"
    "Opravte je a stiskněte „Nastav“ znovu. Do jednotky nebylo nic zapsáno.");
const char* const kLoadQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Změny v řádcích %1 nebyly zapsány do jednotky.\nNačíst hodnoty z jednotky a změny zahodit?");
const char* const kOtherUnitText = QT_TRANSLATE_NOOP("CStartTimerDlg", "Připojena jiná jednotka.");
const char* const kOtherUnitQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Připojena jiná jednotka.\nZměny v řádcích %1 nebyly zapsány do jednotky.\n"
    "Ponechat je a zapsat je později do této jednotky?");

static_assert(CStartTimerDlg::ROW_CLOCK == kClockRow && CStartTimerDlg::kRowCount == kScheduleRows,
              "the window's rows are the jobs' rows");

using namespace std::chrono;

QString OffsetBeforeText(bool known, qint64 seconds)
{
    if (!known)
        return CStartTimerDlg::tr("Hodiny jednotky nastaveny.");
    return CStartTimerDlg::tr("Hodiny jednotky se lišily o %1 s; nastaveny.")
        .arg(SignedText(static_cast<double>(seconds), 0));
}

// A measurement's result; `beforeSet`: the start-up's, before its set.
QString MeasurementText(const ClockOffsetMeasurement& m, bool beforeSet = false)
{
    if (m.status == ClockOffsetMeasurement::Status::Stepped)
        return CStartTimerDlg::tr("Odchylku hodin jednotky se nepodařilo změřit: hodiny jednotky během měření "
                                  "poskočily; změřte znovu.");
    if (m.status != ClockOffsetMeasurement::Status::Measured)
        return CStartTimerDlg::tr("Odchylku hodin jednotky se nepodařilo změřit; nastavte její hodiny tlačítkem Nastav.");
    // An uncertainty is never shown smaller than it is.
    const long long uncertaintyMs = ceil<milliseconds>(m.uncertainty).count();
    return (beforeSet ? CStartTimerDlg::tr("Hodiny jednotky před nastavením: %1 ms (±%2 ms)")
                      : CStartTimerDlg::tr("Hodiny jednotky: %1 ms (±%2 ms)"))
        .arg(SignedText(static_cast<double>(m.offset.count()) / 1000.0, 0))
        .arg(uncertaintyMs);
}

// A set is told how close it got when it is worse than this.
constexpr milliseconds kToldPrecision{3};

// Appended to a job's outcome: what reading the unit's clock back after its
// set found, when worth telling; empty otherwise.
QString SetCheckText(const ClockSetCheck& check)
{
    if (check.after.status != ClockOffsetMeasurement::Status::Measured)
        return CStartTimerDlg::tr(" (hodiny jednotky po nastavení nehlásí platný, běžící čas; nastavte je znovu)");
    if (!check.agrees) {
        return CStartTimerDlg::tr(" (hodiny jednotky jsou po nastavení o %1 ms mimo; nastavte je znovu)")
            .arg(SignedText(static_cast<double>(check.deviation.count()) / 1000.0, 0));
    }
    const microseconds worst = abs(check.deviation) + check.after.uncertainty;
    if (worst <= kToldPrecision)
        return {};
    return CStartTimerDlg::tr(" (hodiny jednotky s přesností ±%1 ms)").arg(ceil<milliseconds>(worst).count());
}

QString StepText(JobStep step, int row)
{
    switch (step) {
    case JobStep::SetClockAtStartup:
        return CStartTimerDlg::tr("Nastavuji čas jednotky…");
    case JobStep::ReadRow:
        return row == CStartTimerDlg::ROW_CLOCK ? CStartTimerDlg::tr("Čtu aktuální čas…")
                                                : CStartTimerDlg::tr("Čtu %1…").arg(CStartTimerDlg::RowName(row));
    case JobStep::WriteRow:
        return row == CStartTimerDlg::ROW_CLOCK ? CStartTimerDlg::tr("Zapisuji aktuální čas…")
                                                : CStartTimerDlg::tr("Zapisuji %1…").arg(CStartTimerDlg::RowName(row));
    case JobStep::MeasureClock:
        return CStartTimerDlg::tr("Měřím odchylku hodin jednotky…");
    case JobStep::CheckClock:
        return CStartTimerDlg::tr("Kontroluji hodiny jednotky…");
    }
    return {};
}

}  // namespace

void CStartTimerDlg::OnTimer(int nIDEvent)
{
    if (nIDEvent != kStartTimerId)
        return;
    m_startTimer.stop();  // the start-up runs once
    if (!m_startPorts.isEmpty())
        OpenStartPorts();
    else
        ChoosePortAndStartUp();
}

void CStartTimerDlg::ChoosePortAndStartUp()
{
    {
        // The dialog has the worker open the port and probe it; the link it
        // leaves open is the one the start-up and every later job use.
        CPortSelectDlg dlg(*m_ports, m_worker, {m_demoPath, {}, {}, m_portList});
        StartPhase("port dialog building");
        if (dlg.exec() != QDialog::Accepted || dlg.Choice().path.empty()) {
            EndWindow(QDialog::Rejected);
            return;
        }
        m_portPath = dlg.Choice().path;
    }
    m_primary->SetPath(m_portPath);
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
    m_worker.StartUp();
}

void CStartTimerDlg::ReadSchedule()
{
    BeginJob(CUnitWorker::Job::Read);
    m_worker.Read();
}

void CStartTimerDlg::OnLoad()
{
    if (Locked() || m_ending || m_unitGone || !ConfirmDiscard(kLoadQuestion))
        return;
    ReadSchedule();
}

void CStartTimerDlg::OnSet()
{
    if (Locked() || m_ending || m_unitGone)
        return;
    QStringList typed;
    for (int row : m_rows.Rows(&WindowRow::Invalid)) {
        if (const QString& text = m_rows.Row(row).typedDate; !text.isEmpty())
            typed << tr("%1 („%2“)").arg(RowName(row), text);
    }
    if (!typed.isEmpty()) {
        ShowMessage(this, tr(kImpossibleRowsText).arg(typed.join(QStringLiteral(", "))), MsgIcon::Warning);
        return;
    }
    const QStringList invalid = RowNames(&WindowRow::Invalid);
    if (!invalid.isEmpty()) {
        ShowMessage(this, tr(kInvalidRowsText).arg(invalid.join(QStringLiteral(", "))),
                    MsgIcon::Warning);
        return;
    }

    std::array<DeviceTimestamp, kSlotCount> starts;
    for (int row = 0; row < kSlotCount; ++row)
        starts[static_cast<size_t>(row)] = RowValue(row);
    // Starts that look like a slip are asked about once; only the user's own
    // edits are judged, not what the unit already holds.
    QStringList doubts;
    const auto now = floor<seconds>(m_clock.LocalAt(m_clock.Now()));
    for (const CStartDoubt& doubt : DoubtfulStarts(starts, now)) {
        const bool edited = RowEdited(doubt.slot) ||
                            (doubt.kind >= CStartDoubt::Kind::Duplicate && RowEdited(doubt.other));
        if (edited)
            doubts << StartDoubtText(doubt, starts[static_cast<size_t>(doubt.slot)]);
    }
    if (!doubts.isEmpty() && !AskYesNo(this, tr(kDoubtfulStartsQuestion).arg(doubts.join(u'\n'))))
        return;
    if (Locked() || m_ending || m_unitGone)
        return;  // changed while the question was open
    m_rowsWritten = 0;
    // Taken now, used on the worker's thread at the edge the clock row is
    // written on: a row that keeps time gives its value at that edge, so an
    // unedited row leaves the unit's clock where it was; an edited row gives
    // what the user set.
    ClockValueAtEdge clockRow =
        m_clockRow->Running() ? TickingClockRow(m_clockRow->Offset()) : FixedClockRow(RowValue(ROW_CLOCK));
    BeginJob(CUnitWorker::Job::Write);
    m_worker.Write(starts, std::move(clockRow));
}

void CStartTimerDlg::OnMeasure()
{
    if (Locked() || m_ending || m_unitGone || !m_readOnce)
        return;
    BeginJob(CUnitWorker::Job::Measure);
    m_worker.Measure();
}

void CStartTimerDlg::OnStepStarting(CUnitWorker::Job, JobStep step, int row)
{
    if (m_ending)
        return;
    if (step == JobStep::CheckClock && (m_job == CUnitWorker::Job::StartUp || m_job == CUnitWorker::Job::Write)) {
        // The rows are in: the window is the user's again while the unit's
        // clock is read back, and a job asked for now ends that reading.
        const CUnitWorker::Job job = *m_job;
        ++m_releasedJobs;
        EndJob();
        AfterJob(job, JobOutcome::Done);
        return;
    }
    ShowStep(StepText(step, row));
    if (step == JobStep::ReadRow) {
        DateCtrl(row)->setVisible(true);
        TimeCtrl(row)->setVisible(true);
    }
}

void CStartTimerDlg::OnRowRead(int row, const DeviceTimestamp& value, const QString& text)
{
    if (m_ending)
        return;
    if (m_job == CUnitWorker::Job::Recheck) {
        // Compared first; the rows still show the unit that was there.
        if (row != ROW_CLOCK)
            m_found.starts[static_cast<size_t>(row)] = value;
        return;
    }
    ShowRowValue(row, value, text);
}

void CStartTimerDlg::OnRowWritten(int row, const DeviceTimestamp& value)
{
    m_rows.Written(row, value);
    if (m_job == CUnitWorker::Job::Write)
        ++m_rowsWritten;
    if (m_ending || row != ROW_CLOCK)
        return;
    // The unit's clock runs on from what was sent (OnClockOffset came first).
    m_clockRow->Start();
}

void CStartTimerDlg::OnClockOffset(qint64 offsetSeconds)
{
    if (m_job == CUnitWorker::Job::Recheck) {
        m_found.clockOffset = seconds(offsetSeconds);
        return;
    }
    m_rows.SetClockOffset(seconds(offsetSeconds));
    m_clockRow->SetOffset(seconds(offsetSeconds));
}

void CStartTimerDlg::OnClockSynced(bool known, qint64 offsetBeforeSeconds)
{
    // Measured to the millisecond before the set, that is the news.
    m_clockNews = m_clockNews.isEmpty() ? OffsetBeforeText(known, offsetBeforeSeconds)
                                        : tr("%1; nastaveny.").arg(m_clockNews);
}

void CStartTimerDlg::OnClockMeasured(const ClockOffsetMeasurement& result)
{
    const bool startUp = m_job == CUnitWorker::Job::StartUp || m_job == CUnitWorker::Job::StartUpOther;
    if (startUp && result.status != ClockOffsetMeasurement::Status::Measured)
        return;  // the whole-second offset is told instead
    m_clockNews = MeasurementText(result, startUp);
}

void CStartTimerDlg::OnClockDrifted(const ClockDrift& drift, qint64 measuredAtMs)
{
    const sys_time<milliseconds> at{milliseconds(measuredAtMs)};
    m_clockNews = tr("%1, %2").arg(m_clockNews, DriftText(drift, at, CUnitWorker::kDriftTolerance));
}

void CStartTimerDlg::OnClockOtherUnit()
{
    m_clockNews = tr("%1, %2").arg(m_clockNews, OtherUnitText());
}

void CStartTimerDlg::OnLinkHeldBack()
{
    // Told once; the clock is set as exactly, only more slowly.
    SetStatusText(StatusField::Extra, HeldBackText());
}

void CStartTimerDlg::OnHistoryUnavailable(const HistoryCause& cause, const QString& path)
{
    // Told once per run; sets and measurements go on without it.
    SetStatusText(StatusField::Extra, HistoryCauseText(cause, path));
}

void CStartTimerDlg::OnClockSet(int, qint64, qint64 errorNs)
{
    m_clockSetError = nanoseconds(errorNs);
}

void CStartTimerDlg::OnClockChecked(const ClockSetCheck& check)
{
    m_setCheckNote = SetCheckText(check);
}

void CStartTimerDlg::OnComputerClockRead(const ComputerClockStatus& status)
{
    // Shown from now on, and announced with the job's outcome.
    m_statusLine.SetNote(ComputerClockNote(status), ComputerClockDoubtful(status) ? CStatusLine::NoteKind::Warning
                                                                                 : CStatusLine::NoteKind::Information);
}

void CStartTimerDlg::OnJobFinished(CUnitWorker::Job job, JobOutcome outcome, int)
{
    if (job == CUnitWorker::Job::Recheck && outcome == JobOutcome::Done && !m_ending) {
        OnRecheckDone();  // holds the lock while it goes on
        return;
    }
    if (m_releasedJobs > 0 && (job == CUnitWorker::Job::StartUp || job == CUnitWorker::Job::Write)) {
        // Its outcome was told when the reading back began; what that found
        // is added, unless another job has begun meanwhile.
        --m_releasedJobs;
        const QString found = std::exchange(m_setCheckNote, QString());
        if (outcome == JobOutcome::Failed)
            AfterJob(job, outcome);
        else if (outcome == JobOutcome::Done && !found.isEmpty() && !m_job && !m_ending)
            SetStatusText(StatusField::Activity, m_lastOutcome + found);
        return;
    }
    EndJob();
    AfterJob(job, outcome);
}

void CStartTimerDlg::AfterJob(CUnitWorker::Job job, JobOutcome outcome)
{
    const bool afterReplug = job == CUnitWorker::Job::Recheck || job == CUnitWorker::Job::StartUpOther;
    const bool quitAfterWrite = std::exchange(m_quitAfterWrite, false);
    if (m_ending || outcome == JobOutcome::Stopped)
        return;
    if (outcome == JobOutcome::Failed && afterReplug) {
        // Just back, the device went again or holds no usable unit: the
        // worker looks for it again, as after it was pulled.
        OnLinkLost();
        return;
    }
    if (outcome == JobOutcome::Failed && job == CUnitWorker::Job::Write) {
        ReportWriteFailure();
        if (quitAfterWrite)
            EndWindow(QDialog::Accepted);
        return;
    }
    if (outcome == JobOutcome::Failed && m_unitGone) {
        // The adapter was pulled during the job: looked for again, as when
        // it is pulled while idle.
        m_clockNews.clear();
        for (ControlId id : {ControlId::Load, ControlId::Set})
            Control(id)->setEnabled(false);
        return;
    }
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
    QString clockNews = std::exchange(m_clockNews, QString());
    if (job == CUnitWorker::Job::Measure) {
        // Nothing was read or written: the rows and their marks stay.
        SetStatusText(StatusField::Activity, clockNews);
        return;
    }
    ClearEdits();
    // A set says how close it got when that is worse than a few milliseconds.
    const QString setError = std::exchange(m_setCheckNote, QString());
    if (job == CUnitWorker::Job::Write) {
        SetStatusText(StatusField::Activity, tr("Zapsáno %1").arg(at) + setError);
        ShowMessage(this, tr(kValuesSetText), MsgIcon::Information);
        return;
    }
    if (job == CUnitWorker::Job::StartUpOther) {
        RestoreEdits(std::exchange(m_keptEdits, {}));
        clockNews = tr(kOtherUnitText) + u' ' + clockNews;
    }
    SetStatusText(StatusField::Activity, job != CUnitWorker::Job::Read && !clockNews.isEmpty()  // a start-up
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
    // Disabling the focused control would move the focus on (to "Konec", where
    // an Enter would end the program) and a screen reader would announce
    // both moves: that control stays enabled and focused, and takes no input
    // until the job has ended.
    const QList<QWidget*> locked = JobLockedControls();
    QWidget* focus = focusWidget();
    m_focusBeforeJob = nullptr;
    for (QWidget* control : locked) {
        if (focus && (focus == control || control->isAncestorOf(focus)))
            m_focusBeforeJob = control;
    }
    for (QWidget* control : locked) {
        if (control != m_focusBeforeJob)
            control->setEnabled(false);
    }
    if (!m_focusBeforeJob)
        return;
    if (auto* picker = qobject_cast<QDateTimeEdit*>(m_focusBeforeJob.data()))
        picker->setReadOnly(true);
    m_focusBeforeJob->installEventFilter(m_inputBlock);
}

void CStartTimerDlg::EndJob()
{
    if (!m_job)
        return;
    m_job.reset();
    m_busyCursor.reset();
    if (m_focusBeforeJob) {
        m_focusBeforeJob->removeEventFilter(m_inputBlock);
        if (auto* picker = qobject_cast<QDateTimeEdit*>(m_focusBeforeJob.data()))
            picker->setReadOnly(false);
    }
    for (QWidget* control : JobLockedControls())
        control->setEnabled(true);
    m_focusBeforeJob = nullptr;
}

void CStartTimerDlg::ReportCommFailure()
{
    m_failed = true;
    StopClockRow();
    ShowMessage(this, tr(kCommErrorText), MsgIcon::Error);
}

void CStartTimerDlg::ReportWriteFailure()
{
    // The rows the unit acknowledged show what it holds now; the others keep
    // the user's values, still marked as unsent, for the next "Nastav".
    const std::vector<int> order{0, 1, 2, 3, 4, 5, 6, ROW_CLOCK};
    for (int i = 0; i < std::min(m_rowsWritten, static_cast<int>(order.size())); ++i) {
        if (m_rows.Settle(order[static_cast<size_t>(i)]))
            UpdateRowMarks(order[static_cast<size_t>(i)]);
    }
    m_setCheckNote.clear();
    m_clockNews.clear();
    if (m_unitGone) {
        // The link is looked for again; Načti and Nastav wait for it.
        for (ControlId id : {ControlId::Load, ControlId::Set})
            Control(id)->setEnabled(false);
    }
    const QString why = m_unitGone ? DisconnectedText() : tr(kNoReplyText);
    SetStatusText(StatusField::Activity, m_unitGone ? tr("Jednotka odpojena.") : tr("Zápis se nezdařil."));
    ShowMessage(this, tr(kWriteFailedText).arg(why, WrittenRowsText(m_rowsWritten, true)), MsgIcon::Error);
}

void CStartTimerDlg::OnLinkLost()
{
    if (m_ending)
        return;
    ++m_linkEvents;
    m_unitGone = true;
    if (m_job == CUnitWorker::Job::Recheck)
        EndJob();  // gone while the user was asked about another unit
    SetStatusText(StatusField::Activity, tr("Jednotka odpojena; zapojte ji znovu do stejného portu."));
    for (ControlId id : {ControlId::Load, ControlId::Set})
        Control(id)->setEnabled(false);
}

void CStartTimerDlg::OnLinkBack()
{
    if (m_ending)
        return;
    // Whatever answers under the name may be another unit: nothing is sent
    // to it before it has been read and compared with the rows.
    ++m_linkEvents;
    m_unitGone = false;
    m_found = {};
    BeginJob(CUnitWorker::Job::Recheck);
    m_worker.Recheck();
}

void CStartTimerDlg::OnRecheckDone()
{
    if (SameUnit(m_rows.Unit(), m_found)) {
        EndJob();
        SetStatusText(StatusField::Activity, tr("Jednotka znovu připojena."));
        return;
    }
    SetStatusText(StatusField::Activity, tr(kOtherUnitText));
    // Asked with the controls still locked, without the busy cursor.
    m_busyCursor.reset();
    const int linkEvents = m_linkEvents;
    const bool keep = AskAboutEdits(kOtherUnitQuestion).value_or(false);
    if (m_ending || linkEvents != m_linkEvents)
        return;  // ended, or the device went (and came back) meanwhile
    m_keptEdits = keep ? m_rows.UserEdits() : CRowModel::Edits{};
    m_job = CUnitWorker::Job::StartUpOther;
    m_busyCursor.emplace();
    m_worker.StartUpOther();
}

void CStartTimerDlg::SetPorts(CPortMap& map, std::string demoPath, CPortList* list)
{
    m_ports = &map;
    m_demoPath = std::move(demoPath);
    m_portList = list;
}

