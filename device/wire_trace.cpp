/*
 * Writes a timed, readable log of the bytes that pass through a channel. CTracedChannel hands each
 * call to the inner channel and records what came of it; CWireTrace formats this into one line and
 * collects lines in a buffer under m_mutex. The buffer goes to the file when it grows to the
 * threshold, before a wait for input, on Flush and on destruction. Lines appended while no file is
 * open are dropped.
 */
#include "wire_trace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Beyond this the buffer is written out at once, whatever the channel does.
constexpr std::size_t kFlushThreshold = 64 * 1024;

// Appended to, never handed to a child program; bytes as they are.
#ifdef _WIN32
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_BINARY | O_NOINHERIT;
#else
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
#endif

}  // namespace

// Line feeds, carriage returns and backslashes get short escapes, so a record stays on one line
// and an escape can't be mistaken for data: the bytes 1b 41 5c become \x1b, A and \\.
std::string EscapeWireBytes(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() + 4);
    for (const char c : bytes) {
        // Unsigned, so that 0xe9 prints as two digits and not as a sign-extended negative number.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\\')
            text += "\\\\";
        else if (u < 0x20 || u >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            text += hex;
        } else
            text += c;
    }
    return text;
}

std::string FormatWireLine(WireDir dir, std::string_view bytes)
{
    const char* prefix = dir == WireDir::ToUnit ? "> " : dir == WireDir::FromUnit ? "< " : "x ";
    return prefix + EscapeWireBytes(bytes) + '\n';
}

CWireTrace::CWireTrace(CWaitClock& clock) : m_clock(clock), m_start(clock.Now()) {}

CWireTrace::~CWireTrace()
{
    std::lock_guard lock(m_mutex);
    FlushLocked();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CWireTrace::Open(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return true;
    m_fd = ::open(path.c_str(), kOpenFlags, 0666);
    m_errno = m_fd < 0 ? errno : 0;
    // A file that takes nothing (/dev/full, a full file system on some
    // systems) says so to a write of no bytes: better now than after the unit
    // was written.
    if (m_fd >= 0 && ::write(m_fd, "", 0) < 0) {
        // Taken before close, which may overwrite errno.
        m_errno = errno;
        ::close(m_fd);
        m_fd = -1;
    }
    return m_fd >= 0;
}

bool CWireTrace::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

int CWireTrace::LastErrno() const
{
    std::lock_guard lock(m_mutex);
    return m_errno;
}

void CWireTrace::Record(WireDir dir, std::string_view bytes)
{
    Append(FormatWireLine(dir, bytes));
}

void CWireTrace::Note(std::string_view text)
{
    std::string line = "# ";
    line += text;
    line += '\n';
    Append(line);
}

void CWireTrace::Append(const std::string& line)
{
    // Counted from construction, not from Open; 1.5 s shows as 1500.000, padded to ten places.
    const std::chrono::duration<double, std::milli> since = m_clock.Now() - m_start;
    char time[32];
    std::snprintf(time, sizeof time, "%10.3f ", since.count());
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return;
    m_buffer += time;
    m_buffer += line;
    if (m_buffer.size() >= kFlushThreshold)
        FlushLocked();
}

bool CWireTrace::Flush()
{
    std::lock_guard lock(m_mutex);
    return FlushLocked();
}

// Takes no lock itself: callers hold m_mutex.
bool CWireTrace::FlushLocked()
{
    std::size_t done = 0;
    // A write may take only part, so `done` moves on until the buffer is out; an interrupted call
    // is repeated.
    while (m_fd >= 0 && done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_errno = errno;
            m_failed = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Emptied after a failure too, so unwritten lines are lost and not tried again; m_failed stays
    // set, and later flushes also return false.
    m_buffer.clear();
    return !m_failed;
}

int CTracedChannel::Send(const void* data, int length)
{
    const int sent = m_inner.Send(data, length);
    // The count the inner channel reports is recorded, not `length`.
    if (sent > 0)
        m_trace.Record(WireDir::ToUnit, {static_cast<const char*>(data), static_cast<std::size_t>(sent)});
    return sent;
}

int CTracedChannel::Read(void* buffer, int limit)
{
    const int got = m_inner.Read(buffer, limit);
    if (got > 0)
        m_trace.Record(WireDir::FromUnit, {static_cast<const char*>(buffer), static_cast<std::size_t>(got)});
    return got;
}

CByteChannel::WaitResult CTracedChannel::WaitReadable(std::chrono::nanoseconds timeout)
{
    // The line is idle until the reply comes: the time to write the trace out,
    // so that it survives an interrupted run.
    m_trace.Flush();
    return m_inner.WaitReadable(timeout);
}

std::string CTracedChannel::Discard()
{
    std::string dropped = m_inner.Discard();
    if (!dropped.empty())
        m_trace.Record(WireDir::Discarded, dropped);
    return dropped;
}

int CTracedChannel::ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped)
{
    // A string of its own, as `dropped` may already hold earlier bytes that must not be recorded
    // again.
    std::string skipped;
    const int got = m_inner.ReadFrom(begins, buffer, limit, skipped);
    if (!skipped.empty())
        m_trace.Record(WireDir::Discarded, skipped);
    if (got > 0)
        m_trace.Record(WireDir::FromUnit, {static_cast<const char*>(buffer), static_cast<std::size_t>(got)});
    dropped += skipped;
    return got;
}
