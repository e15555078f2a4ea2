#pragma once

#include "byte_channel.h"

#include <chrono>
#include <cstdint>
#include <string>

// Why the last Open failed; kept for messages to the user.
enum class OpenError {
    None,          // the last Open succeeded (or none was tried)
    NoDevice,      // no such port number or path, or the device is gone
    AccessDenied,  // the user may not open the device (see its group, usually dialout)
    InUse,         // another program (or another link of ours) holds the port
    NotTerminal,   // the path is no serial device (a regular file, a FIFO, ...)
    Other          // any other failure while opening or setting the line up
};

// True when `path` is known to be no serial port without opening it: it
// exists and is no character device, is the pseudo-terminal multiplexer, or is
// a character device the system files under another class than tty
// (/dev/null, /dev/zero). A device the system says nothing about (a
// pseudo-terminal) is not refused. Windows tells this only on opening: false.
bool KnownNoTerminal(const std::string& path);

// One serial port, opened exclusively in raw mode at 8N1 without flow control:
// a tty on POSIX systems (device/posix), a COM port on Windows (device/win).
//
// Single-threaded; not copyable. Every wait is bounded: a written byte waits at
// most 1000 ms for the driver to take it, and a whole Send at most 1000 ms plus
// the line time of its bytes (10 bits each at the baud rate), so a stalled
// adapter holds a command about a second, not a second per byte. A device
// that vanishes while open (a USB adapter pulled) reads as no bytes and sends
// nothing; it never blocks or raises. The destructor closes the port.
class CSerialLink final : public CByteChannel {
public:
    CSerialLink() = default;
    ~CSerialLink() override;
    CSerialLink(const CSerialLink&) = delete;
    CSerialLink& operator=(const CSerialLink&) = delete;

    // Opens the device at `path` ("/dev/ttyUSB0"; on Windows "COM5" or
    // "\\.\COM5"). Returns true when the link is open, also when it already
    // was (then the arguments are ignored). A fresh open starts with an empty
    // input queue. A path that is no serial device is refused before anything
    // is written to it.
    bool Open(const std::string& path, int baud);

    // Always true; does nothing when closed.
    bool Close();

    // Writes one byte, waiting at most 1000 ms for the driver to take it.
    // Always true: failures are not reported.
    bool WriteByte(unsigned char b);

    bool IsOpen() const override { return m_bOpened; }
    int Send(const void* data, int length) override;
    int BytesWaiting() override;
    int Read(void* buffer, int limit) override;
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override;

    OpenError LastOpenError() const { return m_openError; }
    // The system's code for the failed step (errno; GetLastError() on
    // Windows), 0 when none.
    int LastOpenErrno() const { return m_openErrno; }
    // Path of the open device; empty when closed.
    const std::string& DevicePath() const { return m_path; }

private:
    bool Fail(OpenError error, int err);
    // Takes `handle` as the open port; always true.
    bool Opened(std::intptr_t handle, const std::string& path, int baud);
    // Closes the handle (per platform).
    void ReleaseHandle();
    void WriteByteBefore(unsigned char b, std::chrono::steady_clock::time_point deadline);  // POSIX

    // The open device: a file descriptor, or a Windows HANDLE; kNoHandle when closed.
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t m_hComm = kNoHandle;
    int m_peeked = -1;  // Windows: a byte taken by WaitReadable and not yet read, else -1
    bool m_bOpened = false;
    std::string m_path;
    int m_baud = 0;  // of the open port
    OpenError m_openError = OpenError::None;
    int m_openErrno = 0;
};
