#pragma once

#include "device_protocol.h"
#include "port_system.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A unit's schedule as saved in a file: the seven start times, and for the
// record where and when it was read. Times are local, without a zone.
struct CSchedule {
    std::array<DeviceTimestamp, kSlotCount> starts{};
    std::optional<DeviceTimestamp> clock;  // the unit's clock when read; stale by nature
    std::string port;                      // device path it was read from (UTF-8); empty: unknown

    bool operator==(const CSchedule&) const = default;
};

// The wire texts of values a unit reported that are no valid date and time,
// for WriteSchedule: such a value is written as null, and its text under
// "raw". Empty texts are not written.
struct CScheduleRaw {
    std::string clock;
    std::array<std::string, kSlotCount> starts;
};

// Why a schedule file or text was refused: what went wrong and the facts a
// message needs. The user interfaces phrase it.
struct CScheduleError {
    enum class Kind {
        None,
        CannotOpen,      // the file did not open; `system` says why
        CannotRead,      // reading it failed; `system`
        CannotSave,      // writing it failed; `system`
        TooLarge,        // more than kMaxScheduleFileSize bytes
        NotJson,         // broken JSON; `line` and `column` of where the parser stopped
        NotObject,       // JSON, but not an object
        MissingKey,      // `key` is missing
        DuplicateKey,    // an object holds `key` twice; `line` and `column` of the second
        WrongFormat,     // "format" holds `value`
        WrongVersion,    // "version" holds `value`
        PortNotText,     // "port" holds `value`
        BadClock,        // "clock" holds `value`, no date and time
        StartsNotArray,  // "starts" holds `value`
        StartsCount,     // "starts" has `count` entries
        BadStart,        // entry `count` of "starts" holds `value`, no date and time
    };
    Kind kind = Kind::None;
    QString file;            // the file as given ("-": standard input); empty from ParseSchedule
    QString system;          // the system's reason, as the file functions give it
    SystemCause cause = SystemCause::Other;  // CannotOpen, CannotRead, CannotSave: the reason, where it is one of the usual
    QString key;             // MissingKey
    QString value;           // the value found, one line, shortened with "…"
    bool valueIsText = false;  // `value` was a JSON string (shown in quotes)
    qsizetype line = 0;
    qsizetype column = 0;
    qsizetype count = 0;

    bool operator==(const CScheduleError&) const = default;
};

// The schedule file, UTF-8 JSON:
//
//   {
//       "format": "tiklo-schedule",
//       "version": 1,
//       "port": "/dev/ttyUSB0",
//       "clock": "2026-12-15T14:02:11",
//       "starts": [
//           "2027-01-01T06:00:00",
//           ... seven in all, slot 0 first
//       ]
//   }
//
// "format", "version" and "starts" are required; "port" and "clock" may be
// missing or null. A value that is no valid date and time is written as null
// and its raw text (escaped as in a wire transcript) is added to an object
// "raw", keyed "clock" or by the index in "starts" ("0" to "6"); the reader
// refuses a null start and ignores "raw" like any unknown key.
constexpr qsizetype kMaxScheduleFileSize = 64 * 1024;
constexpr char kScheduleFormat[] = "tiklo-schedule";
constexpr int kScheduleVersion = 1;

// "2027-01-01T06:00:00"; any fields are formatted, valid or not.
QString FormatIsoTimestamp(const DeviceTimestamp& ts);
// Exactly "YYYY-MM-DDTHH:MM:SS" with a valid date (years 100 to 9999) and time.
std::optional<DeviceTimestamp> ParseIsoTimestamp(const QString& text);
bool IsValidTimestamp(const DeviceTimestamp& ts);

// The canonical text of `schedule`: keys in the order above, four-space
// indentation, a final line feed. Whatever ParseSchedule accepts, written
// again, reads back equal and writes byte for byte the same.
QByteArray WriteSchedule(const CSchedule& schedule, const CScheduleRaw& raw = {});

// Checks the whole text and fills `out` only when all of it is right; else
// `error` tells the first problem and where it is (line and column for
// broken JSON, the key or entry otherwise).
bool ParseSchedule(const QByteArray& text, CSchedule& out, CScheduleError& error);

// Reads a schedule file ("-" for standard input), refusing more than
// kMaxScheduleFileSize bytes before parsing anything. `error` as above,
// with error.file set to `path`.
bool LoadScheduleFile(const QString& path, CSchedule& out, CScheduleError& error);

// Writes `schedule` to `path` in one piece: the old file stays whole until the
// new one is complete. `error` tells why on failure.
bool SaveScheduleFile(const QString& path, const CSchedule& schedule, CScheduleError& error);

// The window's eight rows (0 to 6 the start slots, 7 the unit's clock) as a
// schedule to save; loading one fills the start rows from `starts` alone.
CSchedule ScheduleFromRows(const std::array<DeviceTimestamp, kSlotCount + 1>& rows, std::string port);

// A start that is a valid date and time but looks like a slip: it lies in
// the past, further than kFarAhead ahead, is the same as an earlier start,
// or comes before the start above it. Such starts are written only when the
// user confirms them (the window asks, tiklo-cli wants --force).
struct CStartDoubt {
    enum class Kind { Past, FarAhead, Duplicate, OutOfOrder };
    Kind kind = Kind::Past;
    int slot = 0;   // the start in doubt (0 to 6)
    int other = 0;  // Duplicate: the earlier start it repeats; OutOfOrder: the start above it
};
constexpr std::chrono::days kFarAhead{366};

// The doubts about `starts`, in slot order, at most one per start (the first
// that applies, in the order of Kind), judged against the computer's local
// time `now`. Starts that are no valid date and time are not judged here.
std::vector<CStartDoubt> DoubtfulStarts(const std::array<DeviceTimestamp, kSlotCount>& starts,
                                        std::chrono::local_seconds now);
