/*
 * Sets the application's cursor flash time to 0 when a single-shot idle timer runs out, and back
 * to the period read at construction on the next key press, mouse press, wheel turn or focus gain.
 */
#include "quiet_cursor.h"

#include <QApplication>
#include <QEvent>

CQuietCursor::CQuietCursor(int idleMs, QObject* parent)
    : QObject(parent), m_flashTime(QApplication::cursorFlashTime())
{
    m_idle.setParent(this);
    m_idle.setObjectName(QStringLiteral("cursorIdleTimer"));
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { Still(true); });
    qApp->installEventFilter(this);
    m_idle.start();
}

CQuietCursor::~CQuietCursor()
{
    Still(false);
}

void CQuietCursor::Still(bool still)
{
    // Input arrives far more often than the state changes; the application-wide flash time is set
    // only on a change.
    if (m_still == still)
        return;
    m_still = still;
    QApplication::setCursorFlashTime(still ? 0 : m_flashTime);
}

bool CQuietCursor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::FocusIn:
        // The filter sees each event once per receiver: restarting a timer
        // is all it costs.
        Still(false);
        m_idle.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
