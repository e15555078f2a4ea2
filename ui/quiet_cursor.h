#pragma once

#include <QObject>
#include <QTimer>

// The text cursor stops blinking once the user has left the program alone for
// kIdleMs, and blinks again at the next key or mouse input, as desktops do
// with their own fields: a blinking cursor wakes the program twice a second
// for as long as it is left open. Installed on the application while it lives.
class CQuietCursor : public QObject {
    Q_OBJECT

public:
    static constexpr int kIdleMs = 10000;

    // `idleMs`: how long the user must leave the program alone.
    explicit CQuietCursor(int idleMs = kIdleMs, QObject* parent = nullptr);
    ~CQuietCursor() override;

    // The cursor blinks now (false once the user has been away kIdleMs).
    bool Blinking() const { return !m_still; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Still(bool still);

    QTimer m_idle;
    int m_flashTime;  // the desktop's blink period
    bool m_still = false;
};
