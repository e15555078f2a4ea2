// The main window's structure, initialisation, window menu and About box.
// The exchanges with the unit live in main_window_transfer.cpp.

#include "main_window.h"

#include "about_dialog.h"
#include "dialog_templates.h"
#include "template_layout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimeEdit>

#include <algorithm>

namespace {

constexpr int kAboutButtonId = 1000;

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
// Set on the status line: its whole text, also when it is shown shortened.
const char* const kStatusLineText = "tikloStatusLine";

// The status line as assistive technology sees it: a status bar named by
// its whole text, so that a screen reader announces its changes.
class CStatusLineAccessible final : public QAccessibleWidget {
public:
    explicit CStatusLineAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->property(kStatusLineText).toString();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* StatusLineAccessible(const QString& key, QObject* object)
{
    if (key == QLatin1String("QLabel") && object && object->property(kStatusLineText).isValid())
        return new CStatusLineAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// The Menu key in a picker opens the window's menu rather than the field's
// own edit menu, which stays on the right mouse button.
class CMenuKeyToWindow final : public QObject {
public:
    CMenuKeyToWindow(QObject* parent, std::function<void(QWidget*)> open) : QObject(parent), m_open(std::move(open)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ContextMenu ||
            static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Keyboard)
            return false;
        m_open(static_cast<QWidget*>(watched));
        return true;
    }

private:
    std::function<void(QWidget*)> m_open;
};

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
    connect(&m_worker, &CUnitWorker::LinkLost, this, &CStartTimerDlg::OnLinkLost);
    connect(&m_worker, &CUnitWorker::LinkBack, this, &CStartTimerDlg::OnLinkBack);
    connect(&m_worker, &CUnitWorker::OpenFailed, this, [this](const QString& cause) { m_openFailure = cause; });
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
    auto* menuKey = new CMenuKeyToWindow(this, [this](QWidget* picker) {
        ShowWindowMenu(picker->mapToGlobal(QPoint(0, picker->height())));
    });
    for (size_t row = 0; row < kRowIds.size(); ++row) {
        m_dateCtrl[row] = qobject_cast<QDateEdit*>(Control(kRowIds[row].date));
        m_timeCtrl[row] = qobject_cast<QTimeEdit*>(Control(kRowIds[row].time));
        // Shown row by row once the unit has been read.
        m_dateCtrl[row]->setVisible(false);
        m_timeCtrl[row]->setVisible(false);
        for (QDateTimeEdit* picker : {static_cast<QDateTimeEdit*>(m_dateCtrl[row]),
                                      static_cast<QDateTimeEdit*>(m_timeCtrl[row])}) {
            picker->installEventFilter(this);
            picker->installEventFilter(menuKey);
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
    BuildRowAccess();
    // The buttons in the order they stand, after the rows.
    QWidget* previous = m_timeCtrl[6];
    for (int id : {kAboutButtonId, kLoadButtonId, kSetButtonId, 1}) {
        QWidget::setTabOrder(previous, Control(id));
        previous = Control(id);
    }
    const auto connectButton = [this](int id, void (CStartTimerDlg::*handler)()) {
        connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, handler);
    };
    connectButton(kAboutButtonId, &CStartTimerDlg::OnAbout);
    connectButton(kLoadButtonId, &CStartTimerDlg::OnLoad);
    connectButton(kSetButtonId, &CStartTimerDlg::OnSet);
}

void CStartTimerDlg::BuildRowAccess()
{
    // Every picker is named by its row and kind; the row's label is the date
    // picker's buddy. An invalid value is also marked by an icon beside the
    // row, not by colour alone.
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const QPixmap warning = style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize);
    for (int row = 0; row < kRowCount; ++row) {
        const auto i = static_cast<size_t>(row);
        QLabel* label = m_rowLabel[i];
        label->setBuddy(m_dateCtrl[i]);
        const QString name = label->text().endsWith(u':') ? label->text().chopped(1) : label->text();
        m_dateCtrl[i]->setAccessibleName(tr("%1 – datum").arg(name));
        m_timeCtrl[i]->setAccessibleName(tr("%1 – čas").arg(name));
        auto* mark = new QLabel(this);
        mark->setObjectName(QStringLiteral("rowMark%1").arg(row));
        mark->setPixmap(warning);
        mark->setAccessibleName(tr("Neplatná hodnota"));
        const QRect time = m_timeCtrl[i]->geometry();
        mark->setGeometry(time.right() + 3, time.top() + (time.height() - iconSize) / 2, iconSize, iconSize);
        mark->setVisible(false);
        m_rowMark[i] = mark;
    }
}

void CStartTimerDlg::ShowRowState(int row)
{
    const auto i = static_cast<size_t>(row);
    const QString edited = RowEdited(row) ? tr("Změněno, dosud nezapsáno do jednotky") : QString();
    QStringList rowState{edited};
    for (QDateTimeEdit* picker : {static_cast<QDateTimeEdit*>(DateCtrl(row)), static_cast<QDateTimeEdit*>(TimeCtrl(row))}) {
        // Whatever the picker's tooltip says of an invalid value, it also says
        // to a screen reader; the field turns light red with dark red text.
        const bool bad = picker == DateCtrl(row) ? m_badDate[i] : m_badTime[i];
        QStringList state{edited};
        if (bad) {
            state << picker->toolTip();
            rowState << picker->toolTip();
        }
        state.removeAll(QString());
        picker->setAccessibleDescription(state.join(u' '));
        if (bad != picker->testAttribute(Qt::WA_SetPalette)) {
            QPalette marked;
            if (bad) {
                marked = picker->palette();
                marked.setColor(QPalette::Base, QColor(0xff, 0xe0, 0xe0));
                marked.setColor(QPalette::Text, QColor(0x8b, 0x00, 0x00));
            }
            picker->setPalette(marked);
        }
    }
    rowState.removeAll(QString());
    m_rowLabel[i]->setAccessibleDescription(rowState.join(u' '));
    QLabel* mark = m_rowMark[i];
    const bool invalid = RowInvalid(row);
    mark->setToolTip(invalid ? QStringList(rowState.mid(edited.isEmpty() ? 0 : 1)).join(u' ') : QString());
    mark->setAccessibleDescription(mark->toolTip());
    mark->setVisible(invalid);
}

void CStartTimerDlg::BuildStatusLine()
{
    // Below the template's area, which keeps its size: the window grows by
    // one line.
    static const bool factoryInstalled = (QAccessible::installFactory(StatusLineAccessible), true);
    (void)factoryInstalled;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setProperty(kStatusLineText, QString());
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
    m_status->setProperty(kStatusLineText, text);
    m_status->setText(shown);
    m_status->setToolTip(shown == text ? QString() : text);
    QAccessibleEvent changed(m_status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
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
    const QString aboutText = QCoreApplication::translate("DlgTemplate", kAboutMenuText);
    if (!aboutText.isEmpty()) {
        QAction* about = m_sysMenu->addAction(aboutText);
        about->setData(kSysCommandAbout);
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(kSysCommandAbout); });
    }
    m_measureAction = m_sysMenu->addAction(tr("Změřit odchylku hodin jednotky"));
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
    ShowWindowMenu(event->globalPos());
    event->accept();
}

void CStartTimerDlg::ShowWindowMenu(const QPoint& globalPos)
{
    if (!m_sysMenu)
        return;
    m_measureAction->setEnabled(m_readOnce && !Busy() && !m_ending && !m_unitGone);
    m_sysMenu->exec(globalPos);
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
