// The reference for bench_start: the least a Qt Widgets program shows that
// the port dialog shows too, a dialog with an editable combo box and a
// button. Marks its first paint as tiklo does (TIKLO_PHASES, "first paint").

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

class CBareDialog : public QDialog {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QDialog::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        const char* path = std::getenv("TIKLO_PHASES");
        if (std::FILE* file = path ? std::fopen(path, "a") : nullptr) {
            const auto since = std::chrono::steady_clock::now().time_since_epoch();
            std::fprintf(file, "first paint %lld\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
            std::fclose(file);
        }
    }

private:
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CBareDialog dlg;
    auto* layout = new QHBoxLayout(&dlg);
    auto* combo = new QComboBox(&dlg);
    combo->setEditable(true);
    combo->addItem(QStringLiteral("com1  /dev/ttyUSB0"));
    layout->addWidget(combo);
    layout->addWidget(new QPushButton(QStringLiteral("OK"), &dlg));
    dlg.setWindowTitle(QStringLiteral("Port"));
    return dlg.exec();
}
