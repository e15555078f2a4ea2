/*
 * Runs the dialog that picks a serial port and checks that a unit answers on it. While it is
 * visible, a timer lists the ports, merges changes into the combo box and offers a default as long
 * as the field is empty and untouched. Enter or the button leads through accept() to OnOK, which
 * parses the field, resolves it to a path, probes it over m_link and accepts the dialog only on
 * success. The creator sets the public fields for the demo path, the trace and the port number
 * before the dialog is shown.
 */
#include "port_select_dialog.h"

#include "busy_cursor.h"
#include "cause_text.h"
#include "device_protocol.h"
#include "message_box.h"
#include "port_check.h"
#include "port_map.h"
#include "port_text.h"
#include "template_layout.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QHideEvent>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int kPortComboId = 1000;
constexpr int kConnectButtonId = 1;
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

CPortSelectDlg::CPortSelectDlg(CPortMap& map, QWidget* parent) : QDialog(parent), m_map(map), m_portList(map)
{
    // Must come first: the connections below need m_comboPort, which is null until then.
    BuildFromTemplate();
    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CPortSelectDlg::OnRefreshTimer);
    // textEdited reports only edits by the user, so the setText() in ShowList does not mark the
    // field as touched.
    connect(m_comboPort->lineEdit(), &QLineEdit::textEdited, this, [this] {
        m_fieldTouched = true;
        ShowHint(false);
    });
    connect(m_comboPort, &QComboBox::activated, this, [this] { m_fieldTouched = true; });
}

CPortSelectDlg::~CPortSelectDlg()
{
    m_link.Close();
}

void CPortSelectDlg::showEvent(QShowEvent* event)
{
    // The list is filled here and not in the constructor, so that an m_demoPath set after
    // construction is known when the default is chosen.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    m_refreshTimer.start();
    QDialog::showEvent(event);
}

void CPortSelectDlg::hideEvent(QHideEvent* event)
{
    m_refreshTimer.stop();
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
    const std::vector<CPortEntry> entries = m_portList.List();
    // Before Preselect, which looks its port up among the rows of the combo box.
    ShowList(entries);
    Preselect(entries);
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
    // This runs at each refresh, so while nothing has been offered, a port plugged in later can
    // still be preselected.
    if (m_fieldTouched || !m_comboPort->currentText().isEmpty())
        return;
    const auto select = [this](const CPortEntry& entry) {
        const QString text = QString::fromStdString(PortEntryText(entry));
        m_comboPort->setCurrentIndex(m_comboPort->findText(text, Qt::MatchExactly));
    };
    // With a demo path set, the remembered port is not even loaded.
    const std::string path = m_demoPath.empty() ? DefaultPort(entries, m_portMemory.Load()).path : m_demoPath;
    if (path.empty())
        return;
    for (const CPortEntry& entry : entries) {
        if (SameDevice(entry.path, path)) {
            select(entry);
            return;
        }
    }
    // The wanted device is not in the list, so its path is offered as plain text.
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
    const QString text = m_comboPort->currentText();
    const PortText typed = ParsePortText(text.toStdString());
    if (typed.kind == PortText::Kind::Empty) {
        // Nothing to probe; tell what is wanted, without a box to dismiss.
        ShowHint(true);
        m_comboPort->setFocus(Qt::OtherFocusReason);
        return;
    }

    CPortStatus status = ResolvePortText(typed, m_map);
    // Copied because the result of ConnectUnit replaces status below.
    const std::string path = status.path;
    // A typed number is passed on even if the port is then refused.
    if (typed.kind == PortText::Kind::Number && m_pnPort)
        *m_pnPort = typed.number;

    if (status.Usable()) {
        // This object ends with the block, before a refusal is shown.
        const CBusyCursor busy;
        // The demo's pseudo-terminal is gone with the program: not remembered.
        const CPortMemory* memory = !m_demoPath.empty() && SameDevice(path, m_demoPath) ? nullptr : &m_portMemory;
        std::optional<CTracedChannel> traced;
        if (m_pTrace)
            traced.emplace(m_link, *m_pTrace);
        status = ConnectUnit(m_link, path, memory, traced ? &*traced : nullptr);
        if (m_pTrace)
            m_pTrace->Flush();
        // A typed path takes a number once it has opened.
        if (typed.kind == PortText::Kind::Path && (status.Usable() || status.unitSilent)) {
            const int number = m_map.Register(path);
            if (m_pnPort)
                *m_pnPort = number;
        }
        // The window opens the port on its own thread.
        m_link.Close();
    }
    if (status.Usable()) {
        m_openedPath = path;
        // The base class version: calling accept() here would lead back into OnOK.
        QDialog::accept();
        return;
    }
    const QString message = PortRefusedText() + u'\n' + PortCauseText(status);
    ShowMessage(this, message, MsgIcon::Warning);
}

void CPortSelectDlg::BuildFromTemplate()
{
    BuildTemplateControls(*this, kPortTemplate);
    m_comboPort = qobject_cast<QComboBox*>(FindTemplateControl(*this, kPortComboId));
    Q_ASSERT(m_comboPort);
    // A plain field: inline completion would take the first Enter for itself.
    m_comboPort->setCompleter(nullptr);
    m_comboPort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_comboPort->setMaxVisibleItems(kListRows);
    m_comboPort->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_comboPort->setAccessibleName(tr("Port"));
    // Runs before m_hint is created, so the hint gets no buddy.
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setBuddy(m_comboPort);  // "Port:", the only label
    QWidget::setTabOrder(m_comboPort, FindTemplateControl(*this, kConnectButtonId));
    // Carries no template index, so LayoutTemplateControls passes over it and FitListWidth places
    // it.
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
