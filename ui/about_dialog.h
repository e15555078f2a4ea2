#pragma once

#include <QDialog>

// "About Tiklo": icon, version line, maker and contact, OK.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
