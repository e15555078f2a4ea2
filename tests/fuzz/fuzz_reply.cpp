// The exchanges and their reply wait on the in-process fake channel and fake
// clock, with whatever a broken adapter or a wrong device might send, at any
// pace, and a device that may vanish during the wait.
//
// Input, front to back (missing bytes read as zero):
//   exchange (byte, modulo 6: probe, set clock at start-up, set start, set
//   clock from the window, get start, get clock); flags (byte: 1 = the link
//   is closed, 2 = the device vanishes, at the time that follows as u16);
//   the slot and six int16 timestamp fields of the command; leftover bytes
//   queued before the command (length byte, bytes); bytes that arrive just
//   as the reply is read (length byte, bytes); then arrivals to the end:
//   u16 time after the command, length byte, bytes.
// Times count in steps of 50 us, so that the 2-second limit (40000 steps)
// and the line time of a byte (about 10 steps) are both reachable.
//
// Properties: the leftover bytes and those that arrive with the first read
// are dropped before the command goes out; the reply is the bytes that arrive
// after it, from the first that can begin a reply up to the next line feed (a
// carriage return before it is part of the line end); success only when that line end arrived before the limit
// (and before the device vanished) and the line is the one the exchange
// demands, a get decoding its 19 bytes by their digit positions; a line end
// that arrives early enough for the polls of the missing bytes' line time
// decides the outcome by the line alone; the wait never passes its limit on
// the fake clock, and never spins.

#include "device_protocol.h"
#include "fake_channel.h"
#include "fuzz_check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using TimePoint = CWaitClock::Clock::time_point;
using Duration = CWaitClock::Clock::duration;

constexpr std::chrono::microseconds kStep{50};

enum class Exchange { Probe, SetStart, SetClock, GetStart, GetClock };
// The input's byte that picks the exchange: the seeds were written for these
// six values (set clock has two).
constexpr Exchange kExchangeByByte[] = {Exchange::Probe,   Exchange::SetClock, Exchange::SetStart,
                                        Exchange::SetClock, Exchange::GetStart, Exchange::GetClock};

// The fake channel, with the device vanishing at `goneAt`: from then on there
// is no input, and a wait blocked on it ends at that moment with Gone.
class CVanishingChannel final : public CByteChannel {
public:
    CVanishingChannel(CFakeChannel& inner, CFakeClock& clock, std::optional<TimePoint> goneAt)
        : m_inner(inner), m_clock(clock), m_goneAt(goneAt)
    {
    }

    bool IsOpen() const override { return m_inner.IsOpen(); }
    int Send(const void* data, int length) override
    {
        Update();
        return m_inner.Send(data, length);
    }
    int BytesWaiting() override
    {
        Update();
        return m_inner.BytesWaiting();
    }
    int Read(void* buffer, int limit) override
    {
        Update();
        return m_inner.Read(buffer, limit);
    }
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override
    {
        Update();
        if (!m_goneAt || m_inner.gone || m_clock.now + timeout < *m_goneAt)
            return m_inner.WaitReadable(timeout);
        const WaitResult result = m_inner.WaitReadable(*m_goneAt - m_clock.now);
        Update();
        return result == WaitResult::TimedOut ? WaitResult::Gone : result;
    }

private:
    void Update()
    {
        if (m_goneAt && m_clock.now >= *m_goneAt)
            m_inner.gone = true;
    }

    CFakeChannel& m_inner;
    CFakeClock& m_clock;
    std::optional<TimePoint> m_goneAt;
};

struct Arrival {
    Duration after;
    std::string bytes;
};

int Digit(const std::string& reply, std::size_t pos)
{
    return static_cast<signed char>(reply[pos]) - '0';
}

// The get reply's fields by their digit positions, as the unit lays them out.
DeviceTimestamp Fields(const std::string& r)
{
    return {10 * Digit(r, 0) + Digit(r, 1),
            10 * Digit(r, 3) + Digit(r, 4),
            1000 * Digit(r, 6) + 100 * Digit(r, 7) + 10 * Digit(r, 8) + Digit(r, 9),
            10 * Digit(r, 11) + Digit(r, 12),
            10 * Digit(r, 14) + Digit(r, 15),
            10 * Digit(r, 17) + Digit(r, 18)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput input(data, size);
    const Exchange exchange = kExchangeByByte[input.Byte() % std::size(kExchangeByByte)];
    const std::uint8_t flags = input.Byte();
    const bool closed = flags & 1;
    std::optional<Duration> goneAfter;
    if (flags & 2)
        goneAfter = input.U16() * kStep;
    const int slot = input.Byte();
    DeviceTimestamp ts;
    for (int* field : {&ts.day, &ts.month, &ts.year, &ts.hour, &ts.minute, &ts.second})
        *field = static_cast<std::int16_t>(input.U16());
    std::size_t count = input.Byte();
    const std::string leftover(input.Bytes(count), count);
    count = input.Byte();
    const std::string onRead(input.Bytes(count), count);
    std::vector<Arrival> arrivals;
    while (!input.Empty()) {
        const Duration after = input.U16() * kStep;
        count = input.Byte();
        arrivals.push_back({after, std::string(input.Bytes(count), count)});
    }

    CFakeClock clock;
    CFakeChannel fake(clock);
    fake.open = !closed;
    if (!leftover.empty())
        fake.ArriveAt(0ns, leftover);
    for (const Arrival& a : arrivals)
        fake.ReplyAfterSend(a.after, a.bytes);
    fake.ArriveOnRead(onRead);
    CVanishingChannel channel(fake, clock, goneAfter ? std::optional(clock.start + *goneAfter) : std::nullopt);

    bool ok = false;
    DeviceTimestamp got{-1, -1, -1, -1, -1, -1};
    std::string command;
    int n = kAckReplyLength;
    switch (exchange) {
    case Exchange::Probe:
        ok = ProbeUnit(channel, clock);
        command = "R\n";
        break;
    case Exchange::SetStart:
        ok = SetStart(channel, slot, ts, clock);
        command = FormatSetStart(slot, ts);
        break;
    case Exchange::SetClock:
        ok = SetClock(channel, ts, clock);
        command = FormatSetClock(ts);
        break;
    case Exchange::GetStart:
        ok = GetStart(channel, slot, got, clock);
        command = FormatGetStart(slot).substr(0, kGetStartLength);
        n = kTimestampReplyLength;
        break;
    case Exchange::GetClock:
        ok = GetClock(channel, got, clock);
        command = FormatGetClock();
        n = kTimestampReplyLength;
        break;
    }

    // The wait stays within its limit on the fake clock, and sleeps or blocks
    // rather than polling in a loop.
    FUZZ_CHECK(clock.Elapsed() <= Duration(kReplyLimit));
    FUZZ_CHECK(clock.nowCalls < CFakeClock::kSpinGuard);

    if (closed) {
        FUZZ_CHECK(!ok);
        FUZZ_CHECK(fake.sent.empty());
        return 0;
    }
    FUZZ_CHECK(fake.sent == command);

    // The bytes that arrive after the command, in order, until the limit or
    // the device's end; the reply line is what comes before the first line
    // feed, which arrives at `lineEndAt`.
    const Duration stop = goneAfter ? std::min<Duration>(*goneAfter, kReplyLimit) : Duration(kReplyLimit);
    std::vector<Arrival> ordered = arrivals;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Arrival& a, const Arrival& b) { return a.after < b.after; });
    // Bytes that cannot begin the reply are dropped until one that can: a
    // digit before "0" or "1", any printable byte but space before a time.
    const auto begins = [n](char c) { return n > kAckReplyLength ? c > ' ' && c < 0x7f : c >= '0' && c <= '9'; };
    std::string stream;
    std::optional<Duration> lineEndAt;
    std::size_t start = std::string::npos;
    for (const Arrival& a : ordered) {
        if (a.after >= stop)
            break;
        stream += a.bytes;
        if (start == std::string::npos)
            start = static_cast<std::size_t>(std::find_if(stream.begin(), stream.end(), begins) - stream.begin());
        if (start == stream.size())
            start = std::string::npos;
        if (!lineEndAt && start != std::string::npos && stream.find('\n', start) != std::string::npos)
            lineEndAt = a.after;
    }
    std::string line = lineEndAt ? stream.substr(start, stream.find('\n', start) - start) : std::string();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();

    bool replyRight = false;
    switch (exchange) {
    case Exchange::Probe:
        replyRight = line == "0";
        break;
    case Exchange::SetStart:
    case Exchange::SetClock:
        replyRight = line == "1";
        break;
    case Exchange::GetStart:
    case Exchange::GetClock:
        replyRight = line.size() == static_cast<std::size_t>(n - 1);
        if (ok && replyRight)
            FUZZ_CHECK(got == Fields(line));
        break;
    }

    if (ok) {
        FUZZ_CHECK(lineEndAt.has_value());
        FUZZ_CHECK(replyRight);
    }
    // A partial reply is looked at again after the line time of its missing
    // bytes, so a line end this early is always seen.
    if (lineEndAt && *lineEndAt + 3 * n * kByteTime < stop)
        FUZZ_CHECK(ok == replyRight);
    return 0;
}
