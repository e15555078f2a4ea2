#pragma once

// The seam between the shared device code and the system it runs on. The
// POSIX side (device/posix) and the Windows side (device/win) each implement
// everything listed here; the shared code reaches the system through nothing
// else. Private to device/ (its tests may include it); holds no system type.
//
// Declared below:
//   ClosePortHandle, CPortHandle  an open port, closed exactly once
//   OpenExclusive                 open a port for this process alone; the
//                                 port check and the link both open through it
//   KnownNoTerminal               refuse a path without opening it
//   PortsStamp                    tell whether the machine's ports may have changed
//   CurrentProcessId, ProcessRunning  this process; whether another still runs
//   CSerialLink::CPortState       what an open link keeps of its port
// Declared where their callers find them, and implemented by each system:
//   PortExists, CauseOfSystemError, SystemErrorText, CPortChangeSignal (port_system.h)
//                                          whether a port exists; what an error code
//                                          means; a wait for the ports to change
//   EnumerateSystemPorts, SystemPortsNumbered (port_map.h)  list and describe the machine's ports
//   FindPortHolders, DeviceAccess          (port_check.h)   who holds a port; who may use it
//   CSerialLink::Open, Send, BytesWaiting, Read, WaitReadable (serial_link.h)  the line itself
//   CWaitClock::LocalAt, CTimerResolution  (wait_clock.h)   the computer's clock; waits that end
//                                                            on time

#include "serial_link.h"

#include <cstdint>
#include <string>
#include <utility>

// Closes an open port's descriptor (POSIX) or HANDLE (Windows).
void ClosePortHandle(std::intptr_t handle) noexcept;

// One open port: a file descriptor or a Windows HANDLE, held as an opaque
// integer. Move-only; the port is closed when the handle that holds it last
// dies or is reset, and never by a handle it was moved out of.
class CPortHandle {
public:
    // What no open port is (-1: neither a descriptor nor INVALID_HANDLE_VALUE).
    static constexpr std::intptr_t kNone = -1;

    CPortHandle() = default;
    explicit CPortHandle(std::intptr_t value) noexcept : m_value(value) {}
    ~CPortHandle() { Reset(); }
    CPortHandle(CPortHandle&& other) noexcept : m_value(other.Release()) {}
    CPortHandle& operator=(CPortHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CPortHandle(const CPortHandle&) = delete;
    CPortHandle& operator=(const CPortHandle&) = delete;

    bool Valid() const noexcept { return m_value != kNone; }
    std::intptr_t Get() const noexcept { return m_value; }
    // Gives the port up without closing it.
    std::intptr_t Release() noexcept { return std::exchange(m_value, kNone); }
    // Closes the port held, if any, and holds `value` instead.
    void Reset(std::intptr_t value = kNone) noexcept
    {
        if (m_value != kNone && m_value != value)
            ClosePortHandle(m_value);
        m_value = value;
    }

private:
    std::intptr_t m_value = kNone;
};

// Opens the port at `path` read-write for this process alone, changing none
// of the line's settings and writing nothing, and makes sure it is a serial
// port. POSIX: a terminal device, opened without becoming the controlling
// terminal, non-blocking, and held with the exclusive flock (what is known to
// be no terminal, KnownNoTerminal, is refused before it is opened). Windows:
// CreateFileW without sharing, and a character device that has a
// communication state. An invalid handle on failure, with `error` and `err`
// (the system's code of the failed step, 0 when none) set; on success both
// are cleared.
CPortHandle OpenExclusive(const std::string& path, OpenError& error, int& err);

// True when `path` is known to be no serial port without opening it: it
// exists and is no character device, is the pseudo-terminal multiplexer or a
// console (/dev/tty, /dev/console, the virtual consoles /dev/tty0..63), or is
// a character device the system files under another class than tty
// (/dev/null, /dev/zero). A device the system says nothing about (a
// pseudo-terminal) is not refused. Windows tells this only on opening: false.
bool KnownNoTerminal(const std::string& path);

// A mark that changes whenever the machine's ports may have changed, and is
// cheap to take; CSystemPortSource lists the ports afresh only when it
// changes. POSIX: the modification times of /dev and /dev/serial/by-id (every
// new port adds a node to /dev, and udev adds the by-id names once it knows
// the adapter). Windows: the COM ports in the registry's device map.
std::string PortsStamp();

// This process's id; whether the process `pid` still runs (one that exists
// but is not ours counts as running).
long long CurrentProcessId();
bool ProcessRunning(long long pid);

#ifndef _WIN32
// POSIX: how the driver's low-latency flag (TIOCGSERIAL / TIOCSSERIAL,
// ASYNC_LOW_LATENCY) is read and written; the ioctls themselves unless a test
// puts others in. Each returns false where the driver refuses.
struct CSerialFlagsIo {
    bool (*get)(int fd, bool& lowLatency);
    bool (*set)(int fd, bool lowLatency);
};
// The io in use, and the one to use from now on (null: the ioctls again).
const CSerialFlagsIo& SerialFlagsIo();
void SetSerialFlagsIo(const CSerialFlagsIo* io);
#endif

// What an open CSerialLink keeps of its port. Destroying it ends what the
// link set on the port beyond opening it (POSIX: the tty's exclusive flag),
// then closes the port.
struct CSerialLink::CPortState {
    CPortState(CPortHandle port, int lineBaud) : handle(std::move(port)), baud(lineBaud) {}
    ~CPortState();
    CPortState(const CPortState&) = delete;
    CPortState& operator=(const CPortState&) = delete;

    CPortHandle handle;
    int baud;
    LowLatency lowLatency = LowLatency::Refused;
#ifdef _WIN32
    int peeked = -1;  // a byte WaitReadable took off the port that Read has not given yet, else -1
#endif
};
