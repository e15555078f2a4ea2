// The main window's structure, initialisation, window menu and About box.
// The exchanges with the unit live in main_window_transfer.cpp, the rows'
// values and marks in main_window_rows.cpp.

#include "main_window.h"

#include "about_dialog.h"
#include "date_picker.h"
#include "dialog_templates.h"
#include "start_phases.h"
#include "template_layout.h"
#include "units_model.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QTimeEdit>

#include <algorithm>

namespace {

// Date and time picker ids of each row.
struct RowIds {
    ControlId date;
    ControlId time;
};
constexpr std::array<RowIds, CStartTimerDlg::kRowCount> kRowIds{{
    {ControlId::Start1Date, ControlId::Start1Time},  // row 0, "Start 1:"
    {ControlId::Start2Date, ControlId::Start2Time},
    {ControlId::Start3Date, ControlId::Start3Time},
    {ControlId::Start4Date, ControlId::Start4Time},
    {ControlId::Start5Date, ControlId::Start5Time},
    {ControlId::Start6Date, ControlId::Start6Time},
    {ControlId::Start7Date, ControlId::Start7Time},  // row 6, "Start 7:"
    {ControlId::ClockDate, ControlId::ClockTime},    // ROW_CLOCK, "Aktuální čas:"
}};

// Template indices of the row labels, in row order.
constexpr std::array<int, CStartTimerDlg::kRowCount> kRowLabelIndex{20, 21, 22, 23, 24, 25, 26, 19};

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

// A date picker's calendar pop-up: Escape closes it with the date it opened
// with, though the arrow keys have moved the picker's date meanwhile.
class CCalendarEscape final : public QObject {
public:
    explicit CCalendarEscape(QDateEdit* picker) : QObject(picker), m_picker(picker) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            m_opened = m_picker->date();
        } else if (event->type() == QEvent::KeyPress && m_opened.isValid() &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            m_picker->setDate(m_opened);
            m_opened = QDate();
        }
        return false;
    }

private:
    QDateEdit* m_picker;
    QDate m_opened;
};

// A date picker's calendar pop-up, shown: a screen reader is told of the
// focus on the picker's date. Qt tells only of the table taking the focus,
// which Orca reads as "table with 7 rows 7 columns", no date.
class CCalendarDateTold final : public QObject {
public:
    explicit CCalendarDateTold(QCalendarWidget* calendar) : QObject(calendar), m_calendar(calendar) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Once the pop-up has given the table the focus, which Qt tells of.
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, &CCalendarDateTold::Tell);
        return false;
    }

private:
    void Tell() const
    {
        auto* view = m_calendar->findChild<QAbstractItemView*>();
        if (!view || !view->hasFocus() || !view->currentIndex().isValid())
            return;
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
        QAccessibleTableInterface* cells = table ? table->tableInterface() : nullptr;
        const QModelIndex day = view->currentIndex();  // the selected date
        QAccessibleInterface* cell = cells ? cells->cellAt(day.row(), day.column()) : nullptr;
        if (!cell)
            return;
        QAccessibleEvent told(view, QAccessible::Focus);
        told.setChild(table->indexOfChild(cell));
        QAccessible::updateAccessibility(&told);
    }

    QCalendarWidget* m_calendar;
};

// Builds a date picker's calendar pop-up, telling a screen reader nothing:
// the calendar starts on today's date and is then moved to the picker's,
// and a screen reader told so would hear of another day first.
void BuildCalendarUntold(QDateEdit* picker)
{
    const QAccessible::UpdateHandler told = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    picker->calendarWidget();
    QAccessible::installUpdateHandler(told);
}

// On the control that keeps the focus during a job: what would press,
// change or step it is dropped. Tab, Esc and the menu keys go on as ever.
class CJobInputBlock final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::Shortcut:
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Select:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                return true;
            default:
                return false;
            }
        default:
            return false;
        }
    }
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
    m_statusLine.Build(*this);
    m_inputBlock = new CJobInputBlock(this);

    // The window's own unit's row follows the worker as well.
    m_primary = new CUnitSession(m_worker, this);
    BuildUnitsModel();
    // What is read, written and set goes to the rows whoever asked for it;
    // the steps, the outcome and what was found of the clock belong to the
    // window's own jobs only (FromWorker).
    FromWorker(&CUnitWorker::StepStarting, &CStartTimerDlg::OnStepStarting);
    connect(&m_worker, &CUnitWorker::RowRead, this, &CStartTimerDlg::OnRowRead);
    connect(&m_worker, &CUnitWorker::RowWritten, this, &CStartTimerDlg::OnRowWritten);
    FromWorker(&CUnitWorker::JobFinished, &CStartTimerDlg::OnJobFinished);
    connect(&m_worker, &CUnitWorker::ClockOffset, this, &CStartTimerDlg::OnClockOffset);
    FromWorker(&CUnitWorker::ClockSynced, &CStartTimerDlg::OnClockSynced);
    FromWorker(&CUnitWorker::ClockMeasured, &CStartTimerDlg::OnClockMeasured);
    connect(&m_worker, &CUnitWorker::LinkLost, this, &CStartTimerDlg::OnLinkLost);
    connect(&m_worker, &CUnitWorker::LinkBack, this, [this] {
        // Read and compared once the units job is through.
        if (UnitsJobRunning())
            m_linkBackPending = true;
        else
            OnLinkBack();
    });
    connect(&m_worker, &CUnitWorker::ClockSet, this, &CStartTimerDlg::OnClockSet);
    FromWorker(&CUnitWorker::ClockChecked, &CStartTimerDlg::OnClockChecked);
    connect(&m_worker, &CUnitWorker::ComputerClockRead, this, &CStartTimerDlg::OnComputerClockRead);
    FromWorker(&CUnitWorker::ClockDrifted, &CStartTimerDlg::OnClockDrifted);
    FromWorker(&CUnitWorker::ClockOtherUnit, &CStartTimerDlg::OnClockOtherUnit);
    connect(&m_worker, &CUnitWorker::HistoryUnavailable, this, &CStartTimerDlg::OnHistoryUnavailable);
    connect(&m_worker, &CUnitWorker::LinkHeldBack, this, &CStartTimerDlg::OnLinkHeldBack);
}

template <typename... Args>
void CStartTimerDlg::FromWorker(void (CUnitWorker::*signal)(Args...), void (CStartTimerDlg::*slot)(Args...))
{
    connect(&m_worker, signal, this, [this, slot](Args... args) {
        if (!UnitsJobRunning())
            (this->*slot)(args...);
    });
}

CStartTimerDlg::~CStartTimerDlg()
{
    // Before the pickers go: nothing may arrive from the worker after this.
    m_worker.disconnect(this);
    m_worker.Shutdown();
    // The units' sessions before the worker the window's own one follows
    // goes; the view on them first.
    delete m_unitsPanel;
    const std::vector<CUnitSession*> sessions = m_unitsModel->Sessions();
    delete m_unitsModel;
    for (CUnitSession* session : sessions)
        delete session;
}

void CStartTimerDlg::BuildFromTemplate()
{
    BuildTemplateControls(*this, kMainTemplate);
    auto* menuKey = new CMenuKeyToWindow(this, [this](QWidget*) { ShowWindowMenuByKey(); });
    // The usual keys of a context menu, besides the Menu key: F10 (there is
    // no menu bar) and Shift+F10.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F10), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &CStartTimerDlg::ShowWindowMenuByKey);
    }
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
        if (auto* picker = qobject_cast<CDatePicker*>(m_dateCtrl[row]))
            connect(picker, &CDatePicker::ImpossibleDateTyped, this,
                    [this, row](const QString& text) { OnImpossibleDateTyped(static_cast<int>(row), text); });
        m_rows.TakeDate(static_cast<int>(row), m_dateCtrl[row]->date(), false);
        m_rows.TakeTime(static_cast<int>(row), m_timeCtrl[row]->time(), false);
    }
    m_clockRow.emplace(m_clock, DateCtrl(ROW_CLOCK), TimeCtrl(ROW_CLOCK));
    connect(&*m_clockRow, &CClockRow::Ticked, this, &CStartTimerDlg::OnClockTick);
    FindRowLabels();
    BuildRowAccess();
    // The buttons in the order they stand, after the rows.
    QWidget* previous = m_timeCtrl[6];
    for (ControlId id : {ControlId::About, ControlId::Load, ControlId::Set, ControlId::Ok}) {
        QWidget::setTabOrder(previous, Control(id));
        previous = Control(id);
    }
    const auto connectButton = [this](ControlId id, void (CStartTimerDlg::*handler)()) {
        connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, handler);
    };
    connectButton(ControlId::About, &CStartTimerDlg::OnAbout);
    connectButton(ControlId::Load, &CStartTimerDlg::OnLoad);
    connectButton(ControlId::Set, &CStartTimerDlg::OnSet);
}

void CStartTimerDlg::FindRowLabels()
{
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
}

QWidget* CStartTimerDlg::Control(ControlId id) const
{
    return FindTemplateControl(*this, id);
}

QList<QWidget*> CStartTimerDlg::JobLockedControls() const
{
    QList<QWidget*> controls;
    for (int row = 0; row < kRowCount; ++row)
        controls << DateCtrl(row) << TimeCtrl(row);
    for (ControlId id : {ControlId::About, ControlId::Load, ControlId::Set})
        controls << Control(id);
    if (m_unitsPanel)
        controls << m_setAllButton << m_measureAllButton;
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
    if (enter && (Locked() || inPicker)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CStartTimerDlg::WatchCalendar(QDateEdit* picker, QWidget* popup)
{
    // Once per pop-up, made when it first opens: made earlier, its calendar
    // would follow every date the program sets, and tell a screen reader.
    if (popup->property("tikloCalendarWatched").isValid() || !popup->findChild<QCalendarWidget*>())
        return;
    popup->setProperty("tikloCalendarWatched", true);
    auto* watch = new CCalendarEscape(picker);
    popup->installEventFilter(watch);
    for (QWidget* part : popup->findChildren<QWidget*>())
        part->installEventFilter(watch);
    auto* calendar = popup->findChild<QCalendarWidget*>();
    popup->installEventFilter(new CCalendarDateTold(calendar));
}

bool CStartTimerDlg::PickerKey(QDateTimeEdit* picker, QKeyEvent* key)
{
    // One Tab stop per picker: Tab and Shift+Tab go to the next field, as in
    // any form; Left and Right go from section to section, whole sections
    // selected (typing a section's separator does too, as ever).
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (modifiers & ~Qt::ShiftModifier)
            return false;
        focusNextPrevChild(key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (modifiers != Qt::NoModifier)
            return false;
        if (auto* date = qobject_cast<CDatePicker*>(picker); date && date->HandlesKey(key))
            return false;
        const int step = key->key() == Qt::Key_Right ? 1 : -1;
        const int section = std::clamp(picker->currentSectionIndex() + step, 0, picker->sectionCount() - 1);
        picker->setCurrentSectionIndex(section);
        picker->setSelectedSection(picker->currentSection());
        return true;
    }
    default:
        return false;
    }
}

bool CStartTimerDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ChildPolished) {
        auto* date = qobject_cast<QDateEdit*>(watched);
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (date && child->isWidgetType() && static_cast<QWidget*>(child)->isWindow())
            WatchCalendar(date, static_cast<QWidget*>(child));
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // What opens the calendar (Alt+Down and F4 too come as a press on
        // the arrow): built first, quietly, on the first one.
        auto* date = qobject_cast<QDateEdit*>(watched);
        if (date && date->calendarPopup() && !date->findChild<QCalendarWidget*>())
            BuildCalendarUntold(date);
    }
    if (event->type() == QEvent::KeyPress) {
        auto* picker = qobject_cast<QDateTimeEdit*>(watched);
        if (picker && PickerKey(picker, static_cast<QKeyEvent*>(event)))
            return true;
    }
    if (event->type() == QEvent::Wheel) {
        // Scrolling past a field must not change it: only the picker the
        // user is in takes the wheel.
        auto* picker = qobject_cast<QDateTimeEdit*>(watched);
        if (picker && !picker->hasFocus()) {
            event->ignore();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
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
    m_measureAction = m_sysMenu->addAction(tr("&Změřit odchylku hodin jednotky"));
    m_measureAction->setObjectName(QStringLiteral("measureClock"));
    m_measureAction->setEnabled(false);
    connect(m_measureAction, &QAction::triggered, this, &CStartTimerDlg::OnMeasure);
    AddScheduleMenuEntries();
    m_addUnitAction = new QAction(tr("&Přidat jednotku…"), this);
    m_addUnitAction->setObjectName(QStringLiteral("addUnit"));
    connect(m_addUnitAction, &QAction::triggered, this, &CStartTimerDlg::OnAddUnit);
    setWindowIcon(m_hIcon);
    StartPhase("window shown");
    m_startTimer.start();
    return true;
}

void CStartTimerDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_sysMenu) {
        QDialog::contextMenuEvent(event);
        return;
    }
    if (event->reason() == QContextMenuEvent::Keyboard)
        ShowWindowMenuByKey();
    else
        ShowWindowMenu(event->globalPos(), false);
    event->accept();
}

void CStartTimerDlg::ShowWindowMenuByKey()
{
    // Below the focused control, or at the window's corner.
    QWidget* focus = focusWidget();
    const QPoint at = focus ? focus->mapToGlobal(QPoint(0, focus->height())) : mapToGlobal(QPoint(0, 0));
    ShowWindowMenu(at, true);
}

void CStartTimerDlg::ShowWindowMenu(const QPoint& globalPos, bool byKey)
{
    if (!m_sysMenu || m_sysMenu->isVisible())
        return;
    m_measureAction->setEnabled(m_readOnce && !Locked() && !m_ending && !m_unitGone);
    if (byKey) {
        // Opened from the keyboard, the menu starts on its first item, which
        // a screen reader then reads out; once it is up, as the menu would
        // otherwise clear the choice when it opens.
        connect(
            m_sysMenu, &QMenu::aboutToShow, this,
            [this] {
                QTimer::singleShot(0, m_sysMenu, [this] {
                    for (QAction* action : m_sysMenu->actions()) {
                        if (!action->isSeparator() && action->isEnabled() && action->isVisible()) {
                            m_sysMenu->setActiveAction(action);
                            return;
                        }
                    }
                });
            },
            Qt::SingleShotConnection);
    }
    // Another unit is added once the window's own has been read.
    QAction* unitsSeparator = nullptr;
    if (m_readOnce) {
        unitsSeparator = m_sysMenu->addSeparator();
        m_sysMenu->addAction(m_addUnitAction);
        m_addUnitAction->setEnabled(!Busy() && !m_ending && !UnitsJobRunning());
    }
    m_sysMenu->exec(globalPos);
    if (unitsSeparator) {
        m_sysMenu->removeAction(m_addUnitAction);
        m_sysMenu->removeAction(unitsSeparator);
        delete unitsSeparator;
    }
    // The control the menu was opened over has the focus again, but Qt tells
    // a screen reader nothing of it: it would stay on the menu's last item,
    // and say nothing of where Tab or a key now go. (After a dialog the menu
    // opened, this tells what the dialog's end has told already.)
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == this && isActiveWindow()) {
        QAccessibleEvent back(focus, QAccessible::Focus);
        QAccessible::updateAccessibility(&back);
    }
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
