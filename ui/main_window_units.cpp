// The main window with several units: the units view beside the rows, units
// added from the window's menu or the command line, and "Nastavit vše" and
// "Změřit vše" on all of them at once.

#include "main_window.h"

#include "clock_text.h"
#include "message_box.h"
#include "port_check.h"
#include "port_select_dialog.h"
#include "port_text.h"
#include "template_layout.h"
#include "units_model.h"

#include <QDateEdit>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

using namespace std::chrono;

void CStartTimerDlg::BuildUnitsModel()
{
    m_unitsModel = new CUnitsModel(
        [this] {
            CUnitsModel::Schedule schedule;
            for (int row = 0; row < kSlotCount; ++row) {
                if (!m_rows.Row(row).Invalid())
                    schedule[static_cast<std::size_t>(row)] = RowValue(row);
            }
            return schedule;
        },
        this);
    m_unitsModel->Add(m_primary);
}

QString CStartTimerDlg::UnitsSummary() const
{
    return m_unitsSummary ? m_unitsSummary->text() : QString();
}

void CStartTimerDlg::AddUnit(const std::string& path)
{
    auto* session = new CUnitSession(m_clock, this);
    if (m_computerClock)
        session->Worker().SetComputerClock(*m_computerClock);
    session->Worker().SetHistoryFile(m_historyPath);
    m_unitsModel->Add(session);
    ShowUnitsView();
    session->ConnectAndStartUp(path);
}

void CStartTimerDlg::OnAddUnit()
{
    if (Busy() || m_ending || UnitsJobRunning())
        return;
    // The dialog opens and probes the port on the new unit's own worker; the
    // port stays open for its start-up.
    auto session = std::make_unique<CUnitSession>(m_clock);
    {
        CPortSelectDlg dlg(*m_ports, session->Worker(), {m_demoPath, {}, {}, m_portList}, this);
        if (dlg.exec() != QDialog::Accepted || dlg.Choice().path.empty() || m_ending)
            return;
        session->SetPath(dlg.Choice().path);
    }
    session->setParent(this);
    CUnitSession* added = session.release();
    if (m_computerClock)
        added->Worker().SetComputerClock(*m_computerClock);
    added->Worker().SetHistoryFile(m_historyPath);
    m_unitsModel->Add(added);
    ShowUnitsView();
    added->StartUpConnected();
}

void CStartTimerDlg::OpenStartPorts()
{
    // Each port as the port dialog would take it typed in.
    std::vector<CPortStatus> resolved;
    for (const QString& typed : std::exchange(m_startPorts, {})) {
        CPortStatus status = ResolvePortText(ParsePortText(QFile::encodeName(typed).toStdString()), *m_ports);
        if (status.path.empty())
            status.path = QFile::encodeName(typed.trimmed()).toStdString();
        const bool twice = std::any_of(resolved.begin(), resolved.end(),
                                       [&status](const CPortStatus& s) { return s.path == status.path; });
        if (!twice)
            resolved.push_back(std::move(status));
    }
    // The others beside the window's unit, whatever becomes of it.
    for (std::size_t i = 1; i < resolved.size(); ++i)
        AddUnit(resolved[i].path);
    if (resolved.empty() || !resolved.front().Usable()) {
        ChoosePortAndStartUp();
        return;
    }
    const std::string first = resolved.front().path;
    connect(
        &m_worker, &CUnitWorker::Connected, this,
        [this, first](const CPortStatus& status) {
            if (m_ending)
                return;
            if (!status.Usable()) {
                ChoosePortAndStartUp();  // the user picks another
                return;
            }
            m_portPath = first;
            m_primary->SetPath(first);
            SyncClock();
        },
        Qt::SingleShotConnection);
    m_worker.Connect(QString::fromStdString(first));
}

void CStartTimerDlg::ShowUnitsView()
{
    if (m_unitsPanel)
        return;
    const DialogUnits units = DialogUnitsFor(font());
    m_unitsPanel = new QWidget(this);
    m_unitsPanel->setObjectName(QStringLiteral("unitsPanel"));
    auto* layout = new QVBoxLayout(m_unitsPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("&Jednotky:"), m_unitsPanel);
    m_unitsView = new QTableView(m_unitsPanel);
    m_unitsView->setObjectName(QStringLiteral("unitsView"));
    m_unitsView->setAccessibleName(tr("Jednotky"));
    m_unitsView->setModel(m_unitsModel);
    m_unitsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_unitsView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_unitsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_unitsView->setTabKeyNavigation(false);  // Tab goes on to the buttons
    m_unitsView->setWordWrap(false);
    m_unitsView->verticalHeader()->setVisible(false);
    m_unitsView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + units.Y(3));
    m_unitsView->horizontalHeader()->setStretchLastSection(true);
    m_unitsView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_unitsView->horizontalHeader()->setSectionResizeMode(CUnitsModel::kState, QHeaderView::Stretch);
    title->setBuddy(m_unitsView);
    m_setAllButton = new QPushButton(tr("Nastavit &vše"), m_unitsPanel);
    m_setAllButton->setObjectName(QStringLiteral("setAll"));
    m_setAllButton->setAutoDefault(false);
    m_measureAllButton = new QPushButton(tr("&Změřit vše"), m_unitsPanel);
    m_measureAllButton->setObjectName(QStringLiteral("measureAll"));
    m_measureAllButton->setAutoDefault(false);
    connect(m_setAllButton, &QPushButton::clicked, this, &CStartTimerDlg::OnSetAll);
    connect(m_measureAllButton, &QPushButton::clicked, this, &CStartTimerDlg::OnMeasureAll);
    m_unitsSummary = new QLabel(m_unitsPanel);
    m_unitsSummary->setObjectName(QStringLiteral("unitsSummary"));
    m_unitsSummary->setTextFormat(Qt::PlainText);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_setAllButton);
    buttons->addWidget(m_measureAllButton);
    buttons->addWidget(m_unitsSummary, 1);
    layout->addWidget(title);
    layout->addWidget(m_unitsView, 1);
    layout->addLayout(buttons);

    // Beside the rows, from the clock row's top to the last start row's
    // bottom; the window grows to the right by the view's width.
    const int margin = units.X(7);
    const int top = Control(ControlId::About)->y();
    const int bottom = std::max(Control(ControlId::Ok)->geometry().bottom(), m_timeCtrl[6]->geometry().bottom());
    const int width = fontMetrics().averageCharWidth() * 120;
    m_unitsPanel->setGeometry(this->width(), top, width, bottom - top + 1);
    setFixedSize(this->width() + width + margin, height());
    m_unitsPanel->show();
    // Grown to the right, the window stays on its screen where it can.
    if (QScreen* shown = screen()) {
        const QRect room = shown->availableGeometry();
        const int frame = frameGeometry().width() - geometry().width();
        const int over = x() + this->width() + frame - 1 - room.right();
        if (over > 0)
            move(std::max(room.left(), x() - over), y());
    }

    // The table after the buttons it stands beside, its buttons after it.
    QWidget::setTabOrder(Control(ControlId::Ok), m_unitsView);
    QWidget::setTabOrder(m_unitsView, m_setAllButton);
    QWidget::setTabOrder(m_setAllButton, m_measureAllButton);
    // "Rozvrh" compares with what the rows show now.
    for (int row = 0; row < kSlotCount; ++row) {
        for (QDateTimeEdit* picker : {static_cast<QDateTimeEdit*>(DateCtrl(row)), static_cast<QDateTimeEdit*>(TimeCtrl(row))})
            connect(picker, &QDateTimeEdit::dateTimeChanged, m_unitsModel, &CUnitsModel::ScheduleChanged);
    }
    if (Busy()) {
        m_setAllButton->setEnabled(false);
        m_measureAllButton->setEnabled(false);
    }
}

std::vector<CUnitSession*> CStartTimerDlg::ReadySessions() const
{
    std::vector<CUnitSession*> ready;
    for (CUnitSession* session : m_unitsModel->Sessions()) {
        // The window's unit only once read, and not while it is away.
        if (session == m_primary && (!m_readOnce || m_unitGone || m_failed))
            continue;
        if (session->CanRun())
            ready.push_back(session);
    }
    return ready;
}

void CStartTimerDlg::BeginUnitsJob(UnitsJob job, int units)
{
    m_unitsJob = job;
    m_unitsLeft = units;
    BeginJob(job == UnitsJob::SetAll ? CUnitWorker::Job::Write : CUnitWorker::Job::Measure);
    m_unitsSummary->clear();
    ShowStep(job == UnitsJob::SetAll ? tr("Nastavuji: %1…").arg(UnitCountText(units))
                                     : tr("Měřím: %1…").arg(UnitCountText(units)));
}

void CStartTimerDlg::OnSetAll()
{
    if (Busy() || m_ending || UnitsJobRunning())
        return;
    const QStringList invalid = RowNames(&WindowRow::Invalid, false);
    if (!invalid.isEmpty()) {
        ShowMessage(this,
                    tr("Tyto řádky nemají platnou hodnotu: %1.\nNastavte je a stiskněte „Nastavit vše“ znovu. "
                       "Do jednotek nebylo nic zapsáno.")
                        .arg(invalid.join(QStringLiteral(", "))),
                    MsgIcon::Warning);
        return;
    }
    m_unitsRunning = ReadySessions();
    if (m_unitsRunning.empty()) {
        SetStatusText(StatusField::Activity, tr("Žádná jednotka není připravena."));
        return;
    }
    std::array<DeviceTimestamp, kSlotCount> starts;
    for (int row = 0; row < kSlotCount; ++row)
        starts[static_cast<std::size_t>(row)] = RowValue(row);
    BeginUnitsJob(UnitsJob::SetAll, static_cast<int>(m_unitsRunning.size()));
    // All clocks on one edge: each unit's job waits for the others there.
    const auto line = std::make_shared<CStartLine>(static_cast<int>(m_unitsRunning.size()), m_clock);
    for (CUnitSession* session : m_unitsRunning) {
        connect(session, &CUnitSession::Finished, this, &CStartTimerDlg::OnUnitFinished, Qt::SingleShotConnection);
        session->WriteAll(starts, line);
    }
}

void CStartTimerDlg::OnMeasureAll()
{
    if (Busy() || m_ending || UnitsJobRunning())
        return;
    m_unitsRunning = ReadySessions();
    if (m_unitsRunning.empty()) {
        SetStatusText(StatusField::Activity, tr("Žádná jednotka není připravena."));
        return;
    }
    BeginUnitsJob(UnitsJob::MeasureAll, static_cast<int>(m_unitsRunning.size()));
    for (CUnitSession* session : m_unitsRunning) {
        connect(session, &CUnitSession::Finished, this, &CStartTimerDlg::OnUnitFinished, Qt::SingleShotConnection);
        session->MeasureAll();
    }
}

void CStartTimerDlg::OnUnitFinished()
{
    if (--m_unitsLeft > 0)
        return;
    // Once the window's worker has told all it reports with the job's end:
    // while the units job runs, that is the window's unit's row's only.
    QMetaObject::invokeMethod(this, &CStartTimerDlg::EndUnitsJob, Qt::QueuedConnection);
}

void CStartTimerDlg::EndUnitsJob()
{
    const UnitsJob job = std::exchange(m_unitsJob, UnitsJob::None);
    EndJob();
    const std::vector<CUnitSession*> ran = std::exchange(m_unitsRunning, {});
    if (m_ending)
        return;
    // How far apart the clocks that went through are.
    std::vector<microseconds> offsets;
    int failed = 0;
    bool primaryOk = false;
    for (CUnitSession* session : ran) {
        const bool ok = session->CurrentState() == CUnitSession::State::Ready && session->LastClockOffset();
        if (ok)
            offsets.push_back(*session->LastClockOffset());
        else
            ++failed;
        if (session == m_primary)
            primaryOk = session->CurrentState() == CUnitSession::State::Ready;
    }
    const bool primaryRan = std::find(ran.begin(), ran.end(), m_primary) != ran.end();
    if (primaryRan && primaryOk && job == UnitsJob::SetAll)
        ClearEdits();  // what the rows show is in the window's unit now
    // A window's unit that failed has its link closed: nothing more goes to
    // it (its row says why). One that is away stays so.
    if (primaryRan && !primaryOk)
        m_unitGone = true;
    if (m_unitGone) {
        for (ControlId id : {ControlId::Load, ControlId::Set})
            Control(id)->setEnabled(false);
    }
    QString summary = job == UnitsJob::SetAll ? tr("Nastaveno: %1 z %2").arg(offsets.size()).arg(ran.size())
                                              : tr("Změřeno: %1 z %2").arg(offsets.size()).arg(ran.size());
    if (offsets.size() > 1) {
        const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
        summary += tr(", rozptyl %1 ms").arg(QString::asprintf("%.1f", static_cast<double>((*high - *low).count()) / 1000.0));
    }
    if (failed > 0)
        summary += tr(" (s chybou: %1)").arg(failed);
    m_unitsSummary->setText(summary);
    SetStatusText(StatusField::Activity, summary);
    if (std::exchange(m_linkBackPending, false) && !m_failed)
        OnLinkBack();
}
