#pragma once

#include "byte_channel.h"
#include "wait_clock.h"

#include <chrono>
#include <string>

// The unit's date and time, as it travels on the wire:
// "%02d.%02d.%04d %02d:%02d:%02d" (day.month.year hour:minute:second).
// Fields are not validated here: a decoded value may be out of range.
struct DeviceTimestamp {
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const DeviceTimestamp&) const = default;
};

constexpr int kBaudRate = 19200;
constexpr int kReplyBufferSize = 100;
constexpr int kTimestampReplyLength = 20;  // 19 characters and a line feed
constexpr int kAckReplyLength = 2;         // "1\n" or "0\n"
constexpr int kGetStartLength = 5;         // "GS n\n", always sent as 5 bytes
constexpr int kGetClockLength = 3;         // "GA\n", always sent as 3 bytes
constexpr int kSlotCount = 7;
constexpr std::chrono::seconds kReplyLimit{2};
// One character at 19200 baud, 8N1: 10 bits.
constexpr std::chrono::nanoseconds kByteTime{10 * 1000000000LL / kBaudRate};

std::string FormatTimestamp(const DeviceTimestamp& ts);           // 19 characters
std::string FormatSetClock(const DeviceTimestamp& ts);            // "SA ...\n"
std::string FormatSetStart(int slot, const DeviceTimestamp& ts);  // "SS n ...\n"
std::string FormatGetStart(int slot);                             // "GS n\n"
std::string FormatGetClock();                                     // "GA\n"

// Reads the six fields from the digit positions of a 20-byte reply: each digit
// is (byte - '0') as a signed value; separators and the terminator are not
// looked at. `reply` must hold at least 19 bytes.
DeviceTimestamp DecodeTimestamp(const char* reply);

// Calendar checks as the window applies them (Gregorian leap years).
bool IsValidDate(int year, int month, int day);  // years 100 to 9999
bool IsValidTime(int hour, int minute, int second);

// The reply-wait rule. Takes one reply line off `channel` as its bytes
// arrive, until its line end ("\n", or "\r\n" from a unit that ends lines
// so) has been read or `limit` has passed on `clock`, whichever comes first;
// true only in the first case, with `line` holding the reply without its line
// end. When the limit is met it decides, even if the line completed in the
// same check. `n` is the length of the awaited reply with a plain line feed:
// no more than that is read while the line end is still ahead, so what
// follows a line end stays queued, and is then discarded (Discard) with
// whatever else already waits. A line shorter than awaited is taken once the
// awaited count has come (so it runs into the limit when nothing follows); a
// line longer than awaited fails as soon as that is clear. When the limit is
// met, what waits is read off before failing. Does not spin: it blocks on the channel while nothing is
// queued and sleeps for the line time of the missing bytes while a partial
// reply is queued.
bool AwaitReply(CByteChannel& channel, int n, std::string& line, CWaitClock& clock = CWaitClock::Monotonic(),
                std::chrono::nanoseconds limit = kReplyLimit);

// The exchanges. Each discards the input already waiting (it belongs to no
// exchange), sends its command, waits by AwaitReply and judges the reply
// line; true on success.

// "R\n" awaiting "0". A channel that is not open fails at once.
bool ProbeUnit(CByteChannel& channel, CWaitClock& clock = CWaitClock::Monotonic());

// Set clock at start-up, set start slot, set clock from the window: each
// awaits the reply line "1".
bool SetClockAtStartup(CByteChannel& channel, const DeviceTimestamp& ts,
                       CWaitClock& clock = CWaitClock::Monotonic());
bool SetStart(CByteChannel& channel, int slot, const DeviceTimestamp& ts,
              CWaitClock& clock = CWaitClock::Monotonic());
bool SetClock(CByteChannel& channel, const DeviceTimestamp& ts,
              CWaitClock& clock = CWaitClock::Monotonic());

// Get start slot / get clock: the reply line must be 19 bytes long. On
// success `out` holds the decoded reply and, when `text` is given, the reply's
// 19 bytes as they came (for showing a value that decodes to no valid date or
// time).
bool GetStart(CByteChannel& channel, int slot, DeviceTimestamp& out,
              CWaitClock& clock = CWaitClock::Monotonic(), std::string* text = nullptr);
bool GetClock(CByteChannel& channel, DeviceTimestamp& out,
              CWaitClock& clock = CWaitClock::Monotonic(), std::string* text = nullptr);
