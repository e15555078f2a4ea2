#include "device_protocol.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Printf(const char* format, auto... args)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

// Every reply of the unit begins with a digit ("0", "1", a timestamp). A
// timestamp reply whose digit positions hold other characters is still a
// reply (its fields decode out of range), so before one only what is no
// printable character is dropped: line ends, other control bytes, noise.
bool CanBeginAck(char c)
{
    return c >= '0' && c <= '9';
}

bool CanBeginTimestamp(char c)
{
    return c > ' ' && c < 0x7f;
}

int Digit(const char* reply, int pos)
{
    // Signed on purpose: a byte that is no digit yields a number out of range.
    return static_cast<int>(static_cast<signed char>(reply[pos])) - '0';
}

// Drops what waits (it belongs to no exchange), sends the first `sendLength`
// bytes of `command` and takes the reply line.
bool Exchange(CByteChannel& channel, const std::string& command, int sendLength, int n, std::string& line,
              CWaitClock& clock, SendSpan* sent = nullptr)
{
    channel.Discard();
    SendSpan span;
    span.begun = clock.Now();
    channel.Send(command.data(), std::min(sendLength, static_cast<int>(command.size())));
    span.done = clock.Now();
    if (sent)
        *sent = span;
    return AwaitReply(channel, n, line, clock);
}

bool GetTimestamp(CByteChannel& channel, const std::string& command, int sendLength, DeviceTimestamp& out,
                  CWaitClock& clock, std::string* text, SendSpan* sent = nullptr)
{
    std::string line;
    if (!Exchange(channel, command, sendLength, kTimestampReplyLength, line, clock, sent) ||
        line.size() != kTimestampReplyLength - 1)
        return false;
    out = DecodeTimestamp(line.data());
    if (text)
        *text = line;
    return true;
}

bool Acknowledged(CByteChannel& channel, const std::string& command, CWaitClock& clock, SendSpan* sent = nullptr)
{
    std::string line;
    return Exchange(channel, command, static_cast<int>(command.size()), kAckReplyLength, line, clock, sent) &&
           line == "1";
}

}  // namespace

std::string FormatTimestamp(const DeviceTimestamp& ts)
{
    return Printf("%02d.%02d.%04d %02d:%02d:%02d", ts.day, ts.month, ts.year, ts.hour, ts.minute, ts.second);
}

std::string FormatSetClock(const DeviceTimestamp& ts)
{
    return "SA " + FormatTimestamp(ts) + "\n";
}

std::string FormatSetStart(int slot, const DeviceTimestamp& ts)
{
    return Printf("SS %d ", slot) + FormatTimestamp(ts) + "\n";
}

std::string FormatGetStart(int slot)
{
    return Printf("GS %d\n", slot);
}

std::string FormatGetClock()
{
    return "GA\n";
}

DeviceTimestamp DecodeTimestamp(const char* reply)
{
    DeviceTimestamp ts;
    ts.day = 10 * Digit(reply, 0) + Digit(reply, 1);
    ts.month = 10 * Digit(reply, 3) + Digit(reply, 4);
    ts.year = 1000 * Digit(reply, 6) + 100 * Digit(reply, 7) + 10 * Digit(reply, 8) + Digit(reply, 9);
    ts.hour = 10 * Digit(reply, 11) + Digit(reply, 12);
    ts.minute = 10 * Digit(reply, 14) + Digit(reply, 15);
    ts.second = 10 * Digit(reply, 17) + Digit(reply, 18);
    return ts;
}

bool IsValidDate(int year, int month, int day)
{
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

bool IsValidTime(int hour, int minute, int second)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool AwaitReply(CByteChannel& channel, int n, std::string& line, CWaitClock& clock, std::chrono::nanoseconds limit)
{
    line.clear();
    std::string got;
    bool (*const begins)(char) = n > kAckReplyLength ? CanBeginTimestamp : CanBeginAck;
    const auto take = [&](int count) {
        char buffer[kReplyBufferSize];
        std::string dropped;
        // Until the reply's first digit, what comes is no part of it.
        const int limit = std::min(count, kReplyBufferSize);
        const int read = got.empty() ? channel.ReadFrom(begins, buffer, limit, dropped) : channel.Read(buffer, limit);
        got.append(buffer, static_cast<size_t>(std::max(read, 0)));
    };
    const auto t0 = clock.Now();
    for (;;) {
        const int waiting = channel.BytesWaiting();
        const auto elapsed = clock.Now() - t0;
        if (elapsed >= limit) {
            // The limit decides, even if the line is complete now; what came
            // is taken off all the same, so that it shows as received.
            take(waiting);
            return false;
        }
        // No more than the awaited line can still need, so that what follows
        // its end stays queued.
        const int want = std::max(1, n - static_cast<int>(got.size()));
        if (waiting >= want) {
            take(want);
            const size_t end = got.find('\n');
            if (end != std::string::npos) {
                line = got.substr(0, end);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                channel.Discard();  // what follows the line end
                return true;
            }
            // Longer than the reply even with a carriage return: wrong.
            if (got.size() > static_cast<size_t>(n))
                return false;
            continue;
        }
        const auto remaining = std::chrono::duration_cast<CWaitClock::Clock::duration>(limit - elapsed);
        if (waiting == 0) {
            // Block on the device until the first byte; a vanished or closed
            // device has nothing to wait on, so just let the limit run out.
            // The time is taken again: the device may have gone only after
            // blocking for a while, and the limit holds from t0 regardless.
            if (channel.WaitReadable(remaining) == CByteChannel::WaitResult::Gone)
                clock.SleepFor(std::chrono::duration_cast<CWaitClock::Clock::duration>(limit - (clock.Now() - t0)));
        } else {
            // The descriptor stays readable while bytes are queued: sleep for
            // the line time the missing bytes need instead of polling it.
            const auto missing = std::chrono::duration_cast<CWaitClock::Clock::duration>(kByteTime * (want - waiting));
            clock.SleepFor(std::min(remaining, missing));
        }
    }
}

bool ProbeUnit(CByteChannel& channel, CWaitClock& clock)
{
    if (!channel.IsOpen())
        return false;  // nothing could answer: no reason to wait
    std::string line;
    return Exchange(channel, "R\n", 2, kAckReplyLength, line, clock) && line == "0";
}

std::string DrainLine(CByteChannel& channel, CWaitClock& clock, std::chrono::nanoseconds quiet,
                      std::chrono::nanoseconds most)
{
    using Duration = CWaitClock::Clock::duration;
    std::string dropped;
    const auto t0 = clock.Now();
    auto heard = t0;
    for (;;) {
        const std::string came = channel.Discard();
        const auto now = clock.Now();
        if (!came.empty()) {
            dropped += came;
            heard = now;
        }
        const auto end = std::min(heard + std::chrono::duration_cast<Duration>(quiet),
                                  t0 + std::chrono::duration_cast<Duration>(most));
        if (now >= end || channel.WaitReadable(end - now) == CByteChannel::WaitResult::Gone)
            return dropped;
    }
}

bool ProbeOpenedUnit(CByteChannel& channel, CWaitClock& clock)
{
    if (!channel.IsOpen())
        return false;
    if (channel.BytesWaiting() > 0)
        DrainLine(channel, clock);  // a greeting: let it end first
    const auto t0 = clock.Now();
    if (ProbeUnit(channel, clock))
        return true;
    // A reply that came but was not "0" may have been a greeting still on
    // its way: once more when the line is quiet, if bytes kept coming.
    if (clock.Now() - t0 >= kReplyLimit && channel.BytesWaiting() == 0)
        return false;  // silent
    return !DrainLine(channel, clock).empty() && ProbeUnit(channel, clock);
}

bool SetStart(CByteChannel& channel, int slot, const DeviceTimestamp& ts, CWaitClock& clock)
{
    return Acknowledged(channel, FormatSetStart(slot, ts), clock);
}

bool SetClock(CByteChannel& channel, const DeviceTimestamp& ts, CWaitClock& clock, SendSpan* sent)
{
    return Acknowledged(channel, FormatSetClock(ts), clock, sent);
}

bool GetStart(CByteChannel& channel, int slot, DeviceTimestamp& out, CWaitClock& clock, std::string* text)
{
    return GetTimestamp(channel, FormatGetStart(slot), kGetStartLength, out, clock, text);
}

bool GetClock(CByteChannel& channel, DeviceTimestamp& out, CWaitClock& clock, std::string* text, SendSpan* sent)
{
    return GetTimestamp(channel, FormatGetClock(), kGetClockLength, out, clock, text, sent);
}
