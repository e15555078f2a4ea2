#include "status_line.h"

#include "template_layout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QStyle>

#include <algorithm>

namespace {

const char* const kStatusSeparator = "  ·  ";
// Set on the status line: its whole text, also when it is shown shortened.
const char* const kStatusLineText = "tikloStatusLine";
// Set on the notification object: the text last announced.
const char* const kNoticeText = "tikloNotice";

// A widget as assistive technology sees it: `role`, named by the text held
// in its property `nameProperty`. The status line is a status bar named by
// its whole text; the announcements are a notification named by the last
// outcome (screen readers speak a notification when it is shown, on AT-SPI
// the "object:state-changed:showing" event; it takes no focus).
class CNamedAccessible final : public QAccessibleWidget {
public:
    CNamedAccessible(QWidget* widget, QAccessible::Role role, const char* nameProperty)
        : QAccessibleWidget(widget, role), m_nameProperty(nameProperty)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->property(m_nameProperty).toString();
        return QAccessibleWidget::text(t);
    }

private:
    const char* m_nameProperty;
};

QAccessibleInterface* StatusLineAccessible(const QString& key, QObject* object)
{
    if (key == QLatin1String("QLabel") && object && object->property(kStatusLineText).isValid())
        return new CNamedAccessible(static_cast<QWidget*>(object), QAccessible::StatusBar, kStatusLineText);
    if (key == QLatin1String("QWidget") && object && object->property(kNoticeText).isValid())
        return new CNamedAccessible(static_cast<QWidget*>(object), QAccessible::Notification, kNoticeText);
    return nullptr;
}

}  // namespace

void CStatusLine::Build(QWidget& window)
{
    static const bool factoryInstalled = (QAccessible::installFactory(StatusLineAccessible), true);
    (void)factoryInstalled;
    m_label = new QLabel(&window);
    m_label->setObjectName(QStringLiteral("statusLine"));
    m_label->setProperty(kStatusLineText, QString());
    // Never shown to assistive technology (the name is the whole line); being
    // set, it keeps QLabel from sending a name change of its own on each
    // text, which would tell every change twice.
    m_label->setAccessibleName(QStringLiteral("statusLine"));
    m_label->setTextFormat(Qt::PlainText);
    const DialogUnits units = DialogUnitsFor(window.font());
    const int margin = units.X(7);
    const int lineHeight = m_label->sizeHint().height();
    const QSize area = window.size();
    m_label->setGeometry(margin, area.height(), area.width() - 2 * margin, lineHeight);
    window.setFixedSize(area.width(), area.height() + lineHeight + units.Y(5));
    // Takes no room and no focus: only its accessible events count.
    m_notice = new QWidget(&window);
    m_notice->setObjectName(QStringLiteral("statusNotice"));
    m_notice->setProperty(kNoticeText, QString());
    m_notice->setFocusPolicy(Qt::NoFocus);
    m_notice->setGeometry(margin, area.height(), 0, 0);

    m_noteRow = new QWidget(&window);
    m_noteRow->setObjectName(QStringLiteral("statusNote"));
    auto* layout = new QHBoxLayout(m_noteRow);
    layout->setContentsMargins(0, 0, 0, 0);
    m_noteIcon = new QLabel(m_noteRow);
    m_noteText = new QLabel(m_noteRow);
    m_noteText->setTextFormat(Qt::PlainText);
    m_noteText->setWordWrap(false);
    // The icon labels the text ("Varování: …"). Related so, the text is no
    // stray label of the window, which a screen reader would read before
    // each outcome as the window's own text, and the note (already in the
    // outcome's announcement) twice.
    m_noteIcon->setBuddy(m_noteText);
    layout->addWidget(m_noteIcon);
    layout->addWidget(m_noteText, 1);
    m_noteRow->setGeometry(margin, m_label->geometry().bottom() + 1 + units.Y(2), m_label->width(),
                           std::max(lineHeight, window.style()->pixelMetric(QStyle::PM_SmallIconSize)));
    m_noteRow->hide();
}

void CStatusLine::SetNote(const QString& text, NoteKind kind)
{
    m_note = text;
    QWidget& window = *m_noteRow->parentWidget();
    const int room = m_noteRow->height() + m_noteRow->y() - m_label->geometry().bottom() - 1;
    const bool shown = !m_noteRow->isHidden();
    if (text.isEmpty()) {
        if (shown) {
            m_noteRow->hide();
            window.setFixedSize(window.width(), window.height() - room);
        }
        return;
    }
    const QStyle::StandardPixmap icon =
        kind == NoteKind::Warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
    const int size = window.style()->pixelMetric(QStyle::PM_SmallIconSize);
    // Made only when the kind changes: every icon the style makes is a new
    // one, and each of its pixmaps would stay in the pixmap cache, a little
    // more memory after every job.
    if (m_noteKind != kind || m_noteIcon->pixmap().isNull()) {
        m_noteIcon->setPixmap(window.style()->standardIcon(icon, nullptr, &window).pixmap(size, size));
        m_noteKind = kind;
    }
    // A screen reader reads the row's text; the icon says what kind it is.
    // Names set only when they change: each setting tells of a new name.
    const QString kindName = kind == NoteKind::Warning ? tr("Varování") : tr("Poznámka");
    if (m_noteIcon->accessibleName() != kindName)
        m_noteIcon->setAccessibleName(kindName);
    m_noteIcon->setFixedSize(size, size);
    // Laid out only once shown: the text gets the row less the icon.
    const int width = m_noteRow->width() - size - m_noteRow->layout()->spacing();
    const QString shortened = m_noteText->fontMetrics().elidedText(text, Qt::ElideRight, width);
    m_noteText->setText(shortened);
    m_noteText->setToolTip(shortened == text ? QString() : text);
    if (m_noteText->accessibleName() != text)
        m_noteText->setAccessibleName(text);
    if (!shown) {
        m_noteRow->show();
        window.setFixedSize(window.width(), window.height() + room);
    }
}

bool CStatusLine::NoteShown() const
{
    return m_noteRow && !m_noteRow->isHidden();
}

void CStatusLine::Set(Field field, const QString& text)
{
    m_fields[static_cast<size_t>(field)] = text;
    Show();
}

void CStatusLine::Announce(Field field, const QString& shownText)
{
    Set(field, shownText);
    if (shownText.isEmpty())
        return;
    const QString text = m_note.isEmpty() ? shownText : shownText + u' ' + m_note;
    // Renamed first, so that a screen reader that keeps the names it has seen
    // reads the new one, then shown anew: that is what it speaks, once.
    if (m_notice->property(kNoticeText).toString() != text) {
        m_notice->setProperty(kNoticeText, text);
        QAccessibleEvent renamed(m_notice, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
    QAccessibleEvent shown(m_notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QString CStatusLine::Text() const
{
    QStringList parts;
    for (const QString& field : m_fields) {
        if (!field.isEmpty())
            parts << field;
    }
    return parts.join(QString::fromUtf8(kStatusSeparator));
}

QString CStatusLine::Fitted(const QFontMetrics& metrics, int width) const
{
    const QString text = Text();
    const QString& port = m_fields[static_cast<size_t>(Field::Port)];
    if (metrics.horizontalAdvance(text) <= width || port.isEmpty())
        return metrics.elidedText(text, Qt::ElideRight, width);
    if (text.size() == port.size())
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    const QString rest = text.mid(port.size());  // the separator and the fields after the path
    // The path keeps at least a few characters of either end.
    const int least = metrics.horizontalAdvance(port.left(4) + QStringLiteral("…") + port.right(4));
    const int forPort = std::max(least, width - metrics.horizontalAdvance(rest));
    return metrics.elidedText(metrics.elidedText(port, Qt::ElideMiddle, forPort) + rest, Qt::ElideRight, width);
}

QString CStatusLine::Announced() const
{
    return m_notice ? m_notice->property(kNoticeText).toString() : QString();
}

void CStatusLine::Show()
{
    // Too long for the window: the device path gives way first, shortened in
    // its middle, then what follows it is cut at its end, so that how it
    // begins (what happened) stays. The whole line stays in the tooltip.
    const QString text = Text();
    const QString shown = Fitted(m_label->fontMetrics(), m_label->width());
    const bool changed = m_label->property(kStatusLineText).toString() != text;
    m_label->setProperty(kStatusLineText, text);
    m_label->setText(shown);
    m_label->setToolTip(shown == text ? QString() : text);
    if (!changed)
        return;
    QAccessibleEvent renamed(m_label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}
