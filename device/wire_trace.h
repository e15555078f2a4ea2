#pragma once

#include "byte_channel.h"
#include "wait_clock.h"

#include <mutex>
#include <string>
#include <string_view>

// Which way bytes went, seen from the computer: "> " sent to the unit, "< "
// received from it, "x " received and dropped (no exchange asked for them:
// they came before a command, before the first byte of its reply, or after
// the line end of its reply).
enum class WireDir { ToUnit, FromUnit, Discarded };

// `bytes` as reviewable text: printable ASCII as it is, \n \r \\ and \xHH
// for every other byte.
std::string EscapeWireBytes(std::string_view bytes);

// One line of a wire transcript: "> ", "< " or "x ", the escaped bytes, a line feed.
std::string FormatWireLine(WireDir dir, std::string_view bytes);

// A wire trace written to a file: one transcript line per command sent and per
// reply read (and a "# " line for what the program learnt of the link, such as
// its kind), each preceded by the milliseconds from the making of the trace
// to the moment the command was handed to the link or the reply was read
// (monotonic clock), in a right-aligned column, e.g.
//
//       12.345 > GS 0\n
//       23.456 < 01.01.2027 06:00:00\n
//
// Lines are kept in memory and written out by Flush(), when the buffer grows
// large, when a channel is about to block for a reply, and on destruction, so
// that tracing adds no file access to an exchange in progress. Thread-safe: a
// trace may be shared by several channels (one file a run).
class CWireTrace {
public:
    explicit CWireTrace(CWaitClock& clock = CWaitClock::Monotonic());
    ~CWireTrace();
    CWireTrace(const CWireTrace&) = delete;
    CWireTrace& operator=(const CWireTrace&) = delete;

    // Opens `path` for appending, creating it when missing: the lines of this
    // run follow those of earlier runs, whose times also start at 0. False
    // with errno kept when it cannot be opened or refuses to be written to
    // (/dev/full); nothing is recorded then. A write that fails later shows in
    // Flush().
    bool Open(const std::string& path);
    bool IsOpen() const;
    int LastErrno() const;

    void Record(WireDir dir, std::string_view bytes);
    // A line of what the program learnt of the link, "# " and `text` (which
    // should be printable and hold no line feed), at the same time column.
    void Note(std::string_view text);

    // Writes what is buffered. False once any write has failed (the lines
    // concerned are lost; the trace goes on).
    bool Flush();

private:
    // Adds one line behind the time column.
    void Append(const std::string& line);
    bool FlushLocked();

    CWaitClock& m_clock;
    const CWaitClock::Clock::time_point m_start;
    mutable std::mutex m_mutex;
    int m_fd = -1;
    int m_errno = 0;
    bool m_failed = false;
    std::string m_buffer;
};

// A channel that passes everything on to `inner` and records on `trace` every
// Send (one line each), every Read that returned bytes, and every Discard
// that dropped some; a ReadFrom as the bytes it dropped ("x") and the bytes it
// read ("<"). Holds both by reference: they must outlive it.
class CTracedChannel final : public CByteChannel {
public:
    CTracedChannel(CByteChannel& inner, CWireTrace& trace) : m_inner(inner), m_trace(trace) {}

    bool IsOpen() const override { return m_inner.IsOpen(); }
    int Send(const void* data, int length) override;
    int BytesWaiting() override { return m_inner.BytesWaiting(); }
    int Read(void* buffer, int limit) override;
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override;
    std::string Discard() override;
    int ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped) override;

private:
    CByteChannel& m_inner;
    CWireTrace& m_trace;
};
