#include "link_delay.h"

#include "device_protocol.h"

#include <algorithm>

using namespace std::chrono;

const char* LinkKindName(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Line: return "line";
    case LinkKind::Direct: return "direct";
    case LinkKind::Stated: return "stated";
    case LinkKind::Unknown: break;
    }
    return "unknown";
}

namespace {

nanoseconds Scaled(nanoseconds d, double by)
{
    return duration_cast<nanoseconds>(duration<double, std::nano>(static_cast<double>(d.count()) * by));
}

nanoseconds LineTime(int bytes)
{
    return bytes * kByteTime;
}

nanoseconds LineLeast(int bytes)
{
    return Scaled(LineTime(bytes), CLinkDelay::kLineRateLeast);
}

}  // namespace

void CLinkDelay::AddExchange(int commandBytes, int replyBytes, nanoseconds roundTrip)
{
    const int bytes = commandBytes + replyBytes;
    if (commandBytes < 0 || replyBytes < 0 || bytes <= 0 || roundTrip < nanoseconds::zero())
        return;
    ++m_exchanges;
    const double rate = static_cast<double>(roundTrip.count()) / static_cast<double>(LineTime(bytes).count());
    if (!m_rate || rate < *m_rate)
        m_rate = rate;
    const nanoseconds excess = roundTrip - LineLeast(bytes);
    if (!m_leastExcess || excess < *m_leastExcess)
        m_leastExcess = excess;
    if (roundTrip - LineTime(bytes) >= kHeldBackLeast)
        ++m_heldReplies;
    if (!m_leastRoundTrip || roundTrip < *m_leastRoundTrip)
        m_leastRoundTrip = roundTrip;
    if (!m_mostRoundTrip || roundTrip > *m_mostRoundTrip)
        m_mostRoundTrip = roundTrip;
}

void CLinkDelay::SetManualDelay(std::optional<nanoseconds> setClockDelay)
{
    m_manual = setClockDelay;
}

LinkKind CLinkDelay::Kind() const
{
    if (m_manual)
        return LinkKind::Stated;
    if (!m_rate)
        return LinkKind::Unknown;
    return *m_rate < kDirectBelow ? LinkKind::Direct : LinkKind::Line;
}

DelayWindow CLinkDelay::Window(int bytes) const
{
    if (m_manual) {
        const nanoseconds stated = *m_manual * bytes / kSetClockLength;
        return {stated, stated};
    }
    return MeasuredWindow(bytes);
}

DelayWindow CLinkDelay::MeasuredWindow(int bytes) const
{
    if (m_rate && *m_rate < kDirectBelow) {
        // Direct: a unit with its own USB interface waits for a USB frame at
        // most, at another moment each send; a link whose every round trip
        // stayed well below a frame (a pseudo-terminal) takes no longer
        // than the slowest of them.
        const bool frames = m_exchanges < 2 || *m_mostRoundTrip > kNoFramesBelow;
        return {nanoseconds::zero(), frames ? kTxLatencyMost : *m_mostRoundTrip};
    }
    // A line (or nothing seen yet, timed as one): the line time, plus a USB
    // frame at most. A quick round trip does not narrow it: an adapter's
    // frame comes at another moment for every send.
    return {LineLeast(bytes), LineTime(bytes) + kTxLatencyMost};
}

nanoseconds CLinkDelay::LeastTransit(int bytes) const
{
    // What the replies showed of the link holds whatever delay was stated.
    if (m_rate && *m_rate < kDirectBelow)
        return nanoseconds::zero();
    return LineLeast(bytes);
}

DelayWindow CLinkDelay::AimWindow(int bytes) const
{
    const DelayWindow window = Window(bytes);
    if (window.HalfWidth() >= kDelayFloor)
        return window;
    return {window.Aim() - kDelayFloor, window.Aim() + kDelayFloor};
}

std::optional<nanoseconds> CLinkDelay::AnswerMost() const
{
    // The round trip less what both directions take at least.
    if (!m_rate)
        return std::nullopt;
    if (*m_rate < kDirectBelow)
        return m_leastRoundTrip;
    return std::max(nanoseconds::zero(), *m_leastExcess);
}

bool CLinkDelay::HeldBack() const
{
    return Kind() == LinkKind::Line && m_heldReplies >= kHeldBackReplies;
}

int CLinkTimingChannel::Send(const void* data, int length)
{
    m_sentAt = m_clock.Now();
    m_sentBytes = length;
    return m_inner.Send(data, length);
}

int CLinkTimingChannel::Read(void* buffer, int limit)
{
    const int n = m_inner.Read(buffer, limit);
    Took(buffer, n);
    return n;
}

int CLinkTimingChannel::ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped)
{
    const int n = m_inner.ReadFrom(begins, buffer, limit, dropped);
    Took(buffer, n);
    return n;
}

void CLinkTimingChannel::Took(const void* buffer, int n)
{
    if (n <= 0 || !m_sentAt)
        return;
    const auto roundTrip = m_clock.Now() - *m_sentAt;
    const char* bytes = static_cast<const char*>(buffer);
    if ((n == kAckReplyLength || n == kTimestampReplyLength) && bytes[n - 1] == '\n' && roundTrip < kReplyLimit)
        m_delay.AddExchange(m_sentBytes, n, roundTrip);
    m_sentAt.reset();
    const LinkKind kind = m_delay.Kind();
    const bool heldBack = m_delay.HeldBack();
    if (m_changed && (kind != m_toldKind || heldBack != m_toldHeldBack))
        m_changed(kind, heldBack);
    m_toldKind = kind;
    m_toldHeldBack = heldBack;
}
