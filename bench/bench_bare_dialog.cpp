// The reference for bench_start: the least a Qt Widgets program shows that
// the port dialog shows too, a dialog with an editable combo box and a
// button. Marks its phases with tiklo's StartPhase (TIKLO_PHASES): "main",
// "application", "dialog building" and "first paint".

#include "start_phases.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace {

class CBareDialog : public QDialog {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QDialog::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        StartPhase("first paint");
    }

private:
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv)
{
    StartPhase("main");
    QApplication app(argc, argv);
    StartPhase("application");
    CBareDialog dlg;
    auto* layout = new QHBoxLayout(&dlg);
    auto* combo = new QComboBox(&dlg);
    combo->setEditable(true);
    combo->addItem(QStringLiteral("com1  /dev/ttyUSB0"));
    layout->addWidget(combo);
    layout->addWidget(new QPushButton(QStringLiteral("OK"), &dlg));
    dlg.setWindowTitle(QStringLiteral("Port"));
    StartPhase("dialog building");
    return dlg.exec();
}
