// The main window's structure, initialisation, window menu and About box.
// The exchanges with the unit live in main_window_transfer.cpp.

#include "main_window.h"

#include "about_dialog.h"
#include "dialog_templates.h"
#include "template_layout.h"

#include <QContextMenuEvent>
#include <QDateEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTimeEdit>

namespace {

constexpr int kAboutButtonId = 1000;
constexpr int kLoadButtonId = 1017;
constexpr int kSetButtonId = 1018;

// Date and time picker ids of each row; the ids are not in row order.
struct RowIds {
    int date;
    int time;
};
constexpr std::array<RowIds, CStartTimerDlg::kRowCount> kRowIds{{
    {1003, 1002},  // row 0, "Start 1:"
    {1004, 1016},
    {1005, 1015},
    {1006, 1013},
    {1007, 1014},
    {1008, 1011},
    {1009, 1012},  // row 6, "Start 7:"
    {1001, 1010},  // ROW_CLOCK, "Aktuální čas:"
}};

}  // namespace

CStartTimerDlg::CStartTimerDlg(QWidget* parent) : QDialog(parent), m_hIcon(AppIcon()), m_startTimer(this)
{
    // Parented so that the window's timers can be told apart (and a test can
    // hold the start-up back); as a member it is gone before the window.
    m_startTimer.setObjectName(QStringLiteral("startTimer"));
    m_startTimer.setInterval(kStartTimerPeriodMs);
    connect(&m_startTimer, &QTimer::timeout, this, [this] { OnTimer(kStartTimerId); });
    BuildFromTemplate();
}

CStartTimerDlg::~CStartTimerDlg()
{
    m_link.Close();
}

void CStartTimerDlg::BuildFromTemplate()
{
    BuildTemplateControls(*this, kMainTemplate);
    for (size_t row = 0; row < kRowIds.size(); ++row) {
        m_dateCtrl[row] = qobject_cast<QDateEdit*>(Control(kRowIds[row].date));
        m_timeCtrl[row] = qobject_cast<QTimeEdit*>(Control(kRowIds[row].time));
        // Shown row by row once the unit has been read.
        m_dateCtrl[row]->setVisible(false);
        m_timeCtrl[row]->setVisible(false);
    }
    const auto connectButton = [this](int id, void (CStartTimerDlg::*handler)()) {
        connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, handler);
    };
    connectButton(kAboutButtonId, &CStartTimerDlg::OnAbout);
    connectButton(kLoadButtonId, &CStartTimerDlg::OnLoad);
    connectButton(kSetButtonId, &CStartTimerDlg::OnSet);
}

QWidget* CStartTimerDlg::Control(int id) const
{
    return FindTemplateControl(*this, id);
}

void CStartTimerDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CStartTimerDlg::OnInitDialog()
{
    // The title-bar menu belongs to the window manager; the window's own
    // context menu (right click on the background, the Menu key) carries the
    // entry instead.
    const QString aboutText = QString::fromUtf8(kAboutMenuText);
    if (!aboutText.isEmpty()) {
        m_sysMenu = new QMenu(this);
        QAction* about = m_sysMenu->addAction(aboutText);
        about->setData(kSysCommandAbout);
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(kSysCommandAbout); });
    }
    setWindowIcon(m_hIcon);
    m_startTimer.start();
    return true;
}

void CStartTimerDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_sysMenu) {
        QDialog::contextMenuEvent(event);
        return;
    }
    m_sysMenu->exec(event->globalPos());
    event->accept();
}

void CStartTimerDlg::OnSysCommand(int nID)
{
    if ((nID & 0xFFF0) == kSysCommandAbout) {
        OnAbout();
        return;
    }
    // Moving, closing and the rest of the window menu are the window
    // manager's; nothing reaches the program for them.
}

void CStartTimerDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}
