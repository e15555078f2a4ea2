#pragma once

#include <QObject>

#include <array>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) into
// the Qt signal Caught on the thread that made the watch, so that the program
// can end in order instead of dying with its port locked.
//
// The C handler only writes the signal's number into a socket pair. One watch
// at a time per process; the handlers it replaced are restored when it is
// destroyed. On Windows the watch is never active: Windows ends a windowed
// program through its window instead.
class CSignalWatch : public QObject {
    Q_OBJECT

public:
    explicit CSignalWatch(QObject* parent = nullptr);
    ~CSignalWatch() override;
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

    // False when the handlers could not be installed (no socket pair).
    bool Active() const { return m_notifier != nullptr; }

signals:
    void Caught(int signo);

private:
    void Drain();

    std::array<int, 2> m_fds{-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};
