#include "serial_link.h"

#include "platform.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string_view>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWriteLimit{1000};

struct BaudSpeed {
    int baud;
    speed_t speed;
};

constexpr BaudSpeed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedFor(int baud, speed_t& speed)
{
    const auto* it = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                  [baud](const BaudSpeed& s) { return s.baud == baud; });
    if (it == std::end(kSpeeds))
        return false;
    speed = it->speed;
    return true;
}

OpenError ErrorFromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return OpenError::NoDevice;
    case EACCES:
    case EPERM:
    case EROFS:
        return OpenError::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenError::InUse;
    default:
        return OpenError::Other;
    }
}

// Raw 8N1 without flow control; reads return at once with what is there.
void MakeRaw(termios& tio, speed_t speed)
{
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

int Fd(const CPortHandle& handle)
{
    return static_cast<int>(handle.Get());
}

// Hands `length` bytes to the driver in as few writes as it takes them:
// normally one. While its output queue is full, waits for room, each time at
// most kWriteLimit and never past `deadline`; failures are not reported.
void WriteBefore(int fd, const unsigned char* bytes, int length, SteadyClock::time_point deadline)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, static_cast<size_t>(length));
        if (n > 0) {
            bytes += n;
            length -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return;  // EIO on a vanished device and the like: not reported

        // The driver's output queue is full: wait for room, bounded.
        const auto until = std::min(deadline, SteadyClock::now() + kWriteLimit);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
        if (left.count() <= 0)
            return;
        pollfd pfd {fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r == 0)
            return;
        if (r < 0 && errno != EINTR)
            return;
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
    }
}

}  // namespace

CUniqueFd& CUniqueFd::operator=(CUniqueFd&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int CUniqueFd::Release() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void CUniqueFd::Reset(int fd) noexcept
{
    // close() is not retried on EINTR: on Linux the descriptor is gone anyway.
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

bool IsPtyMultiplexer(dev_t device)
{
    return major(device) == 5 && minor(device) == 2;
}

namespace {

// Terminals that are never a unit's port: the pseudo-terminal multiplexer,
// the process's controlling terminal (/dev/tty), the system console
// (/dev/console) and the virtual consoles (/dev/tty0../dev/tty63), which share
// their major number with the built-in serial ports (ttyS*, from minor 64).
bool NeverSerialPort(dev_t device)
{
    const unsigned maj = major(device);
    const unsigned min = minor(device);
    return IsPtyMultiplexer(device) || (maj == 5 && min <= 1) || (maj == 4 && min < 64);
}

}  // namespace

bool KnownNoTerminal(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISCHR(st.st_mode) || NeverSerialPort(st.st_rdev))
        return true;
    // sysfs names the class of every registered character device.
    char link[PATH_MAX];
    const std::string entry = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev)) + "/subsystem";
    const ssize_t n = ::readlink(entry.c_str(), link, sizeof link - 1);
    if (n <= 0)
        return false;
    const std::string_view target(link, static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    return target.substr(slash == std::string_view::npos ? 0 : slash + 1) != "tty";
}

void ClosePortHandle(std::intptr_t handle) noexcept
{
    // Not retried on EINTR: on Linux the descriptor is gone anyway. Also
    // drops the flock.
    ::close(static_cast<int>(handle));
}

CPortHandle OpenExclusive(const std::string& path, OpenError& error, int& err)
{
    const auto fail = [&](OpenError e, int n) {
        error = e;
        err = n;
        return CPortHandle();
    };
    // Anything that exists and is no character device is refused without being
    // opened: opening a FIFO alone would already wake a peer waiting on it.
    if (KnownNoTerminal(path))
        return fail(OpenError::NotTerminal, 0);

    CUniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        const int e = errno;
        return fail(ErrorFromErrno(e), e);
    }
    // The path may have changed between stat and open: judge the descriptor.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISCHR(st.st_mode) || NeverSerialPort(st.st_rdev) || !::isatty(fd.Get()))
        return fail(OpenError::NotTerminal, 0);

    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        return fail(e == EWOULDBLOCK ? OpenError::InUse : OpenError::Other, e);
    }
    error = OpenError::None;
    err = 0;
    return CPortHandle(fd.Release());
}

namespace {

bool IoctlGetLowLatency(int fd, bool& lowLatency)
{
#ifdef __linux__
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    lowLatency = (serial.flags & ASYNC_LOW_LATENCY) != 0;
    return true;
#else
    (void)fd;
    (void)lowLatency;
    return false;
#endif
}

bool IoctlSetLowLatency(int fd, bool lowLatency)
{
#ifdef __linux__
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    serial.flags = lowLatency ? (serial.flags | ASYNC_LOW_LATENCY) : (serial.flags & ~ASYNC_LOW_LATENCY);
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
#else
    (void)fd;
    (void)lowLatency;
    return false;
#endif
}

constexpr CSerialFlagsIo kIoctlFlags{IoctlGetLowLatency, IoctlSetLowLatency};
const CSerialFlagsIo* g_flagsIo = &kIoctlFlags;

// Asks the driver to hand received bytes on at once (an FTDI-type adapter
// then uses a 1-ms latency timer instead of 16 ms); a driver that refuses is
// timed as it is.
LowLatency TurnLowLatencyOn(int fd)
{
    bool on = false;
    if (!SerialFlagsIo().get(fd, on))
        return LowLatency::Refused;
    if (on)
        return LowLatency::Was;
    return SerialFlagsIo().set(fd, true) ? LowLatency::Set : LowLatency::Refused;
}

}  // namespace

const CSerialFlagsIo& SerialFlagsIo()
{
    return *g_flagsIo;
}

void SetSerialFlagsIo(const CSerialFlagsIo* io)
{
    g_flagsIo = io ? io : &kIoctlFlags;
}

bool CSerialLink::Open(const std::string& path, int baud)
{
    if (m_port)
        return true;

    speed_t speed = B0;
    if (!SpeedFor(baud, speed))
        return Fail(OpenError::Other, EINVAL);

    OpenError error = OpenError::None;
    int lockErr = 0;
    CPortHandle port = OpenExclusive(path, error, lockErr);
    if (!port.Valid())
        return Fail(error, lockErr);

    const int fd = Fd(port);
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        return Fail(OpenError::Other, err);
    }
    MakeRaw(tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        return Fail(OpenError::Other, err);
    }
    // Whatever arrived before this open (a late reply to an earlier program
    // or probe) belongs to no exchange of this session.
    ::tcflush(fd, TCIFLUSH);

    // Last step: the exclusive flag belongs to the tty, not to our descriptor,
    // so it must not be left behind by an Open that fails.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        return Fail(OpenError::Other, err);
    }

    const LowLatency lowLatency = TurnLowLatencyOn(fd);
    Opened(std::move(port), path, baud);
    m_port->lowLatency = lowLatency;
    return true;
}

CSerialLink::CPortState::~CPortState()
{
    // Both fail harmlessly on a vanished device.
    if (lowLatency == LowLatency::Set)
        SerialFlagsIo().set(Fd(handle), false);
    ::ioctl(Fd(handle), TIOCNXCL);
}

int CSerialLink::Send(const void* data, int length)
{
    if (!m_port || length <= 0 || data == nullptr)
        return 0;
    // The whole command in one write, so that its bytes leave together. A
    // full output queue is waited out at most kWriteLimit at a time, the
    // whole command at most kWriteLimit plus its line time.
    const auto lineTime = std::chrono::nanoseconds(std::int64_t {length} * 10 * 1000000000 / m_port->baud);
    WriteBefore(Fd(m_port->handle), static_cast<const unsigned char*>(data), length,
                SteadyClock::now() + kWriteLimit + lineTime);
    return length;
}

int CSerialLink::BytesWaiting()
{
    if (!m_port)
        return 0;
    int count = 0;
    if (::ioctl(Fd(m_port->handle), FIONREAD, &count) != 0 || count < 0)
        return 0;
    return count;
}

int CSerialLink::Read(void* buffer, int limit)
{
    if (limit <= 0 || buffer == nullptr)
        return 0;
    const int waiting = BytesWaiting();
    if (waiting == 0)
        return 0;
    const int n = std::min(limit, waiting);
    for (;;) {
        const ssize_t got = ::read(Fd(m_port->handle), buffer, static_cast<size_t>(n));
        if (got >= 0)
            return static_cast<int>(got);
        if (errno != EINTR)
            return 0;
    }
}

int CSerialLink::WatchDescriptor() const
{
    return m_port ? Fd(m_port->handle) : -1;
}

CByteChannel::WaitResult CSerialLink::WaitReadable(std::chrono::nanoseconds timeout)
{
    if (!m_port)
        return WaitResult::Gone;
    timeout = std::max(timeout, std::chrono::nanoseconds::zero());
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec ts {static_cast<time_t>(secs.count()), static_cast<long>((timeout - secs).count())};
    pollfd pfd {Fd(m_port->handle), POLLIN, 0};
    const int r = ::ppoll(&pfd, 1, &ts, nullptr);
    if (r < 0)
        return errno == EINTR ? WaitResult::Readable : WaitResult::Gone;
    if (r == 0)
        return WaitResult::TimedOut;
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
        return WaitResult::Gone;
    return WaitResult::Readable;
}
