/*
 * Lets a date be typed through steps at which it does not exist, such as 31.02. on the way to
 * 31.10. keyPressEvent leaves digits to QDateEdit until TakeOver sees such a date; from then on
 * m_typed holds the three fields as text, TypeKey edits them and Update shows them. Typing ends
 * when Update finds a real date within the picker's range, or in EndTyping, when the focus leaves
 * or a key comes that TypeKey does not know. m_movedOn remembers, for one key, that a digit has
 * already made the move to the next field.
 */
#include "date_picker.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

enum class Field { Day, Month, Year };

// The day, month and year fields of `format` (a picker's display format) in
// their order, and the separator after each but the last.
struct FormatFields {
    std::vector<Field> order;
    QStringList separators;
    bool monthName = false;  // the month is shown by name (MMM), not typed as a number
};

// A run of the same letter counts as one field: "dd.MM.yyyy" gives Day, Month, Year and the
// separators "." and ".". What follows the last field is not kept, so there is one separator fewer
// than fields.
FormatFields FieldsOf(const QString& format)
{
    FormatFields result;
    QChar last;
    QString separator;
    int monthRun = 0;
    for (const QChar c : format) {
        monthRun = c == u'M' ? monthRun + 1 : 0;
        result.monthName = result.monthName || monthRun >= 3;
        if (c == u'd' || c == u'M' || c == u'y') {
            if (c != last) {
                if (!result.order.empty())
                    result.separators << separator;
                separator.clear();
                result.order.push_back(c == u'd' ? Field::Day : c == u'M' ? Field::Month : Field::Year);
            }
        } else if (c != u'\'') {
            separator += c;
        }
        last = c;
    }
    return result;
}

// Takes punctuation and the space alike, whichever separator the format itself uses.
bool IsSeparatorKey(const QKeyEvent* event)
{
    const QString text = event->text();
    return text.size() == 1 && !text[0].isLetterOrNumber() && text[0].isPrint();
}

bool IsDigitKey(const QKeyEvent* event)
{
    const QString text = event->text();
    // Digits from the numeric keypad carry KeypadModifier, so that one modifier is let through.
    return text.size() == 1 && text[0].isDigit() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

int Width(Field field)
{
    return field == Field::Year ? 4 : 2;
}

}  // namespace

QString CDatePicker::Text(const Typed& typed) const
{
    const FormatFields format = FieldsOf(displayFormat());
    QString text;
    for (qsizetype i = 0; i < typed.fields.size(); ++i)
        text += typed.fields[i] + (i < format.separators.size() ? format.separators[i] : QString());
    return text;
}

// Matches the typed fields to the format by position. An emptied day or month reads as 0, which
// makes the date invalid, and a year counts only with all four digits, so "26" is not read as the
// year 26.
std::optional<QDate> CDatePicker::DateOf(const Typed& typed) const
{
    const FormatFields format = FieldsOf(displayFormat());
    int day = 0, month = 0, year = 0;
    for (size_t i = 0; i < format.order.size() && i < static_cast<size_t>(typed.fields.size()); ++i) {
        const QString& text = typed.fields[static_cast<qsizetype>(i)];
        if (format.order[i] == Field::Year && text.size() != 4)
            return std::nullopt;
        (format.order[i] == Field::Day ? day : format.order[i] == Field::Month ? month : year) = text.toInt();
    }
    const QDate date(year, month, day);
    if (!date.isValid() || date < minimumDate() || date > maximumDate())
        return std::nullopt;
    return date;
}

// Tries the digit on a copy of the line's text, in place of the selection or at the cursor, and
// changes nothing in the picker. Without a result the key is left to the plain picker.
std::optional<CDatePicker::Typed> CDatePicker::TakeOver(const QString& digit) const
{
    const FormatFields format = FieldsOf(displayFormat());
    // The split below finds numbers only, so a month shown by name cannot be taken over.
    if (format.order.size() != 3 || format.monthName)
        return std::nullopt;
    const QLineEdit* line = lineEdit();
    QString text = line->text();
    int at = line->cursorPosition();
    if (line->hasSelectedText()) {
        at = line->selectionStart();
        text.remove(at, line->selectedText().size());
    }
    text.insert(at, digit);
    static const QRegularExpression separators(QStringLiteral("[^0-9]+"));
    const QStringList fields = text.split(separators, Qt::SkipEmptyParts);
    if (fields.size() != 3)
        return std::nullopt;
    int day = 0, month = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (format.order[i] == Field::Day)
            day = fields[static_cast<qsizetype>(i)].toInt();
        else if (format.order[i] == Field::Month)
            month = fields[static_cast<qsizetype>(i)].toInt();
    }
    // Only a day and a month that could both be right, and do not make a
    // date in the year shown: what the plain picker would refuse.
    if (day < 1 || day > 31 || month < 1 || month > 12 || QDate::isValid(date().year(), month, day))
        return std::nullopt;
    Typed typed;
    typed.fields = fields;
    const int section = currentSectionIndex();
    typed.field = std::clamp(section, 0, 2);
    // A field this digit has filled passes the typing on: "31" in the day of 31.02. makes the
    // month the current field and fresh, so the next digit replaces "02" instead of adding to it.
    typed.fresh = fields[typed.field].size() >= Width(format.order[static_cast<size_t>(typed.field)]);
    if (typed.fresh && typed.field < 2)
        ++typed.field;
    return typed;
}

// Needs m_typed to be set. Returns false for a key it has no use for, and then leaves the typed
// fields as they were.
bool CDatePicker::TypeKey(const QKeyEvent* event)
{
    Typed& typed = *m_typed;
    const FormatFields format = FieldsOf(displayFormat());
    // The year has no field after it, so once full it only becomes fresh, and a fifth digit starts
    // it anew.
    const auto next = [&] {
        if (typed.field < 2)
            ++typed.field;
        typed.fresh = true;
    };
    if (IsDigitKey(event)) {
        QString& field = typed.fields[typed.field];
        field = typed.fresh ? event->text() : field + event->text();
        typed.fresh = false;
        if (field.size() >= Width(format.order[static_cast<size_t>(typed.field)]))
            next();
        return true;
    }
    if (IsSeparatorKey(event) || event->key() == Qt::Key_Right) {
        next();
        return true;
    }
    if (event->key() == Qt::Key_Left) {
        typed.field = std::max(0, typed.field - 1);
        typed.fresh = true;
        return true;
    }
    if (event->key() == Qt::Key_Backspace) {
        typed.fields[typed.field].chop(1);
        // Not fresh, so the next digit is added to what is left, and Update does not judge the
        // shortened field.
        typed.fresh = false;
        return true;
    }
    return false;
}

void CDatePicker::ShowText(const QString& text)
{
    // Unseen by the picker, which would read the text as a date and clamp
    // it (31.02. to 28.02.), both through its validator and on the change.
    QLineEdit* line = lineEdit();
    const QSignalBlocker quiet(line);
    const QValidator* validator = line->validator();
    line->setValidator(nullptr);
    line->setText(text);
    line->setValidator(validator);
}

void CDatePicker::Update()
{
    // Judged once a field is done, not while one is half typed (the "2" of
    // a day "28").
    const std::optional<QDate> date = m_typed->fresh ? DateOf(*m_typed) : std::nullopt;
    // After 31.02. was taken over, "1" shows 31.1. and waits, although that date exists; the "0"
    // fills the month and 31.10. is set. The line first gets the picker's old date back, so that
    // text and value agree again before setDate changes them.
    if (date) {
        m_typed.reset();
        ShowText(textFromDateTime(dateTime()));
        setDate(*date);
        return;
    }
    ShowText(Text(*m_typed));
}

void CDatePicker::EndTyping()
{
    if (!m_typed)
        return;
    // The text and the date are taken before m_typed is cleared. It is cleared before the signal
    // goes out, so a slot that moves the focus finds no typing left to end.
    const QString text = Text(*m_typed);
    const std::optional<QDate> date = DateOf(*m_typed);
    m_typed.reset();
    ShowText(textFromDateTime(dateTime()));
    if (date)
        setDate(*date);  // left with a date that exists after all
    else
        emit ImpossibleDateTyped(text);
}

// Tells which plain arrow keys keyPressEvent would handle itself in the present state. It only
// reads m_movedOn, so asking does not use the flag up.
bool CDatePicker::HandlesKey(const QKeyEvent* event) const
{
    if (event->modifiers() != Qt::NoModifier)
        return false;
    if (m_typed)
        return event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    return m_movedOn && event->key() == Qt::Key_Right;
}

void CDatePicker::focusInEvent(QFocusEvent* event)
{
    m_movedOn = false;
    QDateEdit::focusInEvent(event);
    // Come back to with Shift+Tab, the field starts at its first part as with
    // Tab, not at the year: a date typed whole must not land in the year.
    if (event->reason() == Qt::BacktabFocusReason) {
        setCurrentSectionIndex(0);
        setSelectedSection(sectionAt(0));
    }
}

void CDatePicker::focusOutEvent(QFocusEvent* event)
{
    // Comes first, so that QDateEdit finds a date of its own in the line, not the impossible text.
    EndTyping();
    QDateEdit::focusOutEvent(event);
}

void CDatePicker::keyPressEvent(QKeyEvent* event)
{
    // The flag is cleared for every key, whichever branch follows; only a digit sets it again.
    const bool movedOn = std::exchange(m_movedOn, false);
    if (m_typed) {
        // "31" has already moved on to the month, so the "." typed after it is swallowed; TypeKey
        // would skip the month.
        if (movedOn && (IsSeparatorKey(event) || event->key() == Qt::Key_Right)) {
            event->accept();
            return;
        }
        if (TypeKey(event)) {
            event->accept();
            // Must be read before Update, which may clear m_typed.
            m_movedOn = m_typed->fresh && IsDigitKey(event);
            Update();
            return;
        }
        // The key goes to QDateEdit only after the line holds a real date again.
        EndTyping();
        QDateEdit::keyPressEvent(event);
        return;
    }
    if (movedOn && (IsSeparatorKey(event) || (event->key() == Qt::Key_Right && event->modifiers() == Qt::NoModifier))) {
        event->accept();  // the move the user meant has been made
        return;
    }
    if (IsDigitKey(event)) {
        if (std::optional<Typed> typed = TakeOver(event->text())) {
            event->accept();
            m_typed = std::move(typed);
            m_movedOn = m_typed->fresh;
            Update();
            return;
        }
        // The plain picker may move on by itself after a full field; a changed section shows that,
        // so a separator typed next is swallowed here too.
        const Section before = currentSection();
        QDateEdit::keyPressEvent(event);
        m_movedOn = currentSection() != before;
        return;
    }
    QDateEdit::keyPressEvent(event);
}
