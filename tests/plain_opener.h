#pragma once

// Another program on a test's port, for tests in any process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

// The command name the plain opener runs under.
inline constexpr char kHolderName[] = "ModemManager";

// Another program that opens a port the plain way (no flock, no TIOCEXCL),
// sets it to 9600 baud, canonical mode and RTS/CTS, and sleeps with it open,
// as a terminal program or a modem prober would.
class CPlainOpener {
public:
    explicit CPlainOpener(const std::string& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here on.
            ::prctl(PR_SET_NAME, kHolderName);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            for (int other = 3; other < 1024; ++other) {
                if (other != fd && other != ready[1])
                    ::close(other);
            }
            termios tio {};
            if (fd < 0 || ::tcgetattr(fd, &tio) != 0)
                ::_exit(1);
            cfsetispeed(&tio, B9600);
            cfsetospeed(&tio, B9600);
            tio.c_lflag |= ICANON;
            tio.c_cflag |= CRTSCTS;
            if (::tcsetattr(fd, TCSANOW, &tio) != 0)
                ::_exit(1);
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        pollfd pfd {ready[0], POLLIN, 0};
        m_ready = m_pid > 0 && ::poll(&pfd, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~CPlainOpener()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    CPlainOpener(const CPlainOpener&) = delete;
    CPlainOpener& operator=(const CPlainOpener&) = delete;

    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

inline bool SameLineSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

inline bool NothingToRead(int fd)
{
    pollfd pfd {fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 0;
}
