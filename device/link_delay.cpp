#include "link_delay.h"

#include "device_protocol.h"

#include <algorithm>

using namespace std::chrono;

namespace {

nanoseconds LineTime(double rate, int bytes)
{
    return duration_cast<nanoseconds>(duration<double, std::nano>(rate * static_cast<double>(bytes) *
                                                                  static_cast<double>(kByteTime.count())));
}

}  // namespace

void CLinkDelay::AddExchange(int commandBytes, int replyBytes, nanoseconds roundTrip, bool trickled)
{
    const int bytes = commandBytes + replyBytes;
    if (bytes <= 0 || roundTrip < nanoseconds::zero())
        return;
    m_trickles = m_trickles || trickled;
    const double rate =
        std::min(1.0, static_cast<double>(roundTrip.count()) / static_cast<double>((bytes * kByteTime).count()));
    if (!m_rate || rate < *m_rate)
        m_rate = rate;
    // Compared per byte, so that exchanges of any length can be weighed.
    if (!m_quickest || roundTrip * m_quickest->bytes < m_quickest->roundTrip * bytes)
        m_quickest = Exchange{bytes, roundTrip};
}

void CLinkDelay::SetManualDelay(std::optional<nanoseconds> setClockDelay)
{
    m_manual = setClockDelay;
}

nanoseconds CLinkDelay::LineLeast(int bytes) const
{
    // A delay stated by hand changes nothing here: what the replies showed of
    // the line's rate holds all the same, and the readings that check a set
    // made with a stated delay are bounded by it.
    if (!m_rate)
        return bytes * kByteTime;  // nothing seen yet: the cable
    return m_trickles ? LineTime(*m_rate, bytes) : nanoseconds::zero();
}

nanoseconds CLinkDelay::MostTransit(int bytes) const
{
    // A command no longer than the quickest exchange's bytes takes at most its
    // round trip less what the rest of its bytes take at least; a longer one
    // at most that round trip scaled up.
    const Exchange& q = *m_quickest;
    if (bytes >= q.bytes)
        return q.roundTrip * bytes / q.bytes;
    return std::max(nanoseconds::zero(), q.roundTrip - LineLeast(q.bytes - bytes));
}

nanoseconds CLinkDelay::CommandDelay(int bytes) const
{
    if (m_manual)
        return *m_manual * bytes / kSetClockLength;
    if (!m_quickest)
        return bytes * kByteTime + kLinkAddition;
    return (LeastTransit(bytes) + MostTransit(bytes)) / 2;
}

nanoseconds CLinkDelay::LeastTransit(int bytes) const
{
    const nanoseconds least = LineLeast(bytes);
    return m_quickest ? std::min(least, MostTransit(bytes)) : least;
}

nanoseconds CLinkDelay::Uncertainty(int bytes) const
{
    if (m_manual || !m_quickest)
        return kDelayFloor;
    return std::max(kDelayFloor, (MostTransit(bytes) - LeastTransit(bytes)) / 2);
}

int CLinkTimingChannel::Send(const void* data, int length)
{
    m_sentAt = m_clock.Now();
    m_sentBytes = length;
    m_seenWaiting = 0;
    m_trickled = false;
    return m_inner.Send(data, length);
}

int CLinkTimingChannel::BytesWaiting()
{
    const int waiting = m_inner.BytesWaiting();
    if (m_sentAt) {
        m_trickled = m_trickled || (m_seenWaiting > 0 && waiting > m_seenWaiting);
        m_seenWaiting = waiting;
    }
    return waiting;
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
        m_delay.AddExchange(m_sentBytes, n, roundTrip, m_trickled);
    m_sentAt.reset();
}
