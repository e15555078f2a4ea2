#pragma once

#include <QCoreApplication>
#include <QString>

#include <array>
#include <optional>

class QFontMetrics;
class QLabel;
class QWidget;

// The main window's status line: the port's device path, what is going on,
// and what others add, in this order; an empty field is left out. A line too
// long for the window is shortened in its middle and whole in its tooltip;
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
    // window grows by one line. Call once, after the controls are built.
    void Build(QWidget& window);

    void Set(Field field, const QString& text);
    // Set, and `text` announced, also when the line already says it.
    void Announce(Field field, const QString& text);
    // A line of its own below the status line, an icon before it, for what
    // the outcomes warn of (the computer's clock not to be trusted) or note
    // (nothing known of it); empty: no such line, and the window gives its
    // room back. Not announced itself: every later outcome is announced
    // with it.
    enum class NoteKind { Warning, Information };
    void SetNote(const QString& text, NoteKind kind = NoteKind::Warning);
    QString Note() const { return m_note; }
    bool NoteShown() const;

    QString Text() const;
    // The line as it fits in `width`: the device path shortened in its middle
    // first, then the rest cut at its end.
    QString Fitted(const QFontMetrics& metrics, int width) const;
    // The text last announced; empty before the first.
    QString Announced() const;

private:
    void Show();

    QLabel* m_label = nullptr;  // owned by the window
    QWidget* m_noteRow = nullptr;  // owned by the window
    QLabel* m_noteIcon = nullptr;  // in m_noteRow
    QLabel* m_noteText = nullptr;  // in m_noteRow
    QString m_note;
    std::optional<NoteKind> m_noteKind;  // the note's icon shows this kind
    QWidget* m_notice = nullptr;  // owned by the window
    std::array<QString, 3> m_fields;
};
