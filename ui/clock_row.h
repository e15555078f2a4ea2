#pragma once

#include "device_protocol.h"
#include "wait_clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>

class QWidget;

// The main window's clock row while it keeps time: once read or written it
// shows the computer's clock plus the unit's offset, stepping on the
// computer's second edges, until the user edits the row (and again once the
// edit is changed back). While the user is in one of the row's pickers what
// they see is left alone; the row catches up once they leave it.
//
// It wakes once a second, on the edge: a single-shot timer (object name
// "clockRowTimer") set each tick for just after the next second's edge of the
// computer's clock. While the pickers' window is hidden or minimised nothing
// is shown and the timer stands; the row catches up at once when the window
// is shown again.
class CClockRow : public QObject {
    Q_OBJECT

public:
    // `clock` is the computer's clock; `date` and `time` are the row's
    // pickers, watched for the user's moves into them. All must outlive this.
    CClockRow(CWaitClock& clock, QWidget* date, QWidget* time);

    // The unit's clock minus the computer's, whole seconds, from the last read
    // or write of the clock row.
    void SetOffset(std::chrono::seconds offset) { m_offset = offset; }
    std::chrono::seconds Offset() const { return m_offset; }
    bool Running() const { return m_running; }
    // Keeping time and shown: the timer is set.
    bool Ticking() const { return m_timer.isActive(); }

    // Starts keeping time: shows the row's value now, then on every edge.
    void Start();
    void Stop();
    // The row's edit state: an edit stops a running row, and an edit changed
    // back resumes the row the edit stopped.
    void SetEdited(bool edited);

signals:
    // The row's value now; the window puts it in the row.
    void Ticked(const DeviceTimestamp& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Tick();

    CWaitClock& m_clock;
    QWidget* m_date;
    QWidget* m_time;
    QWidget* m_window;  // the pickers' window
    QTimer m_timer;
    std::chrono::seconds m_offset{0};
    bool m_running = false;
    bool m_heldByEdit = false;  // stopped by the user's edit of the row
    bool m_userInRow = false;   // the user moved the focus into the row
    bool m_away = false;        // the window is hidden or minimised
};
