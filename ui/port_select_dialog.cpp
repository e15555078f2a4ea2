#include "port_select_dialog.h"

#include "cause_text.h"
#include "message_box.h"
#include "port_check.h"
#include "port_map.h"
#include "port_text.h"
#include "start_phases.h"
#include "template_layout.h"
#include "unit_worker.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QHideEvent>
#include <QShowEvent>
#include <QStyle>
#ifdef _WIN32
#include <QWinEventNotifier>

#include <windows.h>
#endif

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// The hint below the button: left edge, top and width in dialog units.
constexpr int kHintLeft = 7;
// Vertical, so it is scaled by units.Y(); the left edge and the width go through units.X().
constexpr int kHintTop = 62;
constexpr int kHintWidth = 121;
// Rows of the dropped list: the template's 56 units less the field, 8 units a row.
constexpr int kListRows = 5;

// Case-insensitive text order of the list, so that com10..com16 stand
// between com1 and com2.
int SortedPosition(const QComboBox& combo, const QString& text)
{
    // Placing com10 into com1, com2: "com1" does not sort after it, "com2" does, so the result is
    // 1. The list must already be in this order.
    int pos = 0;
    while (pos < combo.count() && QString::compare(combo.itemText(pos), text, Qt::CaseInsensitive) <= 0)
        ++pos;
    return pos;
}

}  // namespace

CPortSelectDlg::CPortSelectDlg(CPortMap& map, CUnitWorker& worker, Options options, QWidget* parent)
    : QDialog(parent),
      m_map(map),
      m_worker(worker),
      m_options(std::move(options)),
      m_watchedDirs(m_options.watchedDirs.value_or(SystemDeviceDirs())),
      m_ownList(map),
      m_portList(m_options.list ? *m_options.list : m_ownList)
{
    BuildFromTemplate();
    connect(&m_worker, &CUnitWorker::Connected, this, &CPortSelectDlg::OnConnected);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CPortSelectDlg::OnRefreshTimer);
    if (!m_watchedDirs.isEmpty()) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &CPortSelectDlg::OnDevicesChanged);
        WatchDirs();
    }
#ifdef _WIN32
    // Windows tells when its list of COM ports changes.
    if (!m_options.watchedDirs) {
        m_portChange = std::make_unique<CPortChangeSignal>();
        if (m_portChange->Handle() != CPortChangeSignal::kNone) {
            auto* notifier =
                new QWinEventNotifier(reinterpret_cast<HANDLE>(m_portChange->Handle()), this);
            connect(notifier, &QWinEventNotifier::activated, this, [this, notifier] {
                if (!m_portChange->Rearm())
                    notifier->setEnabled(false);  // back to asking every kRefreshMs
                OnDevicesChanged();
            });
            m_portChangeNotifier = notifier;
        }
    }
#endif
    connect(m_comboPort->lineEdit(), &QLineEdit::textEdited, this, [this] {
        m_fieldTouched = true;
        ShowHint(false);
    });
    connect(m_comboPort, &QComboBox::activated, this, [this] { m_fieldTouched = true; });
}

CPortSelectDlg::~CPortSelectDlg()
{
    // The base class hides a dialog still shown as it dies, and the field
    // that loses the focus then may still signal: not to this part, gone by then.
    m_comboPort->disconnect(this);
    if (QLineEdit* edit = m_comboPort->lineEdit())
        edit->disconnect(this);
}

QStringList CPortSelectDlg::SystemDeviceDirs()
{
#ifdef _WIN32
    return {};
#else
    return {QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")};
#endif
}

void CPortSelectDlg::WatchDirs()
{
    const QStringList watched = m_watcher->directories();
    QStringList add;
    for (const QString& dir : m_watchedDirs) {
        if (!watched.contains(dir) && QDir(dir).exists())
            add << dir;
    }
    if (!add.isEmpty())
        m_watcher->addPaths(add);
}

void CPortSelectDlg::OnDevicesChanged()
{
    // /dev/serial/by-id comes with the first adapter, and goes with the last.
    if (m_watcher)
        WatchDirs();
    m_changeTold = true;
    if (isVisible() && !m_connecting)
        m_refreshTimer.start(kSettleMs);
}

void CPortSelectDlg::ScheduleRefresh()
{
    if (!isVisible() || m_connecting)
        return;
    const bool told = m_watcher || (m_portChange && m_portChange->Handle() != CPortChangeSignal::kNone);
    const bool ask = !told || m_portList.SomeHeld() || m_changeTold;
    m_refreshTimer.start(ask ? kRefreshMs : kFallbackMs);
}

void CPortSelectDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    ScheduleRefresh();
    QDialog::showEvent(event);
}

void CPortSelectDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (!m_painted) {
        m_painted = true;
        StartPhase("first paint");
    }
}

void CPortSelectDlg::hideEvent(QHideEvent* event)
{
    m_refreshTimer.stop();
    m_busy.reset();
    QDialog::hideEvent(event);
}

bool CPortSelectDlg::OnInitDialog()
{
    m_comboPort->setCurrentIndex(-1);
    m_comboPort->setEditText(QString());
    OnRefreshTimer();
    // ShowList skips the fitting when the list has not changed, as with no ports at all, so the
    // first layout is done here.
    FitListWidth();
    // The field first: the button is there for the mouse, Enter presses it.
    m_comboPort->setFocus(Qt::OtherFocusReason);
    return true;
}

void CPortSelectDlg::ShowHint(bool shown)
{
    // A second Enter on the empty field ends here, so the alert is not announced again.
    if (m_hint->isVisible() == shown)
        return;
    m_hint->setVisible(shown);
    m_comboPort->setAccessibleDescription(shown ? m_hint->text() : QString());
    if (shown) {
        QAccessibleEvent event(m_hint, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

void CPortSelectDlg::OnRefreshTimer()
{
    // A change told is looked at now and once more kRefreshMs later.
    m_changeTold = m_changeTold && m_refreshTimer.interval() == kSettleMs;
    const std::vector<CPortEntry> entries = m_portList.List();
    ShowList(entries);
    Preselect(entries);
    ScheduleRefresh();
}

void CPortSelectDlg::ShowList(const std::vector<CPortEntry>& entries)
{
    QStringList texts;
    for (const CPortEntry& entry : entries)
        texts << QString::fromStdString(PortEntryText(entry));
    QStringList shown;
    for (int i = 0; i < m_comboPort->count(); ++i)
        shown << m_comboPort->itemText(i);
    // Compared as sets, so order does not matter and an unchanged list leaves the field alone at
    // each tick.
    if (QSet<QString>(texts.begin(), texts.end()) == QSet<QString>(shown.begin(), shown.end()))
        return;

    QLineEdit* edit = m_comboPort->lineEdit();
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = static_cast<int>(edit->selectedText().size());
    // For an editable combo box currentText() is the text of the field, so a chosen row that was
    // edited since finds no match below and no row stays current.
    const QString selected = m_comboPort->currentIndex() >= 0 ? m_comboPort->currentText() : QString();

    const QSignalBlocker block(m_comboPort);
    // Backwards, so that a removal does not shift the rows still to be checked.
    for (int i = m_comboPort->count() - 1; i >= 0; --i) {
        if (!texts.contains(m_comboPort->itemText(i)))
            m_comboPort->removeItem(i);
    }
    for (const QString& text : texts) {
        if (m_comboPort->findText(text, Qt::MatchExactly) < 0)
            m_comboPort->insertItem(SortedPosition(*m_comboPort, text), text);
    }
    m_comboPort->setCurrentIndex(selected.isEmpty() ? -1 : m_comboPort->findText(selected, Qt::MatchExactly));
    // setCurrentIndex() rewrites the field, so the typed text, then the selection or cursor, are
    // put back after it.
    edit->setText(typed);
    if (selectionLength > 0)
        edit->setSelection(selectionStart, selectionLength);
    else
        edit->setCursorPosition(cursor);
    FitListWidth();
}

void CPortSelectDlg::Preselect(const std::vector<CPortEntry>& entries)
{
    if (m_fieldTouched || !m_comboPort->currentText().isEmpty())
        return;
    const auto select = [this](const CPortEntry& entry) {
        const QString text = QString::fromStdString(PortEntryText(entry));
        m_comboPort->setCurrentIndex(m_comboPort->findText(text, Qt::MatchExactly));
    };
    const std::string& demo = m_options.demoPath;
    std::string path = demo;
    if (path.empty()) {
        const std::string remembered = m_options.memory.Load();
        // A remembered port that is listed is free: who holds it is not asked
        // again (a look through every process).
        for (const CPortEntry& entry : entries) {
            if (!remembered.empty() && SameDevice(entry.path, remembered)) {
                select(entry);
                return;
            }
        }
        path = DefaultPort(entries, remembered).path;
    }
    if (path.empty())
        return;
    for (const CPortEntry& entry : entries) {
        if (SameDevice(entry.path, path)) {
            select(entry);
            return;
        }
    }
    m_comboPort->setEditText(QString::fromStdString(path));
}

// QDialog::accept is virtual, so the button's click arrives here and OnOK decides whether the
// dialog may close.
void CPortSelectDlg::accept()
{
    OnOK();
}

void CPortSelectDlg::OnOK()
{
    if (m_connecting)
        return;  // one port at a time
    const QString text = m_comboPort->currentText();
    const PortText typed = ParsePortText(text.toStdString());
    if (typed.kind == PortText::Kind::Empty) {
        // Nothing to probe; tell what is wanted, without a box to dismiss.
        ShowHint(true);
        m_comboPort->setFocus(Qt::OtherFocusReason);
        return;
    }

    if (typed.kind == PortText::Kind::Number)
        m_choice.number = typed.number;
    const CPortStatus status = ResolvePortText(typed, m_map);
    if (!status.Usable()) {
        ShowRefusal(status);
        return;
    }
    m_typed = typed;
    SetConnecting(true);
    m_worker.Connect(QString::fromStdString(status.path));
}

void CPortSelectDlg::OnConnected(const CPortStatus& status)
{
    if (!m_connecting)
        return;  // not asked for by this dialog
    SetConnecting(false);
    if (!isVisible())
        return;  // cancelled meanwhile
    // A typed path, or a COM port the system did not list, takes a number
    // once it has opened.
    const bool unlisted = m_typed.kind == PortText::Kind::Path ||
                          (m_typed.kind == PortText::Kind::Number && !m_map.Find(m_typed.number));
    if (unlisted && (status.Usable() || status.unitSilent))
        m_choice.number = m_map.Register(status.path);
    if (!status.Usable()) {
        ShowRefusal(status);
        return;
    }
    // The demo's pseudo-terminal is gone with the program: not remembered.
    if (m_options.demoPath.empty() || !SameDevice(status.path, m_options.demoPath))
        m_options.memory.Store(status.path);
    m_choice.path = status.path;
    QDialog::accept();
}

void CPortSelectDlg::ShowRefusal(const CPortStatus& status)
{
    ShowMessage(this, PortRefusedText() + u'\n' + PortCauseText(status), MsgIcon::Warning);
}

void CPortSelectDlg::SetConnecting(bool connecting)
{
    m_connecting = connecting;
    // The list is not brought up to date meanwhile: the port being connected
    // is held by the worker and would drop out of it.
    if (connecting)
        m_refreshTimer.stop();
    else
        ScheduleRefresh();
    m_comboPort->setEnabled(!connecting);
    if (QWidget* button = FindTemplateControl(*this, ControlId::Ok))
        button->setEnabled(!connecting);
    if (connecting) {
        m_busy.emplace();
    } else {
        m_busy.reset();
        m_comboPort->setFocus(Qt::OtherFocusReason);
    }
}

void CPortSelectDlg::BuildFromTemplate()
{
    BuildTemplateControls(*this, kPortTemplate);
    m_comboPort = qobject_cast<QComboBox*>(FindTemplateControl(*this, ControlId::PortCombo));
    Q_ASSERT(m_comboPort);
    // A plain field: inline completion would take the first Enter for itself.
    m_comboPort->setCompleter(nullptr);
    m_comboPort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_comboPort->setMaxVisibleItems(kListRows);
    m_comboPort->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_comboPort->setAccessibleName(tr("Port"));
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setBuddy(m_comboPort);  // "Port:", the only label
    QWidget::setTabOrder(m_comboPort, FindTemplateControl(*this, ControlId::Ok));
    m_hint = new QLabel(tr("Vyberte port ze seznamu nebo napište jeho název, např. com3."), this);
    m_hint->setObjectName(QStringLiteral("portHint"));
    m_hint->setWordWrap(true);
    m_hint->setVisible(false);
}

void CPortSelectDlg::FitListWidth()
{
    // The field grows with the longest entry (and the dialog with it); the
    // dropped list must also leave room for its scroll bar.
    LayoutTemplateControls(*this, kPortTemplate);
    const DialogUnits units = DialogUnitsFor(font());
    // With baseX 6 the least width is (121 * 6 + 2) / 4 = 182 pixels; a dialog 250 wide gives 250
    // - 2 * 11 = 228.
    const int hintWidth = std::max(units.X(kHintWidth), width() - 2 * units.X(kHintLeft));
    m_hint->setGeometry(units.X(kHintLeft), units.Y(kHintTop), hintWidth, m_hint->heightForWidth(hintWidth));
    // LayoutTemplateControls has just reset the dialog to the template's size, so the room for the
    // hint is added after it each time.
    setFixedHeight(std::max(height(), m_hint->geometry().bottom() + units.Y(4)));
    QAbstractItemView* view = m_comboPort->view();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(view->sizeHintForColumn(0) + scrollBar + 2 * view->frameWidth());
}
