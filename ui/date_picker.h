#pragma once

#include <QDateEdit>
#include <QString>
#include <QStringList>

#include <optional>

// A date picker whose typing never turns a date that does not exist into
// another one. The plain picker refuses the keystroke that would make a date
// that does not exist in the year it shows (the "2" of "31.02.2027", also of
// "29.02.2028" typed over a 2027 date), and the keys after it then land in
// the wrong field, so the year changes. Here, from that keystroke on, the
// picker takes the typing as text of its own, field by field (digits, a
// separator or Right for the next field, Left, Backspace), and shows it; once
// it is a date that exists the picker takes that date as the user's value.
// Left before that (focus lost, Tab, Enter, Escape), the picker keeps the
// value it had and tells the text as typed (ImpossibleDateTyped). A separator
// or Right typed just after the picker moved on to the next field by itself
// (a day's second digit) is taken as that move, not as one more. Entered
// with Shift+Tab, the field starts at its first part, as with Tab.
class CDatePicker final : public QDateEdit {
    Q_OBJECT

public:
    explicit CDatePicker(QWidget* parent = nullptr) : QDateEdit(parent) {}

    // Whether the picker handles `event` itself (Left and Right while it has
    // taken the typing over, Right just after it moved on by itself): an
    // event filter that moves between fields should let it through.
    bool HandlesKey(const QKeyEvent* event) const;

signals:
    // The user typed `text`, a date that does not exist; the picker kept its value.
    void ImpossibleDateTyped(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Typing taken over: the fields in the display format's order.
    struct Typed {
        QStringList fields;
        int field = 0;       // the field being typed
        bool fresh = false;  // the next digit starts the field anew
    };

    // The typing with `digit` as the plain picker would take it; nullopt when
    // that leaves a date that exists, or no date at all.
    std::optional<Typed> TakeOver(const QString& digit) const;
    // Handles a key while the typing is taken over; false for a key that ends it.
    bool TypeKey(const QKeyEvent* event);
    // Puts `text` in the picker's field without the picker reading it.
    void ShowText(const QString& text);
    // Shows the typing, or takes the date it names once a field is done and
    // the date exists.
    void Update();
    // Ends the typing taken over: a date that exists is taken; otherwise the
    // picker shows its value again and the text is told.
    void EndTyping();
    QString Text(const Typed& typed) const;
    // The date `typed` names, when it is complete and exists.
    std::optional<QDate> DateOf(const Typed& typed) const;

    std::optional<Typed> m_typed;
    bool m_movedOn = false;  // the last digit moved the picker on to the next field
};
