#include "port_select_dialog.h"

#include "busy_cursor.h"
#include "device_protocol.h"
#include "message_box.h"
#include "port_map.h"
#include "template_layout.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QShowEvent>
#include <QStyle>

#include <grp.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr char kRefused[] = "Tento port nelze použít!";
constexpr int kPortComboId = 1000;
// Rows of the dropped list: the template's 56 units less the field, 8 units a row.
constexpr int kListRows = 5;

// Case-insensitive text order of the list, so that com10..com16 stand
// between com1 and com2.
int SortedPosition(const QComboBox& combo, const QString& text)
{
    int pos = 0;
    while (pos < combo.count() && QString::compare(combo.itemText(pos), text, Qt::CaseInsensitive) <= 0)
        ++pos;
    return pos;
}

QString EntryText(const CPortEntry& entry)
{
    QString text = QStringLiteral("com%1  %2").arg(entry.number).arg(QString::fromStdString(entry.path));
    if (!entry.description.empty())
        text += QStringLiteral(" — ") + QString::fromStdString(entry.description);
    return text;
}

// Name of the group that owns `path`; empty when it cannot be told.
QString OwningGroup(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    struct group grp {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrgid_r(st.st_gid, &grp, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->gr_name);
}

// One line telling why `link` could not open `path`.
QString OpenFailureLine(const CSerialLink& link, const std::string& path)
{
    switch (link.LastOpenError()) {
    case OpenError::None:
        break;
    case OpenError::AccessDenied: {
        QString group = OwningGroup(path);
        if (group.isEmpty() || group == QLatin1String("root"))
            group = QStringLiteral("dialout");
        return QStringLiteral("Přístup k portu byl odepřen: uživatel musí patřit do skupiny „%1“, "
                              "která zařízení vlastní, a znovu se přihlásit.")
            .arg(group);
    }
    case OpenError::InUse:
        return QStringLiteral("Port používá jiný program.");
    case OpenError::NoDevice:
        return QStringLiteral("Takové zařízení neexistuje.");
    case OpenError::NotTerminal:
        return QStringLiteral("Zařízení není sériový port.");
    case OpenError::Other:
        if (link.LastOpenErrno() != 0)
            return QStringLiteral("Port se nepodařilo otevřít (%1).")
                .arg(QString::fromLocal8Bit(std::strerror(link.LastOpenErrno())));
        return QStringLiteral("Port se nepodařilo otevřít.");
    }
    return {};
}

}  // namespace

CPortSelectDlg::CPortSelectDlg(QWidget* parent) : QDialog(parent)
{
    BuildFromTemplate();
}

CPortSelectDlg::~CPortSelectDlg()
{
    m_link.Close();
}

int CPortSelectDlg::ParsePortText(const QString& text)
{
    const QString rest = text.mid(3);
    qsizetype i = 0;
    const auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (i < rest.size() && isSpace(rest[i]))
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == u'+' || rest[i] == u'-')) {
        negative = rest[i] == u'-';
        ++i;
    }
    // Accumulated as a negative number, so INT_MIN fits; saturates like strtol.
    long long value = 0;
    for (; i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9'; ++i) {
        value = value * 10 - (rest[i].unicode() - u'0');
        if (value < INT_MIN)
            return negative ? INT_MIN : INT_MAX;
    }
    if (negative)
        return static_cast<int>(value);
    return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}

void CPortSelectDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CPortSelectDlg::OnInitDialog()
{
    CPortMap& map = CPortMap::Global();
    for (int port = 1; port <= kMaxPort; ++port) {
        const std::optional<CPortEntry> entry = map.Find(port);
        if (!entry || !m_link.Open(port, kBaudRate))
            continue;
        const QString text = EntryText(*entry);
        m_comboPort->insertItem(SortedPosition(*m_comboPort, text), text);
        m_link.Close();
    }
    m_comboPort->setCurrentIndex(-1);
    m_comboPort->setEditText(QString());
    FitListWidth();
    return true;
}

void CPortSelectDlg::accept()
{
    OnOK();
}

void CPortSelectDlg::OnOK()
{
    const QString text = m_comboPort->currentText();
    if (text.isEmpty())
        return;

    int port = 0;
    const QString typedPath = text.trimmed();
    if (typedPath.startsWith(u'/'))
        port = CPortMap::Global().Register(QFile::encodeName(typedPath).toStdString());
    else
        port = ParsePortText(text);
    if (m_pnPort)
        *m_pnPort = port;

    bool opened = false;
    bool answered = false;
    {
        const CBusyCursor busy;
        opened = m_link.Open(port, kBaudRate);
        answered = ProbeUnit(m_link);
        m_link.Close();
    }
    if (answered) {
        QDialog::accept();
        return;
    }

    QString message = QString::fromUtf8(kRefused);
    if (!opened) {
        const std::optional<CPortEntry> entry = CPortMap::Global().Find(port);
        const QString cause = OpenFailureLine(m_link, entry ? entry->path : std::string());
        if (!cause.isEmpty())
            message += u'\n' + cause;
    }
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
}

void CPortSelectDlg::FitListWidth()
{
    // The field grows with the longest entry (and the dialog with it); the
    // dropped list must also leave room for its scroll bar.
    LayoutTemplateControls(*this, kPortTemplate);
    QAbstractItemView* view = m_comboPort->view();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(view->sizeHintForColumn(0) + scrollBar + 2 * view->frameWidth());
}
