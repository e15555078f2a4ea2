#include "link_delay.h"

#include "device_protocol.h"

#include <algorithm>

using namespace std::chrono;

namespace {

// A link this close to line rate is the cable: its bytes take their line time.
constexpr double kLineRate = 0.95;

nanoseconds LineTime(double rate, int bytes)
{
    return duration_cast<nanoseconds>(duration<double, std::nano>(rate * static_cast<double>(bytes) *
                                                                  static_cast<double>(kByteTime.count())));
}

}  // namespace

void CLinkDelay::AddExchange(int commandBytes, int replyBytes, nanoseconds roundTrip)
{
    const int bytes = commandBytes + replyBytes;
    if (bytes <= 0 || roundTrip < nanoseconds::zero())
        return;
    ++m_exchanges;
    const nanoseconds line = bytes * kByteTime;
    const double rate = std::min(1.0, static_cast<double>(roundTrip.count()) / static_cast<double>(line.count()));
    if (!m_rate || rate < *m_rate)
        m_rate = rate;
    // The fixed part is judged against the rate now known; a later, smaller
    // rate only makes it larger, so keep the smallest over every exchange.
    const nanoseconds fixed = std::max(nanoseconds::zero(), roundTrip - LineTime(*m_rate, bytes));
    if (!m_fixed || fixed < *m_fixed)
        m_fixed = fixed;
}

void CLinkDelay::SetManualDelay(std::optional<nanoseconds> setClockDelay)
{
    m_manual = setClockDelay;
}

nanoseconds CLinkDelay::CommandDelay(int bytes) const
{
    if (m_manual)
        return *m_manual * bytes / kSetClockLength;
    // Half the least latency is the command's share, as far as can be told.
    return LineTime(Rate(), bytes) + (m_fixed ? *m_fixed / 2 : kLinkAddition);
}

nanoseconds CLinkDelay::LeastTransit(int bytes) const
{
    if (m_manual || Rate() < kLineRate)
        return nanoseconds::zero();
    return LineTime(Rate(), bytes);
}

nanoseconds CLinkDelay::Uncertainty() const
{
    return std::max(kDelayFloor, m_fixed ? *m_fixed / 2 : nanoseconds::zero());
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
    if (n > 0 && m_sentAt) {
        const auto roundTrip = m_clock.Now() - *m_sentAt;
        const char* bytes = static_cast<const char*>(buffer);
        if ((n == kAckReplyLength || n == kTimestampReplyLength) && bytes[n - 1] == '\n' && roundTrip < kReplyLimit)
            m_delay.AddExchange(m_sentBytes, n, roundTrip);
        m_sentAt.reset();
    }
    return n;
}
