/*
 * Carries a signal from its handler into the Qt event loop. The handler writes one byte to a
 * socket pair, the notifier on the other end wakes, and Drain emits Caught for each byte read.
 */
#include "signal_watch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_writeFd = -1;
// The handlers the one watch replaced.
std::array<struct sigaction, kSignals.size()> g_previous{};

extern "C" void OnTerminationSignal(int signo)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    const ssize_t written = ::write(g_writeFd, &byte, 1);
    (void)written;  // a full pair already holds a signal to act on
    errno = saved;
}

}  // namespace

CSignalWatch::CSignalWatch(QObject* parent) : QObject(parent)
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    m_fds = {fds[0], fds[1]};
    // Set before the handlers are installed, so they find a descriptor to write to.
    g_writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CSignalWatch::Drain);

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

CSignalWatch::~CSignalWatch()
{
    if (!m_notifier)
        return;
    // Handlers go back before the sockets close, so none writes to a closed descriptor.
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd = -1;
    delete m_notifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void CSignalWatch::Drain()
{
    // The sockets do not block, so an empty pair ends the loop.
    unsigned char byte = 0;
    while (::read(m_fds[0], &byte, 1) == 1)
        emit Caught(byte);
}
