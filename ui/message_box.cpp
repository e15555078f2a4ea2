#include "message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

MessagePresenter& Presenter()
{
    static MessagePresenter presenter;
    return presenter;
}

QMessageBox::Icon ToQt(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Error:
        return QMessageBox::Critical;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Warning:
        break;
    }
    return QMessageBox::Warning;
}

}  // namespace

QString AppTitle()
{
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
