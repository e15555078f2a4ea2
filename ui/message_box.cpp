/*
 * Shows messages and yes/no questions in modal boxes, or hands them to a replacement function when
 * one is set. Both entry points take the same path: build caption, text and icon, fall back to the
 * active window as parent, then try the stored function before opening a QMessageBox. The stored
 * functions are process-wide and have no lock, so set and use them on the GUI thread, where the
 * boxes must run anyway.
 */
#include "message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

MessagePresenter& Presenter()
{
    // Built on the first call, so it exists however early SetMessagePresenter is used.
    static MessagePresenter presenter;
    return presenter;
}

QuestionPresenter& Questioner()
{
    static QuestionPresenter presenter;
    return presenter;
}

QMessageBox::Icon ToQt(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Error:
        return QMessageBox::Critical;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::Warning:
        break;
    }
    return QMessageBox::Warning;
}

}  // namespace

QString AppTitle()
{
    // completeBaseName() cuts at the last dot only: "a.b.exe" gives "a.b".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void ShowMessage(QWidget* parent, const QString& text, MsgIcon icon)
{
    const ShownMessage message{AppTitle(), text, icon};
    if (!parent)
        parent = QApplication::activeWindow();
    if (Presenter()) {
        Presenter()(parent, message);
        return;
    }
    QMessageBox box(ToQt(icon), message.caption, message.text, QMessageBox::Ok, parent);
    box.exec();
}

void SetMessagePresenter(MessagePresenter presenter)
{
    Presenter() = std::move(presenter);
}

bool AskYesNo(QWidget* parent, const QString& text)
{
    const ShownMessage question{AppTitle(), text, MsgIcon::Question};
    if (!parent)
        parent = QApplication::activeWindow();
    if (Questioner())
        return Questioner()(parent, question);
    QMessageBox box(QMessageBox::Question, question.caption, question.text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("MessageBox", "&Ano"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("MessageBox", "&Ne"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // exec() returns the value of the button pressed, and Esc yields No through setEscapeButton().
    return box.exec() == QMessageBox::Yes;
}

void SetQuestionPresenter(QuestionPresenter presenter)
{
    Questioner() = std::move(presenter);
}
