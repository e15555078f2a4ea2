#pragma once

#include "byte_channel.h"

#include <chrono>
#include <memory>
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

class CPortHandle;  // an open port (device/platform.h)

// Whether the driver hands received bytes on at once. A USB-serial adapter
// holds them up to its latency timer (16 ms by default) unless its driver is
// told otherwise; an open link asks for that and puts the flag back on close.
enum class LowLatency {
    Refused,  // the driver has no such flag or would not take it (a pty; Windows)
    Was,      // it was on already
    Set       // the link turned it on, and turns it off again when it closes
};

// One serial port, opened exclusively in raw mode at 8N1 without flow control:
// a tty on POSIX systems (device/posix), a COM port on Windows (device/win).
//
// Single-threaded; not copyable. A Send hands its bytes to the driver in one
// write (more only while the driver's queue is full). Every wait is bounded:
// the driver taking more of a command waits at most 1000 ms, and a whole Send
// at most 1000 ms plus the line time of its bytes (10 bits each at the baud
// rate), so a stalled adapter holds a command about a second. A device
// that vanishes while open (a USB adapter pulled) reads as no bytes and sends
// nothing; it never blocks or raises. The destructor closes the port.
class CSerialLink final : public CByteChannel {
public:
    CSerialLink();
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

    bool IsOpen() const override { return m_port != nullptr; }
    int Send(const void* data, int length) override;
    int BytesWaiting() override;
    int Read(void* buffer, int limit) override;
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override;

    OpenError LastOpenError() const { return m_openError; }
    // The system's code for the failed step (errno; GetLastError() on
    // Windows), 0 when none.
    int LastOpenErrno() const { return m_openErrno; }
    // The open port's low-latency flag (Refused while closed).
    LowLatency LowLatencyState() const;
    // The descriptor a watch between exchanges may wait on (POSIX): it turns
    // readable when bytes arrive and when the device goes away (hangs up).
    // -1 when closed, and where the system has none to give (Windows).
    int WatchDescriptor() const;
    // Path of the open device; empty when closed.
    const std::string& DevicePath() const { return m_path; }

private:
    bool Fail(OpenError error, int err);
    // Takes `port`, set up for the line at `baud`, as the open port; always true.
    bool Opened(CPortHandle&& port, const std::string& path, int baud);

    // The open port and what its system keeps beside it (device/platform.h);
    // null when closed.
    struct CPortState;
    std::unique_ptr<CPortState> m_port;
    std::string m_path;
    OpenError m_openError = OpenError::None;
    int m_openErrno = 0;
};
