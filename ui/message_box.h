#pragma once

#include <QString>

#include <functional>

class QWidget;

enum class MsgIcon { Warning, Error, Information, Question };

// A message as the user is shown it.
struct ShownMessage {
    QString caption;
    QString text;
    MsgIcon icon = MsgIcon::Warning;
};

// The application's title: the executable's file name without its extension.
QString AppTitle();

// Shows a modal message box with an OK button only, owned by `parent` (the
// active window when null) and captioned with AppTitle(). Returns when the
// user has dismissed it.
void ShowMessage(QWidget* parent, const QString& text, MsgIcon icon);

// Replaces how messages are shown (tests record them instead of opening a
// box); an empty function restores the real message box.
using MessagePresenter = std::function<void(QWidget* parent, const ShownMessage& message)>;
void SetMessagePresenter(MessagePresenter presenter);

// Asks a yes/no question ("Ano", "Ne", translated) in a modal box owned by `parent` (the
// active window when null), captioned with AppTitle(), with the question icon.
// "Ne" is the default and what Esc or the close box give. True for "Ano".
bool AskYesNo(QWidget* parent, const QString& text);

// Replaces how questions are asked (tests answer them instead of a person);
// an empty function restores the real message box.
using QuestionPresenter = std::function<bool(QWidget* parent, const ShownMessage& question)>;
void SetQuestionPresenter(QuestionPresenter presenter);
