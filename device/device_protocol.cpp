#include "device_protocol.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

using Buffer = std::array<char, kReplyBufferSize>;

std::string Printf(const char* format, auto... args)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

int Digit(const char* reply, int pos)
{
    // Signed on purpose: a byte that is no digit yields a number out of range.
    return static_cast<int>(static_cast<signed char>(reply[pos])) - '0';
}

// Sends the first `sendLength` bytes of `buffer` (which holds the command),
// waits for `n` bytes and reads up to a whole buffer of what waits. When the
// limit is met the bytes are still taken off the queue, and the exchange fails.
bool SendAndRead(CByteChannel& channel, int sendLength, int n, Buffer& buffer, bool clearAfterSend,
                 CWaitClock& clock)
{
    channel.Send(buffer.data(), std::min(sendLength, kReplyBufferSize));
    if (clearAfterSend)
        buffer.fill(0);
    const bool inTime = AwaitReply(channel, n, clock);
    channel.Read(buffer.data(), kReplyBufferSize);
    return inTime;
}

// The buffer as text up to its first zero byte (or its end) equals `text`.
bool HoldsText(const Buffer& buffer, const char* text)
{
    const size_t len = std::strlen(text);
    return std::memcmp(buffer.data(), text, len) == 0 && buffer[len] == '\0';
}

Buffer WithText(const std::string& text)
{
    Buffer buffer{};
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
    return buffer;
}

bool GetTimestamp(CByteChannel& channel, const std::string& command, int sendLength, DeviceTimestamp& out,
                  CWaitClock& clock, std::string* text)
{
    Buffer buffer = WithText(command);
    if (!SendAndRead(channel, sendLength, kTimestampReplyLength, buffer, false, clock))
        return false;
    out = DecodeTimestamp(buffer.data());
    if (text)
        text->assign(buffer.data(), kTimestampReplyLength - 1);
    return true;
}

bool SetFromWindow(CByteChannel& channel, const std::string& command, CWaitClock& clock)
{
    Buffer buffer = WithText(command);
    if (!SendAndRead(channel, static_cast<int>(command.size()), kAckReplyLength, buffer, true, clock))
        return false;
    return HoldsText(buffer, "1\n");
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

bool AwaitReply(CByteChannel& channel, int n, CWaitClock& clock, std::chrono::nanoseconds limit)
{
    const auto t0 = clock.Now();
    for (;;) {
        const int waiting = channel.BytesWaiting();
        const auto elapsed = clock.Now() - t0;
        if (elapsed >= limit)
            return false;  // the limit decides, even if the count is right now
        if (waiting == n)
            return true;
        const auto remaining = std::chrono::duration_cast<CWaitClock::Clock::duration>(limit - elapsed);
        if (waiting == 0) {
            // Block on the device until the first byte; a vanished or closed
            // device has nothing to wait on, so just let the limit run out.
            // The time is taken again: the device may have gone only after
            // blocking for a while, and the limit holds from t0 regardless.
            if (channel.WaitReadable(remaining) == CByteChannel::WaitResult::Gone)
                clock.SleepFor(std::chrono::duration_cast<CWaitClock::Clock::duration>(limit - (clock.Now() - t0)));
        } else if (waiting < n) {
            // The descriptor stays readable while bytes are queued: sleep for
            // the line time the missing bytes need instead of polling it.
            const auto missing = std::chrono::duration_cast<CWaitClock::Clock::duration>(kByteTime * (n - waiting));
            clock.SleepFor(std::min(remaining, missing));
        } else {
            // More than awaited never comes right again: the limit decides.
            clock.SleepFor(remaining);
        }
    }
}

bool ProbeUnit(CByteChannel& channel, CWaitClock& clock)
{
    if (!channel.IsOpen())
        return false;  // nothing could answer: no reason to wait
    Buffer buffer{};
    channel.Send("R\n", 2);
    const bool inTime = AwaitReply(channel, kAckReplyLength, clock);
    channel.Read(buffer.data(), 20);
    return inTime && HoldsText(buffer, "0\n");
}

bool SetClockAtStartup(CByteChannel& channel, const DeviceTimestamp& ts, CWaitClock& clock)
{
    const std::string command = FormatSetClock(ts);
    Buffer buffer = WithText(command);
    if (!SendAndRead(channel, static_cast<int>(command.size()), kAckReplyLength, buffer, false, clock))
        return false;
    return buffer[0] == '1' && buffer[1] == '\n';
}

bool SetStart(CByteChannel& channel, int slot, const DeviceTimestamp& ts, CWaitClock& clock)
{
    return SetFromWindow(channel, FormatSetStart(slot, ts), clock);
}

bool SetClock(CByteChannel& channel, const DeviceTimestamp& ts, CWaitClock& clock)
{
    return SetFromWindow(channel, FormatSetClock(ts), clock);
}

bool GetStart(CByteChannel& channel, int slot, DeviceTimestamp& out, CWaitClock& clock, std::string* text)
{
    return GetTimestamp(channel, FormatGetStart(slot), kGetStartLength, out, clock, text);
}

bool GetClock(CByteChannel& channel, DeviceTimestamp& out, CWaitClock& clock, std::string* text)
{
    return GetTimestamp(channel, FormatGetClock(), kGetClockLength, out, clock, text);
}
