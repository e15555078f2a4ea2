/*
 * Turns a dialog template into Qt widgets and places them in pixels. Building creates a widget per
 * template entry, tags it with its id and index, chains the tab order and ends in the layout step.
 * That step finds the widgets again through the index, so it can be repeated without the list that
 * building returned. It turns size hints into spans on both axes, resolves those to pixel edges
 * and sets the geometry from them. The pickers get event filters and display formats rewritten
 * from the locale's short ones.
 */
#include "template_layout.h"

#include "date_picker.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <map>

// Q_INIT_RESOURCE must be used outside any namespace. The resources live in
// a static library, so nothing would pull them into the program otherwise.
static void InitTikloResources()
{
    Q_INIT_RESOURCE(tiklo);
}

namespace {

// Dynamic properties left on the built widgets. Static entries share one id, so the index is what
// ties a widget to its template entry in a later layout.
const char* const kIdProperty = "tikloTemplateId";
const char* const kIndexProperty = "tikloTemplateIndex";

// Date range the pickers accept: every date the unit can report as valid.
const QDate kFirstDate(100, 1, 1);
const QDate kLastDate(9999, 12, 31);

// A click into a picker's field selects the whole field under the mouse, so
// that typed digits replace it (without this, typing into a full field after
// a click is refused). A selection the user dragged is left alone.
class CSelectSectionOnClick final : public QObject {
public:
    explicit CSelectSectionOnClick(QDateTimeEdit* edit) : QObject(edit), m_edit(edit) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* line = qobject_cast<QLineEdit*>(watched);
            if (line && !line->hasSelectedText()) {
                QDateTimeEdit* edit = m_edit;
                // Deferred by a zero timer: the filter runs before the line edit handles the
                // release, and the section is to be read after that. With the picker as context
                // object, the call is dropped if the picker is deleted first.
                QTimer::singleShot(0, edit, [edit] { edit->setSelectedSection(edit->currentSection()); });
            }
        }
        return false;
    }

private:
    QDateTimeEdit* m_edit;
};

void SelectSectionOnClick(QDateTimeEdit* edit)
{
    if (auto* line = edit->findChild<QLineEdit*>())
        line->installEventFilter(new CSelectSectionOnClick(edit));
}

// Alt+Down and F4 open a date picker's calendar, as they drop a combo box's
// list: the picker itself opens it only on a click on its arrow, which is
// what this hands it.
class CCalendarKeys final : public QObject {
public:
    explicit CCalendarKeys(QDateEdit* edit) : QObject(edit), m_edit(edit) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers are compared for equality, so Alt+F4 and Ctrl+Alt+Down pass on untouched.
        const bool altDown = key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier;
        const bool f4 = key->key() == Qt::Key_F4 && key->modifiers() == Qt::NoModifier;
        if (!altDown && !f4)
            return false;
        QStyleOptionComboBox option;
        option.initFrom(m_edit);
        option.subControls = QStyle::SC_All;
        option.editable = true;
        const QRect arrow =
            m_edit->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, m_edit);
        const QPointF at = arrow.isValid() ? QPointF(arrow.center()) : QPointF(m_edit->width() - 4, m_edit->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, m_edit->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_edit, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, m_edit->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(m_edit, &release);
        return true;
    }

private:
    QDateEdit* m_edit;
};

// Where a span [from, to] of template units must be at least `need` pixels.
struct Span {
    int from;
    int to;
    int need;
};

// Maps the template coordinates of one axis to pixels: each point keeps its
// scaled distance to the previous one unless a span ending there needs more,
// in which case it and everything after it moves on by the difference.
template <typename Scale>
std::map<int, int> ResolveAxis(const std::vector<Span>& spans, int extent, Scale scale)
{
    // Both ends of the dialog are points too, so the caller can look up `extent` even if no
    // control ends there.
    std::vector<int> points{0, extent};
    for (const Span& s : spans) {
        points.push_back(s.from);
        points.push_back(s.to);
    }
    std::sort(points.begin(), points.end());
    // Equal coordinates become one point: controls that share an edge in the template share it in
    // pixels.
    points.erase(std::unique(points.begin(), points.end()), points.end());

    std::map<int, int> pixel;
    for (size_t i = 0; i < points.size(); ++i) {
        const int p = points[i];
        // Differences of scaled values, not scaled differences: where no span grows they add up to
        // scale(p), so rounding errors do not pile up. With a scale of 2 and a span [10, 50] that
        // needs 110, 10 goes to 20 and 50 to max(100, 130) = 130; 60 then follows at 130 + 120 -
        // 100 = 150.
        int at = i == 0 ? scale(p) : pixel[points[i - 1]] + scale(p) - scale(points[i - 1]);
        for (const Span& s : spans) {
            // Points are resolved in ascending order, so pixel[s.from] is already final here. A
            // span of zero length asks for nothing.
            if (s.to == p && s.from < p)
                at = std::max(at, pixel[s.from] + s.need);
        }
        pixel[p] = at;
    }
    return pixel;
}

// Walks `format` outside its quoted literals; `visit(index, runLength)` is
// called for each run of one repeated letter.
template <typename Visit>
void ForEachFormatRun(const QString& format, Visit visit)
{
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        // A doubled quote counts as an empty literal, and an unclosed one runs to the end of the
        // format.
        if (c == u'\'') {
            const qsizetype close = format.indexOf(u'\'', i + 1);
            i = close < 0 ? format.size() : close + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        if (c.isLetter())
            visit(i, run);
        i += run;
    }
}

QWidget* CreateControl(QDialog& dialog, const DlgControl& control)
{
    const QString text = QCoreApplication::translate("DlgTemplate", control.text);
    switch (control.kind) {
    case DlgKind::PushButton:
    case DlgKind::DefaultButton: {
        auto* button = new QPushButton(text, &dialog);
        button->setDefault(control.kind == DlgKind::DefaultButton);
        if (control.id == 1)
            QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::accept);
        else if (control.id == 2)
            QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::reject);
        return button;
    }
    case DlgKind::Label: {
        auto* label = new QLabel(text, &dialog);
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    case DlgKind::DatePicker: {
        auto* edit = new CDatePicker(&dialog);
        edit->setDisplayFormat(PickerDateFormat(edit->locale().dateFormat(QLocale::ShortFormat)));
        // By default QDateTimeEdit begins in 1752, so earlier dates from the unit would not fit
        // the picker.
        edit->setDateRange(kFirstDate, kLastDate);
        edit->setCalendarPopup(true);
        edit->setFocusPolicy(Qt::StrongFocus);
        SelectSectionOnClick(edit);
        edit->installEventFilter(new CCalendarKeys(edit));
        return edit;
    }
    case DlgKind::TimePicker: {
        auto* edit = new QTimeEdit(&dialog);
        edit->setDisplayFormat(PickerTimeFormat(edit->locale().timeFormat(QLocale::ShortFormat)));
        edit->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        edit->setFocusPolicy(Qt::StrongFocus);
        SelectSectionOnClick(edit);
        return edit;
    }
    case DlgKind::ComboBox: {
        auto* combo = new QComboBox(&dialog);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        return combo;
    }
    case DlgKind::Icon: {
        auto* label = new QLabel(&dialog);
        label->setPixmap(AppIcon().pixmap(QSize(32, 32)));
        return label;
    }
    }
    // A kind the switch does not handle still yields a widget, which keeps one widget per entry
    // and spares the caller a null check.
    return new QWidget(&dialog);
}

}  // namespace

int DialogUnits::X(int dlu) const
{
    // Integer division truncates toward zero, so half the divisor is added with the sign of `dlu`
    // to round to the nearest on both sides. With baseX 7, 5 units give (35 + 2) / 4 = 9 for 8.75,
    // and -5 units give -37 / 4 = -9.
    return (dlu * baseX + (dlu < 0 ? -2 : 2)) / 4;
}

int DialogUnits::Y(int dlu) const
{
    return (dlu * baseY + (dlu < 0 ? -4 : 4)) / 8;
}

DialogUnits DialogUnitsFor(const QFont& font)
{
    const QFontMetrics metrics(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits units;
    // The width of the 52 letters over 26 is twice their average; adding 1 and halving rounds it.
    // A width of 340 gives 13, then 14 / 2 = 7 for an average of about 6.5.
    units.baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    units.baseY = metrics.height();
    return units;
}

QString PickerDateFormat(const QString& format)
{
    // The result is built apart from `format`, so the positions reported by the walk stay valid.
    // In "d.M.yy" the run at 4 appends "d.M." and "yyyy" and moves `copied` to 6; a format without
    // a year comes back unchanged.
    QString result;
    qsizetype copied = 0;
    ForEachFormatRun(format, [&](qsizetype at, qsizetype run) {
        if (format[at] != u'y')
            return;
        result += format.mid(copied, at - copied) + QStringLiteral("yyyy");
        copied = at + run;
    });
    return result + format.mid(copied);
}

QString PickerTimeFormat(const QString& shortTimeFormat)
{
    QString format = shortTimeFormat;

    // Drop any time-zone field with the blank before it; last first, so that
    // the positions found stay valid.
    std::vector<std::pair<qsizetype, qsizetype>> zones;
    ForEachFormatRun(format, [&](qsizetype at, qsizetype run) {
        if (format[at] == u't')
            zones.emplace_back(at, run);
    });
    for (auto it = zones.rbegin(); it != zones.rend(); ++it) {
        // For "HH:mm t" the zone is at 6 with length 1; `from` steps back to 5 and two characters
        // go, leaving "HH:mm".
        qsizetype from = it->first;
        while (from > 0 && format[from - 1].isSpace())
            --from;
        format.remove(from, it->first + it->second - from);
    }

    bool hasSeconds = false;
    qsizetype minutesEnd = -1;
    QChar separator = u':';
    ForEachFormatRun(format, [&](qsizetype at, qsizetype run) {
        if (format[at] == u's')
            hasSeconds = true;
        if (format[at] == u'm') {
            minutesEnd = at + run;
            // The character right before the minutes is taken over for the seconds, so "h.mm AP"
            // becomes "h.mm.ss AP". A letter, quote or blank there is no separator, and the colon
            // stays.
            if (at > 0 && !format[at - 1].isLetter() && format[at - 1] != u'\'' && !format[at - 1].isSpace())
                separator = format[at - 1];
        }
    });
    if (!hasSeconds) {
        // No minutes to put the seconds behind: a fixed format replaces the locale's.
        if (minutesEnd < 0)
            return QStringLiteral("HH:mm:ss");
        format.insert(minutesEnd, separator + QStringLiteral("ss"));
    }
    // A zone field at the front leaves the blank that followed it, which goes here.
    return format.trimmed();
}

QIcon AppIcon()
{
    // The comma expression gives the static a value, so the resources are registered on the first
    // call and not again; the picture itself is read on each call.
    static const bool loaded = (InitTikloResources(), true);
    (void)loaded;
    // Read as the PNG it is: a reader left to guess the format (as QIcon's
    // own from a file name) first loads every image-format plugin to ask.
    QImageReader reader(QStringLiteral(":/tiklo.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

std::vector<QWidget*> BuildTemplateControls(QDialog& dialog, const DlgTemplate& tmpl)
{
    dialog.setWindowTitle(QCoreApplication::translate("DlgTemplate", tmpl.caption));
    // CustomizeWindowHint switches off the default hints, leaving those listed. Changing the flags
    // hides a visible window, so this belongs before the dialog is shown.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);

    std::vector<QWidget*> widgets;
    widgets.reserve(tmpl.controls.size());
    QWidget* previousStop = nullptr;
    for (size_t index = 0; index < tmpl.controls.size(); ++index) {
        const DlgControl& control = tmpl.controls[index];
        QWidget* widget = CreateControl(dialog, control);
        widget->setProperty(kIdProperty, control.id);
        widget->setProperty(kIndexProperty, static_cast<int>(index));
        widget->setObjectName(control.id == kStaticId ? QStringLiteral("static%1").arg(index)
                                                      : QStringLiteral("ctl%1").arg(control.id));
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previousStop)
                QWidget::setTabOrder(previousStop, widget);
            previousStop = widget;
        }
        widgets.push_back(widget);
    }
    LayoutTemplateControls(dialog, tmpl);
    return widgets;
}

void LayoutTemplateControls(QDialog& dialog, const DlgTemplate& tmpl)
{
    // Slots are filled by index, not by the order of the children. A slot without a child stays
    // null, and both loops below skip it.
    std::vector<QWidget*> widgets(tmpl.controls.size(), nullptr);
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant index = child->property(kIndexProperty);
        if (index.isValid() && index.toInt() >= 0 && static_cast<size_t>(index.toInt()) < widgets.size())
            widgets[static_cast<size_t>(index.toInt())] = child;
    }

    std::vector<Span> across;
    std::vector<Span> down;
    for (size_t i = 0; i < widgets.size(); ++i) {
        if (!widgets[i])
            continue;
        const DlgControl& c = tmpl.controls[i];
        const QSize hint = widgets[i]->sizeHint().expandedTo(widgets[i]->minimumSizeHint());
        across.push_back({c.x, c.x + c.cx, hint.width()});
        down.push_back({c.y, c.y + c.cy, hint.height()});
    }

    const DialogUnits units = DialogUnitsFor(dialog.font());
    const std::map<int, int> px = ResolveAxis(across, tmpl.cx, [&](int dlu) { return units.X(dlu); });
    const std::map<int, int> py = ResolveAxis(down, tmpl.cy, [&](int dlu) { return units.Y(dlu); });

    for (size_t i = 0; i < widgets.size(); ++i) {
        if (!widgets[i])
            continue;
        const DlgControl& c = tmpl.controls[i];
        // The lookups cannot miss: the same widgets gave their edges to ResolveAxis above. A
        // control can end up wider than its hint when another one pushes its right edge.
        const int left = px.at(c.x);
        const int top = py.at(c.y);
        int height = py.at(c.y + c.cy) - top;
        if (c.kind == DlgKind::ComboBox)  // the template height includes the dropped list
            height = widgets[i]->sizeHint().height();
        widgets[i]->setGeometry(left, top, px.at(c.x + c.cx) - left, height);
    }
    dialog.setFixedSize(px.at(tmpl.cx), py.at(tmpl.cy));
}

QWidget* FindTemplateControl(const QWidget& dialog, int id)
{
    // Static entries share this id and untagged widgets report it, so it names no single control.
    if (id == kStaticId)
        return nullptr;
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (TemplateControlId(child) == id)
            return child;
    }
    return nullptr;
}

int TemplateControlId(const QWidget* widget)
{
    if (!widget)
        return kStaticId;
    const QVariant id = widget->property(kIdProperty);
    return id.isValid() ? id.toInt() : kStaticId;
}
