#pragma once

#include <QCoreApplication>
#include <QString>

#include <array>
#include <optional>

class QLabel;
class QWidget;

// The main window's status line: the port's device path, what is going on,
// and what others add, in this order; an empty field is left out. The line is
// always shown whole: too long for the window, it wraps (a device path also
// after each "/", "-" and "_") and the window grows at its bottom by the
// lines it needs, and gives them back when the line is short again;
// assistive technology sees a status bar named by the whole line, whose name
// changes once for each change of the line.
//
// An outcome (read, written, the link lost) is also announced, with the note
// below the line when there is one: a notification
// object beside the line takes the outcome's text as its name and is shown
// anew, which a screen reader speaks once without the focus moving. Steps
// under way ("Čtu Start 3…") are not announced.
class CStatusLine {
    Q_DECLARE_TR_FUNCTIONS(CStatusLine)

public:
    enum class Field { Port, Activity, Extra };

    // Puts the line below `window`'s controls, whose area keeps its size: the
    // window grows by one line, and by more while the line or the note wraps.
    // Call once, after the controls are built.
    void Build(QWidget& window);

    void Set(Field field, const QString& text);
    // Set, and `text` announced, also when the line already says it.
    void Announce(Field field, const QString& text);
    // A line of its own below the status line, an icon before it, for what
    // the outcomes warn of (the computer's clock not to be trusted) or note
    // (nothing known of it), wrapped like the line; empty: no such line, and
    // the window gives its room back. Not announced itself: every later
    // outcome is announced with it.
    enum class NoteKind { Warning, Information };
    void SetNote(const QString& text, NoteKind kind = NoteKind::Warning);
    QString Note() const { return m_note; }
    bool NoteShown() const;

    QString Text() const;
    // The text last announced; empty before the first.
    QString Announced() const;

private:
    void Show();
    // The line's and the note's heights for their texts, and the window's.
    void Layout();

    QLabel* m_label = nullptr;  // owned by the window
    int m_top = 0;  // the line's top: the controls' area ends here
    int m_lineHeight = 0;  // one line of text
    int m_noteGap = 0;  // between the line and the note
    int m_bottomMargin = 0;  // below the last of them
    QWidget* m_noteRow = nullptr;  // owned by the window
    QLabel* m_noteIcon = nullptr;  // in m_noteRow
    QLabel* m_noteText = nullptr;  // in m_noteRow
    QString m_note;
    std::optional<NoteKind> m_noteKind;  // the note's icon shows this kind
    QWidget* m_notice = nullptr;  // owned by the window
    std::array<QString, 3> m_fields;
};
