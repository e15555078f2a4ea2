// The main window's structure, initialisation, window menu and About box.
// The exchanges with the unit live in main_window_transfer.cpp.

#include "main_window.h"

#include "about_dialog.h"
#include "dialog_templates.h"
#include "template_layout.h"

#include <QContextMenuEvent>
#include <QDateEdit>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTimeEdit>

#include <algorithm>

namespace {

constexpr int kAboutButtonId = 1000;
constexpr int kLoadButtonId = 1017;
constexpr int kSetButtonId = 1018;

// Date and time picker ids of each row; the ids are not in row order.
struct RowIds {
    int date;
    int time;
};
constexpr std::array<RowIds, CStartTimerDlg::kRowCount> kRowIds{{
    {1003, 1002},  // row 0, "Start 1:"
    {1004, 1016},
    {1005, 1015},
    {1006, 1013},
    {1007, 1014},
    {1008, 1011},
    {1009, 1012},  // row 6, "Start 7:"
    {1001, 1010},  // ROW_CLOCK, "Aktuální čas:"
}};

// Template indices of the row labels, in row order.
constexpr std::array<int, CStartTimerDlg::kRowCount> kRowLabelIndex{20, 21, 22, 23, 24, 25, 26, 19};

const char* const kStatusSeparator = "  ·  ";

}  // namespace

CStartTimerDlg::CStartTimerDlg(QWidget* parent) : CStartTimerDlg(CWaitClock::Monotonic(), parent) {}

CStartTimerDlg::CStartTimerDlg(CWaitClock& clock, QWidget* parent)
    : QDialog(parent), m_clock(clock), m_worker(clock), m_hIcon(AppIcon()), m_startTimer(this)
{
    // Parented so that the window's timers can be told apart (and a test can
    // hold the start-up back); as a member it is gone before the window.
    m_startTimer.setObjectName(QStringLiteral("startTimer"));
    m_startTimer.setInterval(kStartTimerPeriodMs);
    connect(&m_startTimer, &QTimer::timeout, this, [this] { OnTimer(kStartTimerId); });
    BuildFromTemplate();
    BuildStatusLine();

    connect(&m_worker, &CUnitWorker::StepStarting, this, &CStartTimerDlg::OnStepStarting);
    connect(&m_worker, &CUnitWorker::RowRead, this, &CStartTimerDlg::OnRowRead);
    connect(&m_worker, &CUnitWorker::RowWritten, this, &CStartTimerDlg::OnRowWritten);
    connect(&m_worker, &CUnitWorker::JobFinished, this, &CStartTimerDlg::OnJobFinished);
    connect(&m_worker, &CUnitWorker::ClockOffset, this, &CStartTimerDlg::OnClockOffset);
    connect(&m_worker, &CUnitWorker::ClockSynced, this, &CStartTimerDlg::OnClockSynced);
    connect(&m_worker, &CUnitWorker::ClockMeasured, this, &CStartTimerDlg::OnClockMeasured);
    connect(&m_worker, &CUnitWorker::ClockSet, this, &CStartTimerDlg::OnClockSet);
}

CStartTimerDlg::~CStartTimerDlg()
{
    // Before the pickers go: nothing may arrive from the worker after this.
    m_worker.disconnect(this);
    m_worker.Shutdown();
}

void CStartTimerDlg::BuildFromTemplate()
{
    BuildTemplateControls(*this, kMainTemplate);
    for (size_t row = 0; row < kRowIds.size(); ++row) {
        m_dateCtrl[row] = qobject_cast<QDateEdit*>(Control(kRowIds[row].date));
        m_timeCtrl[row] = qobject_cast<QTimeEdit*>(Control(kRowIds[row].time));
        // Shown row by row once the unit has been read.
        m_dateCtrl[row]->setVisible(false);
        m_timeCtrl[row]->setVisible(false);
        for (QDateTimeEdit* picker : {static_cast<QDateTimeEdit*>(m_dateCtrl[row]),
                                      static_cast<QDateTimeEdit*>(m_timeCtrl[row])}) {
            picker->installEventFilter(this);
            const bool isDate = picker == m_dateCtrl[row];
            connect(picker, &QDateTimeEdit::dateTimeChanged, this,
                    [this, row, isDate] { OnPickerEdited(static_cast<int>(row), isDate); });
        }
    }
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int index = label->property("tikloTemplateIndex").toInt();
        for (size_t row = 0; row < kRowLabelIndex.size(); ++row) {
            if (kRowLabelIndex[row] != index)
                continue;
            m_rowLabel[row] = label;
            // Room for the bold text of an edited row, up to its picker.
            QFont bold = label->font();
            bold.setBold(true);
            const int need = QFontMetrics(bold).horizontalAdvance(label->text()) + 2;
            const int room = m_dateCtrl[row]->geometry().left() - label->geometry().left() - 1;
            label->resize(std::clamp(need, label->width(), std::max(label->width(), room)), label->height());
        }
    }
    const auto connectButton = [this](int id, void (CStartTimerDlg::*handler)()) {
        connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, handler);
    };
    connectButton(kAboutButtonId, &CStartTimerDlg::OnAbout);
    connectButton(kLoadButtonId, &CStartTimerDlg::OnLoad);
    connectButton(kSetButtonId, &CStartTimerDlg::OnSet);
}

void CStartTimerDlg::BuildStatusLine()
{
    // Below the template's area, which keeps its size: the window grows by
    // one line.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setTextFormat(Qt::PlainText);
    const DialogUnits units = DialogUnitsFor(font());
    const int margin = units.X(7);
    const int lineHeight = m_status->sizeHint().height();
    const QSize area = size();
    m_status->setGeometry(margin, area.height(), area.width() - 2 * margin, lineHeight);
    setFixedSize(area.width(), area.height() + lineHeight + units.Y(5));
}

void CStartTimerDlg::SetStatusText(StatusField field, const QString& text)
{
    m_statusFields[static_cast<size_t>(field)] = text;
    ShowStatus();
}

QString CStartTimerDlg::StatusText() const
{
    QStringList parts;
    for (const QString& field : m_statusFields) {
        if (!field.isEmpty())
            parts << field;
    }
    return parts.join(QString::fromUtf8(kStatusSeparator));
}

void CStartTimerDlg::ShowStatus()
{
    // A long device path is shortened in its middle; the whole line stays in
    // the tooltip.
    const QString text = StatusText();
    const QString shown = m_status->fontMetrics().elidedText(text, Qt::ElideMiddle, m_status->width());
    m_status->setText(shown);
    m_status->setToolTip(shown == text ? QString() : text);
}

QWidget* CStartTimerDlg::Control(int id) const
{
    return FindTemplateControl(*this, id);
}

QList<QWidget*> CStartTimerDlg::JobLockedControls() const
{
    QList<QWidget*> controls;
    for (int row = 0; row < kRowCount; ++row)
        controls << DateCtrl(row) << TimeCtrl(row);
    for (int id : {kAboutButtonId, kLoadButtonId, kSetButtonId})
        controls << Control(id);
    return controls;
}

void CStartTimerDlg::keyPressEvent(QKeyEvent* event)
{
    // A picker leaves Enter to its window, which would press the default
    // button "Konec". A focused button takes Enter itself and never gets here.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    bool inPicker = false;
    for (QWidget* w = focusWidget(); w && w != this && !inPicker; w = w->parentWidget())
        inPicker = qobject_cast<QDateTimeEdit*>(w) != nullptr;
    if (enter && (Busy() || inPicker)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CStartTimerDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CStartTimerDlg::OnInitDialog()
{
    // The title-bar menu belongs to the window manager; the window's own
    // context menu (right click on the background, the Menu key) carries the
    // entry instead.
    m_sysMenu = new QMenu(this);
    const QString aboutText = QString::fromUtf8(kAboutMenuText);
    if (!aboutText.isEmpty()) {
        QAction* about = m_sysMenu->addAction(aboutText);
        about->setData(kSysCommandAbout);
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(kSysCommandAbout); });
    }
    m_measureAction = m_sysMenu->addAction(QStringLiteral("Změřit odchylku hodin jednotky"));
    m_measureAction->setObjectName(QStringLiteral("measureClock"));
    m_measureAction->setEnabled(false);
    connect(m_measureAction, &QAction::triggered, this, &CStartTimerDlg::OnMeasure);
    AddScheduleMenuEntries();
    setWindowIcon(m_hIcon);
    m_startTimer.start();
    return true;
}

void CStartTimerDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_sysMenu) {
        QDialog::contextMenuEvent(event);
        return;
    }
    m_measureAction->setEnabled(m_readOnce && !Busy() && !m_ending);
    m_sysMenu->exec(event->globalPos());
    event->accept();
}

void CStartTimerDlg::OnSysCommand(int nID)
{
    if ((nID & 0xFFF0) == kSysCommandAbout) {
        OnAbout();
        return;
    }
    // Moving, closing and the rest of the window menu are the window
    // manager's; nothing reaches the program for them.
}

void CStartTimerDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}
