// The schedule file reader on arbitrary bytes, as a file from anywhere or
// standard input may hold them.
//
// Properties: no crash; a refused file leaves the schedule it was given as it
// was and says why; an accepted one holds only valid dates and times, and
// written again it reads back to the same schedule and writes byte for byte
// the same.

#include "fuzz_check.h"
#include "schedule_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CSchedule before;
    before.starts.fill({2, 3, 2027, 4, 5, 6});
    before.port = "untouched";
    CSchedule schedule = before;
    CScheduleError error;
    if (!ParseSchedule(text, schedule, error)) {
        FUZZ_CHECK(schedule == before);
        FUZZ_CHECK(error.kind != CScheduleError::Kind::None);
        return 0;
    }
    FUZZ_CHECK(error.kind == CScheduleError::Kind::None);
    for (const DeviceTimestamp& start : schedule.starts)
        FUZZ_CHECK(IsValidTimestamp(start));
    FUZZ_CHECK(!schedule.clock || IsValidTimestamp(*schedule.clock));

    const QByteArray written = WriteSchedule(schedule);
    CSchedule again;
    FUZZ_CHECK(ParseSchedule(written, again, error));
    FUZZ_CHECK(again == schedule);
    FUZZ_CHECK(WriteSchedule(again) == written);
    return 0;
}
