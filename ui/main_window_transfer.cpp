// The main window's talk with the unit: the deferred start-up (port choice,
// clock set, first read), "Načti", "Nastav", and the clock row that keeps
// time between them.

#include "main_window.h"

#include "busy_cursor.h"
#include "device_protocol.h"
#include "message_box.h"
#include "port_select_dialog.h"

#include <QDateEdit>
#include <QFocusEvent>
#include <QTimeEdit>

namespace {

const char* const kCommErrorText = "Chyba při komunikaci, program bude ukončen!";
const char* const kValuesSetText = "Byly nastaveny nové hodnoty";

DeviceTimestamp ToTimestamp(const QDate& date, const QTime& time)
{
    return {date.day(), date.month(), date.year(), time.hour(), time.minute(), time.second()};
}

// The unit's clock is a plain calendar value: count it in UTC so that no
// daylight-saving change of this computer moves it.
QDateTime NaiveDateTime(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace

void CStartTimerDlg::OnTimer(int nIDEvent)
{
    if (nIDEvent != kStartTimerId)
        return;
    m_startTimer.stop();  // the start-up runs once

    {
        CPortSelectDlg dlg;
        dlg.m_pnPort = &m_nPort;
        if (dlg.exec() != QDialog::Accepted) {
            reject();
            return;
        }
    }
    if (!SyncClock())
        return;
    if (!ReadSchedule())
        accept();
    // The link stays open for "Načti" and "Nastav".
}

bool CStartTimerDlg::SyncClock()
{
    bool ok = false;
    {
        CBusyCursor busy;
        m_link.Open(m_nPort, kBaudRate);  // a link that did not open fails the exchange
        const QDateTime now = m_localNow ? m_localNow() : QDateTime::currentDateTime();
        ok = SetClockAtStartup(m_link, ToTimestamp(now.date(), now.time()));
    }
    if (!ok) {
        ReportCommFailure();
        accept();
    }
    return ok;
}

bool CStartTimerDlg::ReadSchedule()
{
    bool ok = true;
    {
        CBusyCursor busy;
        for (int row = 0; row < kRowCount && ok; ++row) {
            DateCtrl(row)->setVisible(true);
            TimeCtrl(row)->setVisible(true);
            DeviceTimestamp ts;
            ok = row == ROW_CLOCK ? GetClock(m_link, ts) : GetStart(m_link, row, ts);
            if (ok)
                ShowRowValue(row, ts);
        }
    }
    if (!ok) {
        ReportCommFailure();
        return false;
    }
    repaint();
    return true;
}

void CStartTimerDlg::OnLoad()
{
    if (!ReadSchedule())
        accept();
}

void CStartTimerDlg::OnSet()
{
    bool ok = true;
    {
        CBusyCursor busy;
        for (int row = 0; row < kRowCount && ok; ++row) {
            if (row == ROW_CLOCK && m_clockRunning)
                OnClockTick();  // write the time the row shows now, not at the last tick
            const DeviceTimestamp ts = RowValue(row);
            ok = row == ROW_CLOCK ? SetClock(m_link, ts) : SetStart(m_link, row, ts);
            if (ok && row == ROW_CLOCK)
                StartClockRow();  // the unit's clock runs on from the written value
        }
    }
    if (!ok) {
        ReportCommFailure();
        accept();
        return;
    }
    ShowMessage(this, QString::fromUtf8(kValuesSetText), MsgIcon::Information);
}

void CStartTimerDlg::ReportCommFailure()
{
    m_link.Close();
    StopClockRow();
    ShowMessage(this, QString::fromUtf8(kCommErrorText), MsgIcon::Error);
}

DeviceTimestamp CStartTimerDlg::RowValue(int row) const
{
    return ToTimestamp(DateCtrl(row)->date(), TimeCtrl(row)->time());
}

void CStartTimerDlg::ShowRowValue(int row, const DeviceTimestamp& ts)
{
    // A value that is no valid date or time leaves its picker as it was.
    m_settingRows = true;
    if (IsValidDate(ts.year, ts.month, ts.day))
        DateCtrl(row)->setDate(QDate(ts.year, ts.month, ts.day));
    if (IsValidTime(ts.hour, ts.minute, ts.second))
        TimeCtrl(row)->setTime(QTime(ts.hour, ts.minute, ts.second));
    m_settingRows = false;
    if (row == ROW_CLOCK)
        StartClockRow();
}

void CStartTimerDlg::StartClockRow()
{
    QDateEdit* date = DateCtrl(ROW_CLOCK);
    QTimeEdit* time = TimeCtrl(ROW_CLOCK);
    connect(date, &QDateTimeEdit::dateTimeChanged, this, &CStartTimerDlg::OnClockRowEdited, Qt::UniqueConnection);
    connect(time, &QDateTimeEdit::dateTimeChanged, this, &CStartTimerDlg::OnClockRowEdited, Qt::UniqueConnection);
    connect(&m_clockTimer, &QTimer::timeout, this, &CStartTimerDlg::OnClockTick, Qt::UniqueConnection);
    date->installEventFilter(this);  // installing again keeps one filter
    time->installEventFilter(this);
    m_clockTimer.setSingleShot(true);
    m_clockTimer.setTimerType(Qt::PreciseTimer);

    m_clockBase = NaiveDateTime(date->date(), time->time());
    m_clockSince.start();
    m_clockRunning = true;
    m_clockTimer.start(1000);
}

void CStartTimerDlg::StopClockRow()
{
    m_clockRunning = false;
    m_clockTimer.stop();
}

void CStartTimerDlg::OnClockTick()
{
    if (!m_clockRunning)
        return;
    const qint64 elapsedMs = m_clockSince.elapsed();
    // While the user is in one of the row's fields, leave what they see alone;
    // the row catches up once they leave it without a change.
    if (!m_userInClockRow) {
        const QDateTime now = m_clockBase.addSecs(elapsedMs / 1000);
        m_settingRows = true;
        DateCtrl(ROW_CLOCK)->setDate(now.date());
        TimeCtrl(ROW_CLOCK)->setTime(now.time());
        m_settingRows = false;
    }
    // Next step on the next whole second since the row was read or written.
    m_clockTimer.start(static_cast<int>(1000 - elapsedMs % 1000));
}

bool CStartTimerDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DateCtrl(ROW_CLOCK) || watched == TimeCtrl(ROW_CLOCK)) {
        if (event->type() == QEvent::FocusIn) {
            // Only the user's own moves count: focus handed back when a window
            // is activated again does not stop the row.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            m_userInClockRow = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                               reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        } else if (event->type() == QEvent::FocusOut) {
            m_userInClockRow = false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CStartTimerDlg::OnClockRowEdited()
{
    if (m_settingRows)
        return;
    StopClockRow();  // the row now holds what the user set
}
