#pragma once

#include "byte_channel.h"

#include <chrono>
#include <string>

#include <sys/types.h>

// Owns one file descriptor and closes it on every path. Move-only.
class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) noexcept : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept;
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    bool Valid() const noexcept { return m_fd >= 0; }
    int Release() noexcept;
    void Reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// Why the last Open failed; kept for messages to the user.
enum class OpenError {
    None,          // the last Open succeeded (or none was tried)
    NoDevice,      // no such port number or path, or the device is gone
    AccessDenied,  // the user may not open the device (see its group, usually dialout)
    InUse,         // another program (or another link of ours) holds the port
    NotTerminal,   // the path is no serial device (a regular file, a FIFO, ...)
    Other          // any other failure while opening or setting the line up
};

// True for the pseudo-terminal multiplexer (/dev/ptmx): every open of it makes
// a new terminal, so it is never a serial port.
bool IsPtyMultiplexer(dev_t device);

// True when `path` is known to be no terminal without opening it: it exists
// and is no character device, is the multiplexer, or is a character device
// the system files under another class than tty (/dev/null, /dev/zero). A
// device the system says nothing about (a pseudo-terminal) is not refused.
bool KnownNoTerminal(const std::string& path);

// Opens `path` read-write without becoming its controlling terminal and takes
// the exclusive flock, changing none of the line's settings and writing
// nothing. Refuses anything that is no terminal device (before opening it when
// it can be told). Returns an invalid descriptor on failure, with `error` and
// `err` (errno of the failed step, 0 when none) set.
CUniqueFd OpenAndLock(const std::string& path, OpenError& error, int& err);

// One serial port, opened exclusively in raw mode at 8N1 without flow control.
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

    // Opens the device at `path`. Returns true when the link is open, also
    // when it already was (then the arguments are ignored). A fresh open
    // starts with an empty input queue. A path that is no terminal device is
    // refused before anything is written to it.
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
    // errno of the failed step, 0 when none.
    int LastOpenErrno() const { return m_openErrno; }
    // Path of the open device; empty when closed.
    const std::string& DevicePath() const { return m_path; }

private:
    bool Fail(OpenError error, int err);
    void WriteByteBefore(unsigned char b, std::chrono::steady_clock::time_point deadline);

    CUniqueFd m_hComm;
    bool m_bOpened = false;
    std::string m_path;
    int m_baud = 0;  // of the open port
    OpenError m_openError = OpenError::None;
    int m_openErrno = 0;
};
