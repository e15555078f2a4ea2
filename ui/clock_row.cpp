#include "clock_row.h"

#include "clock_sync.h"

#include <QFocusEvent>
#include <QWidget>

#include <algorithm>

using namespace std::chrono;

CClockRow::CClockRow(CWaitClock& clock, QWidget* date, QWidget* time)
    : m_clock(clock), m_date(date), m_time(time), m_window(date->window())
{
    m_timer.setParent(this);
    m_timer.setObjectName(QStringLiteral("clockRowTimer"));
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CClockRow::Tick);
    m_date->installEventFilter(this);
    m_time->installEventFilter(this);
    if (m_window != m_date)
        m_window->installEventFilter(this);
}

void CClockRow::Start()
{
    m_running = true;
    m_heldByEdit = false;
    Tick();
}

void CClockRow::Stop()
{
    m_running = false;
    m_heldByEdit = false;
    m_timer.stop();
}

void CClockRow::SetEdited(bool edited)
{
    // The row holds what the user set until they change it back.
    if (edited) {
        if (m_running) {
            Stop();
            m_heldByEdit = true;
        }
    } else if (m_heldByEdit) {
        Start();
    }
}

void CClockRow::Tick()
{
    if (!m_running)
        return;
    if (m_away) {
        m_timer.stop();  // until the window is back
        return;
    }
    // The computer's real-time clock counts a suspend too: after the computer
    // sleeps, the row is right at the first tick.
    const CWaitClock::LocalTime now = m_clock.LocalAt(m_clock.Now());
    const local_seconds second = floor<seconds>(now);
    if (!m_userInRow)
        emit Ticked(ToDeviceTimestamp(second + m_offset));
    // Next step just after the computer's next second edge.
    const milliseconds toEdge = ceil<milliseconds>(second + 1s - now) + 1ms;
    m_timer.start(static_cast<int>(std::clamp<milliseconds::rep>(toEdge.count(), 1, 1001)));
}

bool CClockRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && watched != m_date) {
        const bool away = m_away;
        switch (event->type()) {
        case QEvent::Hide:  // also the window system's, as on minimising
            m_away = true;
            break;
        case QEvent::Show:
            m_away = m_window->isMinimized();
            break;
        case QEvent::WindowStateChange:
            m_away = m_window->isMinimized() || m_window->isHidden();
            break;
        default:
            break;
        }
        // Away: the timer stops at once; back: the row is right at once.
        if (m_away)
            m_timer.stop();
        else if (away && m_running)
            Tick();
    }
    if (watched == m_date || watched == m_time) {
        if (event->type() == QEvent::FocusIn) {
            // Only the user's own moves count: focus handed back when a window
            // is activated again does not stop the row.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            m_userInRow = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                          reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        } else if (event->type() == QEvent::FocusOut) {
            m_userInRow = false;
        }
    }
    return QObject::eventFilter(watched, event);
}
