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
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const DialogUnits units = DialogUnitsFor(window.font());
    const int margin = units.X(7);
    m_lineHeight = m_label->sizeHint().height();
    m_noteGap = units.Y(2);
    m_bottomMargin = units.Y(5);
    const QSize area = window.size();
    m_top = area.height();
    m_label->setGeometry(margin, m_top, area.width() - 2 * margin, m_lineHeight);
    window.setFixedSize(area.width(), m_top + m_lineHeight + m_bottomMargin);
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
    m_noteText->setWordWrap(true);
    // The icon labels the text ("Varování: …"). Related so, the text is no
    // stray label of the window, which a screen reader would read before
    // each outcome as the window's own text, and the note (already in the
    // outcome's announcement) twice.
    m_noteIcon->setBuddy(m_noteText);
    layout->addWidget(m_noteIcon, 0, Qt::AlignTop);
    layout->addWidget(m_noteText, 1);
    m_noteRow->setGeometry(margin, m_label->geometry().bottom() + 1 + m_noteGap, m_label->width(),
                           std::max(m_lineHeight, window.style()->pixelMetric(QStyle::PM_SmallIconSize)));
    m_noteRow->hide();
}

void CStatusLine::SetNote(const QString& text, NoteKind kind)
{
    m_note = text;
    QWidget& window = *m_noteRow->parentWidget();
    if (text.isEmpty()) {
        if (!m_noteRow->isHidden()) {
            m_noteRow->hide();
            Layout();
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
    m_noteText->setText(text);
    if (m_noteText->accessibleName() != text)
        m_noteText->setAccessibleName(text);
    m_noteRow->show();
    Layout();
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

QString CStatusLine::Announced() const
{
    return m_notice ? m_notice->property(kNoticeText).toString() : QString();
}

namespace {

// `text` with a place to break after each "/", "-" and "_" of a word too long
// for a line (a device path): a zero-width space, which QLabel's wrapping
// takes as one and no one sees.
QString Breakable(const QString& text, const QFontMetrics& metrics, int width)
{
    QString result;
    result.reserve(text.size() + 16);
    for (const QString& word : text.split(u' ')) {
        if (!result.isEmpty())
            result += u' ';
        if (metrics.horizontalAdvance(word) <= width) {
            result += word;
            continue;
        }
        for (const QChar c : word) {
            result += c;
            if (c == u'/' || c == u'-' || c == u'_')
                result += QChar(0x200B);
        }
    }
    return result;
}

// The height `label` needs for its text at its width; one line at least.
int WrappedHeight(const QLabel& label, int least)
{
    return std::max(least, label.heightForWidth(label.width()));
}

}  // namespace

void CStatusLine::Show()
{
    const QString text = Text();
    const bool changed = m_label->property(kStatusLineText).toString() != text;
    m_label->setProperty(kStatusLineText, text);
    m_label->setText(Breakable(text, m_label->fontMetrics(), m_label->width()));
    Layout();
    if (!changed)
        return;
    QAccessibleEvent renamed(m_label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

void CStatusLine::Layout()
{
    QWidget& window = *m_label->parentWidget();
    m_label->resize(m_label->width(), WrappedHeight(*m_label, m_lineHeight));
    int bottom = m_label->geometry().bottom() + 1;
    if (!m_noteRow->isHidden()) {
        // The text gets the row less the icon.
        const int textWidth = m_noteRow->width() - m_noteIcon->width() - m_noteRow->layout()->spacing();
        const int textHeight = std::max(m_lineHeight, m_noteText->heightForWidth(textWidth));
        m_noteRow->setGeometry(m_noteRow->x(), bottom + m_noteGap, m_noteRow->width(),
                               std::max(textHeight, m_noteIcon->height()));
        bottom = m_noteRow->geometry().bottom() + 1;
    }
    const int height = bottom + m_bottomMargin;
    if (window.height() != height)
        window.setFixedSize(window.width(), height);
}
