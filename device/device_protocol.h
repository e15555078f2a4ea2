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
constexpr int kSetClockLength = 23;        // "SA dd.mm.yyyy hh:mm:ss\n"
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

// The reply-wait rule. Every reply begins with a digit: what comes before a
// reply's first byte (a carriage return left over from a unit that ends lines
// with LF CR, a stray byte, a greeting without digits) is dropped (ReadFrom)
// and counts for nothing below. Before an acknowledgement (`n` 2) that is
// every byte but a digit; before a timestamp, whose digit positions may hold
// other characters, every byte that is no printable character (line ends,
// control bytes, bytes above 0x7e). Takes one reply line off `channel` as its
// bytes arrive, until its line end ("\n", or "\r\n" from a unit that ends lines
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

// How long the line must be quiet after an open before the unit is probed,
// when the unit sent something on its own (a greeting), and how long that
// wait may last at most.
constexpr std::chrono::milliseconds kQuietLine{100};
constexpr std::chrono::milliseconds kDrainLimit{1000};

// Drops what arrives (Discard, so a traced channel records it as dropped)
// until nothing has come for `quiet`, or `most` has passed since the call,
// whichever is first; returns what was dropped. Waits on `clock`; returns at
// once when the device is gone.
std::string DrainLine(CByteChannel& channel, CWaitClock& clock = CWaitClock::Monotonic(),
                      std::chrono::nanoseconds quiet = kQuietLine, std::chrono::nanoseconds most = kDrainLimit);

// The probe right after the port was opened, for a unit that may greet when
// it is opened. What already waits is a greeting: the line is drained first
// (DrainLine); when nothing waits the probe is sent at once. A probe that got
// a reply other than "0" while more bytes kept coming is sent once more after
// the line is quiet; a silent unit is probed once. True when a unit answered.
bool ProbeOpenedUnit(CByteChannel& channel, CWaitClock& clock = CWaitClock::Monotonic());

// When a command was handed to the link, on the exchange's clock: just
// before the send and just after it returned. Under load the two can lie far
// apart; the command's bytes left somewhere between them.
struct SendSpan {
    CWaitClock::Clock::time_point begun{};
    CWaitClock::Clock::time_point done{};
};

// Set start slot, set clock (at start-up and from the window alike): each
// succeeds only on the reply line "1" (by AwaitReply: "1\n", or "1\r\n").
// `sent`, when given, gets the set-clock command's SendSpan (also when the
// reply then fails).
bool SetStart(CByteChannel& channel, int slot, const DeviceTimestamp& ts,
              CWaitClock& clock = CWaitClock::Monotonic());
bool SetClock(CByteChannel& channel, const DeviceTimestamp& ts,
              CWaitClock& clock = CWaitClock::Monotonic(), SendSpan* sent = nullptr);

// Get start slot / get clock: the reply line must be 19 bytes long. On
// success `out` holds the decoded reply and, when `text` is given, the reply's
// 19 bytes as they came (for showing a value that decodes to no valid date or
// time).
bool GetStart(CByteChannel& channel, int slot, DeviceTimestamp& out,
              CWaitClock& clock = CWaitClock::Monotonic(), std::string* text = nullptr);
// `sent`, when given, gets the get-clock command's SendSpan (also when the
// reply then fails).
bool GetClock(CByteChannel& channel, DeviceTimestamp& out,
              CWaitClock& clock = CWaitClock::Monotonic(), std::string* text = nullptr, SendSpan* sent = nullptr);
