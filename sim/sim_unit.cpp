/*
 * Simulates a unit that answers text commands, on a pseudo-terminal or directly through Offer()
 * and TakeOutput(). Received bytes become lines with an arrival time, Handle() turns each due line
 * into a reply changed by the faults set, and Schedule() queues the reply's bytes with the time at
 * which each may be read. After Start() a worker thread in Run() drives this path; while the unit
 * is not running, the calls to Offer() drive it instead. Both work on one State guarded by its
 * mutex, and State's methods expect the caller to hold it. The clock is not ticked: it is computed
 * from a base and the steady time passed since.
 */
#include "sim_unit.h"

#include "unique_fd.h"
#include "wire_trace.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <optional>
#include <random>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

constexpr std::int64_t kSecondsPerDay = 86400;
// Input is taken off the pty in chunks of at most this many bytes.
constexpr std::size_t kInputChunk = 512;

// Rounds towards minus infinity where plain division rounds towards zero, so times before 1970
// fall on the right day: FloorDiv(-1, 86400) is -1, while -1 / 86400 is 0. `b` must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 01.01.1970 in the proleptic Gregorian calendar (400-year eras of
// 146097 days, years counted from March so that the leap day comes last).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    // January and February count as months 10 and 11 of the year before. For 01.01.1970 this gives
    // year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil(); it fills in day, month and year and leaves the time fields
// alone. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is 01.01.1970.
void CivilFromDays(std::int64_t z, DeviceTimestamp& ts)
{
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    ts.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    ts.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    ts.year = static_cast<int>(yoe + era * 400 + (ts.month <= 2 ? 1 : 0));
}

// Takes fields outside their usual ranges and carries them over. Month 14 of 2026 becomes February
// 2027, month 0 becomes December of the year before, and a day past the month's end runs on into
// the next month, because the days are added to the month's first.
std::int64_t ToCivilSeconds(const DeviceTimestamp& ts)
{
    const std::int64_t months = static_cast<std::int64_t>(ts.month) - 1;
    const std::int64_t year = ts.year + FloorDiv(months, 12);
    const int month = static_cast<int>(months - FloorDiv(months, 12) * 12) + 1;
    return (DaysFromCivil(year, month, 1) + ts.day - 1) * kSecondsPerDay +
           static_cast<std::int64_t>(ts.hour) * 3600 + static_cast<std::int64_t>(ts.minute) * 60 + ts.second;
}

// The floored division keeps `rest` within 0 to 86399 for negative input too: -1 gives day -1 and
// rest 86399, that is 31.12.1969 23:59:59.
DeviceTimestamp FromCivilSeconds(std::int64_t s)
{
    DeviceTimestamp ts;
    const std::int64_t days = FloorDiv(s, kSecondsPerDay);
    const std::int64_t rest = s - days * kSecondsPerDay;
    CivilFromDays(days, ts);
    ts.hour = static_cast<int>(rest / 3600);
    ts.minute = static_cast<int>(rest % 3600 / 60);
    ts.second = static_cast<int>(rest % 60);
    return ts;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The wire timestamp "dd.mm.yyyy hh:mm:ss", exactly 19 characters.
constexpr std::string_view kTimestampPattern = "99.99.9999 99:99:99";

// Checks the shape alone: a '9' in the pattern stands for any digit, and other characters must
// match exactly. Month 99 passes, so a caller that needs a real date must check the ranges itself,
// as "SA" does in Answer(). On failure `ts` is left unchanged.
bool ParseTimestamp(std::string_view text, DeviceTimestamp& ts)
{
    if (text.size() != kTimestampPattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kTimestampPattern[i] == '9' ? !IsDigit(text[i]) : text[i] != kTimestampPattern[i])
            return false;
    }
    ts = DecodeTimestamp(text.data());  // laid out like a reply: same digit positions
    return true;
}

bool ParseSlot(char c, int& slot)
{
    if (c < '0' || c >= '0' + kSlotCount)
        return false;
    slot = c - '0';
    return true;
}

// Raw mode keeps the terminal layer from echoing the unit's replies back to it as commands and
// from translating line ends. The speed set here does not slow a pseudo-terminal down; line time
// comes from the due times that Receive() and Schedule() compute. If the attributes cannot be
// read, the terminal stays as it is.
void MakeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(fd, TCSANOW, &tio);
}

struct LocalNow {
    std::int64_t civilSeconds;
    TimePoint steadyAtSecond;  // the steady time at which that second began
    TimePoint steady;          // the steady time of the reading
};

// Ties local wall time to the steady clock by reading both one right after the other. At
// 10:00:00.250 tv_nsec is 250000000, so steadyAtSecond lies 250 ms before `steady`. The civil
// seconds count local time, not UTC.
LocalNow ReadLocalTime()
{
    timespec real{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    const TimePoint steady = SteadyClock::now();
    tm local{};
    ::localtime_r(&real.tv_sec, &local);
    const DeviceTimestamp ts{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                             local.tm_hour, local.tm_min,     local.tm_sec};
    return {ToCivilSeconds(ts), steady - std::chrono::nanoseconds(real.tv_nsec), steady};
}

struct PendingLine {
    std::string text;  // with its line end
    TimePoint arrival;
};

struct OutByte {
    TimePoint due;
    char byte;
};

// Handle() applies the InvalidDate and NonDigit faults to Timestamp replies alone; None means that
// the unit stays silent.
enum class ReplyKind { None, Ack, Timestamp };

}  // namespace

// Everything the worker and the callers share. Where both locks are needed, `lifecycle` is taken
// before `mutex`. Stop() waits for the worker with `lifecycle` held, so the worker would block it
// for good if it asked for that lock.
struct CSimUnit::State {
    explicit State(Options o) : options(std::move(o)) {}

    const Options options;

    std::mutex lifecycle;  // held through Start() and Stop(), never by the worker
    mutable std::mutex mutex;
    std::thread worker;
    bool stopRequested = false;
    // Stays true after a hang-up, so a unit that hung up needs Stop() before Start() opens a new
    // terminal.
    bool running = false;

    CUniqueFd master;
    CUniqueFd slaveKeep;  // keeps the pty up while no client has it open
    CUniqueFd wake;       // eventfd: Stop() wakes the worker through it
    CUniqueFd opens;      // inotify on the device path: a client opened it
    std::string devicePath;
    bool hungUp = false;

    std::array<DeviceTimestamp, kSlotCount> slots{};
    std::int64_t clockBase = 0;  // civil seconds at clockSetAt...
    std::chrono::nanoseconds clockFraction{0};  // ...plus this part of the next one
    TimePoint clockSetAt;

    std::vector<CSimFault> faults;
    std::deque<CSimWireEvent> wireLog;
    std::vector<CSimWireEvent> undelivered;  // for options.onWireEvent
    int commandCount = 0;

    std::minstd_rand jitter{std::random_device{}()};  // for options.replyJitter

    std::string lineBuffer;
    TimePoint lastArrival;       // paced: line time of the last received byte
    std::deque<PendingLine> pendingLines;
    std::size_t pendingBytes = 0;  // of all pendingLines
    std::deque<OutByte> output;  // in order of `due`
    TimePoint outputFree;        // paced: the line is busy sending until then
    bool outputBlocked = false;  // the pty did not take everything: wait for POLLOUT

    void Log(CSimWireEvent::Dir dir, TimePoint at, std::string bytes);
    std::chrono::nanoseconds ClockRun(TimePoint t) const;
    DeviceTimestamp ClockAt(TimePoint t) const;
    ReplyKind Answer(std::string_view command, TimePoint at, std::string& reply);
    void Handle(const PendingLine& line);
    void Schedule(const std::string& bytes, TimePoint earliest);
    std::size_t InputRoom() const;
    bool OutputFull() const { return output.size() >= kMaxOutputBytes; }
    std::size_t ReadInput(TimePoint now, const std::function<ssize_t(char*, std::size_t)>& read);
    void Receive(const char* bytes, std::size_t count, TimePoint now);
    void HandleDueLines(TimePoint now);
    std::string DueOutput(TimePoint now) const;
    void DeliverWireEvents(std::unique_lock<std::mutex>& lock);
    void WriteDueOutput(TimePoint now);
    void HangUp();
    void ClientOpened(TimePoint now);
    void Run();
};

// Keeps the newest kMaxLogEvents events by dropping the oldest. The copy for the callback is made
// before the event is moved into the log, and it waits in `undelivered` because the mutex is held
// here.
void CSimUnit::State::Log(CSimWireEvent::Dir dir, TimePoint at, std::string bytes)
{
    CSimWireEvent event{dir, at, std::move(bytes)};
    if (options.onWireEvent)
        undelivered.push_back(event);
    if (wireLog.size() >= kMaxLogEvents)
        wireLog.pop_front();
    wireLog.push_back(std::move(event));
}

// How far the unit's clock has run from clockBase to `t`, drift included.
std::chrono::nanoseconds CSimUnit::State::ClockRun(TimePoint t) const
{
    const std::chrono::nanoseconds elapsed = t - clockSetAt;
    // At 50 ppm, 10 s of elapsed time add 10^10 * 50 * 1e-6 = 500000 ns, or 0.5 ms.
    const double drift = static_cast<double>(elapsed.count()) * options.driftPpm * 1e-6;
    return clockFraction + elapsed + std::chrono::nanoseconds(std::llround(drift));
}

DeviceTimestamp CSimUnit::State::ClockAt(TimePoint t) const
{
    // Floor, not truncation: the run can be negative after ShiftClock() with a negative value, or
    // when `t` lies before the clock was set.
    const auto elapsed = std::chrono::floor<std::chrono::seconds>(ClockRun(t));
    return FromCivilSeconds(clockBase + elapsed.count());
}

// The unit's answer to one line (without its line end), taken at time `at`.
ReplyKind CSimUnit::State::Answer(std::string_view command, TimePoint at, std::string& reply)
{
    DeviceTimestamp ts;
    int slot = 0;
    if (command == "R") {
        reply = "0\n";
        return ReplyKind::Ack;
    }
    // An impossible date or time fails this test and falls through to no answer at all. A good one
    // starts the clock at a full second at `at`, the arrival of the line's last byte, so a line
    // that waited in the queue does not set the clock late.
    if (command.starts_with("SA ") && ParseTimestamp(command.substr(3), ts) &&
        IsValidDate(ts.year, ts.month, ts.day) && IsValidTime(ts.hour, ts.minute, ts.second)) {
        clockBase = ToCivilSeconds(ts);
        clockFraction = {};
        clockSetAt = at;
        reply = "1\n";
        return ReplyKind::Ack;
    }
    // The size is checked before the characters at fixed positions are read. Unlike "SA", this
    // stores whatever has the right shape, so a slot may hold a date that does not exist.
    if (command.size() > 5 && command.starts_with("SS ") && ParseSlot(command[3], slot) && command[4] == ' ' &&
        ParseTimestamp(command.substr(5), ts)) {
        slots[static_cast<std::size_t>(slot)] = ts;
        reply = "1\n";
        return ReplyKind::Ack;
    }
    if (command.size() == 4 && command.starts_with("GS ") && ParseSlot(command[3], slot)) {
        reply = FormatTimestamp(slots[static_cast<std::size_t>(slot)]) + "\n";
        return ReplyKind::Timestamp;
    }
    if (command == "GA") {
        reply = FormatTimestamp(ClockAt(at)) + "\n";
        return ReplyKind::Timestamp;
    }
    return ReplyKind::None;
}

// Counts and logs the line, collects the faults that match it, then answers, alters and schedules
// the reply. The line must end with exactly one line end, which is cut off for matching but stays
// in the log.
void CSimUnit::State::Handle(const PendingLine& line)
{
    const int index = commandCount;
    // Stops at the largest int rather than overflowing; `index` is the number of lines handled
    // before this one, so the first has index 0.
    if (commandCount < std::numeric_limits<int>::max())
        ++commandCount;
    Log(CSimWireEvent::Dir::Received, line.arrival, line.text);
    const std::string_view command = std::string_view(line.text).substr(0, line.text.size() - 1);

    bool hangUp = false, noReply = false, nonDigit = false, invalidDate = false, split = false, crLf = false,
         lfCr = false;
    std::chrono::nanoseconds delay{0}, splitGap{0};
    std::string extra;
    // Points into `faults`, which is sound because the mutex is held until the reply is built.
    const std::string* replace = nullptr;
    std::size_t splitAt = 0;
    // Matching faults add up: delays are summed, extra texts are joined in the order they were
    // added, the last Replace wins and the first Split wins. A fault applies from its command
    // index onwards, to commands that begin with its `match`; an empty one matches all.
    for (const CSimFault& f : faults) {
        if (index < f.fromCommand || !command.starts_with(f.match))
            continue;
        switch (f.kind) {
        case CSimFault::Kind::NoReply: noReply = true; break;
        case CSimFault::Kind::Delay: delay += f.delay; break;
        case CSimFault::Kind::Extra: extra += f.extra; break;
        case CSimFault::Kind::NonDigit: nonDigit = true; break;
        case CSimFault::Kind::InvalidDate: invalidDate = true; break;
        case CSimFault::Kind::HangUp: hangUp = true; break;
        case CSimFault::Kind::CrLf: crLf = true; break;
        case CSimFault::Kind::LfCr: lfCr = true; break;
        case CSimFault::Kind::Replace: replace = &f.extra; break;
        case CSimFault::Kind::Banner: break;
        case CSimFault::Kind::Split:
            if (!split) {
                split = true;
                splitAt = static_cast<std::size_t>(std::max(f.splitAt, 0));
                splitGap = f.delay;
            }
            break;
        }
    }
    // Comes before Answer(), so a command that triggers a hang-up changes neither the clock nor a
    // slot.
    if (hangUp) {
        HangUp();
        return;
    }

    std::string reply;
    // Runs even under NoReply: a silent "SA" still sets the clock. A command the unit does not
    // know gets no reply, so Replace and Extra do not apply to it either.
    const ReplyKind kind = Answer(command, line.arrival, reply);
    if (kind == ReplyKind::None || noReply)
        return;
    if (kind == ReplyKind::Timestamp && reply.size() >= kTimestampPattern.size()) {
        // Overwrites the ten characters of the date and keeps the time. With NonDigit as well, the
        // digits put here turn into 'x' too.
        if (invalidDate)
            reply.replace(0, 10, "31.02.2005");
        if (nonDigit) {
            for (std::size_t i = 0; i < kTimestampPattern.size(); ++i) {
                if (kTimestampPattern[i] == '9')
                    reply[i] = 'x';
            }
        }
    }
    // From here on the order matters. Replace discards the changes above, the line-end faults then
    // work on the new text if it ends with '\n', and Extra follows whatever came out. CrLf and
    // LfCr together turn "1\n" into "1\r\n\r".
    if (replace)
        reply = *replace;
    if (crLf && !reply.empty() && reply.back() == '\n')
        reply.insert(reply.size() - 1, 1, '\r');
    if (lfCr && !reply.empty() && reply.back() == '\n')
        reply += '\r';
    reply += extra;

    if (options.replyJitter > std::chrono::nanoseconds::zero()) {
        std::uniform_int_distribution<std::int64_t> spread(0, options.replyJitter.count());
        delay += std::chrono::nanoseconds(spread(jitter));
    }
    // A reply starts once its command has arrived and its delay has passed, but not while an
    // earlier reply still occupies the line. It is logged here as one event with this start time,
    // before its bytes are due and even if it is split.
    const TimePoint start = std::max(line.arrival + delay, outputFree);
    Log(CSimWireEvent::Dir::Sent, start, reply);
    if (!split || splitAt >= reply.size()) {
        Schedule(reply, start);
        return;
    }
    // The first call moves outputFree to the end of part one, and the second call counts the gap
    // from there. With splitAt 0 part one is empty, but outputFree still moves to `start`, so the
    // gap delays the whole reply.
    Schedule(reply.substr(0, splitAt), start);
    Schedule(reply.substr(splitAt), outputFree + splitGap);  // the gap follows part one
}

// Computes when each byte leaves the unit, then lets the link decide when it can be read. Paced,
// byte i (from 0) leaves i + 1 byte times after the start; otherwise all leave at once. On an
// adapter with a 16 ms timer at phase 0, bytes that arrive at 3 ms and 15 ms are both due at 16
// ms.
void CSimUnit::State::Schedule(const std::string& bytes, TimePoint earliest)
{
    TimePoint due = std::max(earliest, outputFree);
    std::vector<std::chrono::nanoseconds> wire;
    wire.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (options.paced)
            due += kByteTime;
        wire.push_back(due.time_since_epoch());
    }
    // The line is free when the last byte has left the unit, not when the link hands it over.
    outputFree = due;
    // The link then hands them on as it does (never earlier than a byte
    // already due).
    const std::vector<std::chrono::nanoseconds> delivered = options.link.Delivered(wire);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        TimePoint at(std::chrono::duration_cast<TimePoint::duration>(delivered[i]));
        // Due times must not decrease along the queue, because DueOutput() stops at the first byte
        // that is not due.
        if (!output.empty())
            at = std::max(at, output.back().due);
        output.push_back({at, bytes[i]});
    }
}

// Received bytes the unit still takes before its backlog is full.
std::size_t CSimUnit::State::InputRoom() const
{
    const std::size_t held = lineBuffer.size() + pendingBytes;
    return held < kMaxInputBacklog ? kMaxInputBacklog - held : 0;
}

// Takes input from `read` (which fills a buffer like read(2) and returns 0 or
// less when nothing more waits) while there is room; returns the bytes taken.
// Nothing is taken while the replies already due fill the output.
std::size_t CSimUnit::State::ReadInput(TimePoint now, const std::function<ssize_t(char*, std::size_t)>& read)
{
    std::size_t taken = 0;
    char buffer[kInputChunk];
    while (!OutputFull()) {
        // Asking for no more than the room left keeps the backlog within kMaxInputBacklog, since a
        // byte adds at most one to it. What is not taken stays with the sender, for a terminal in
        // the kernel's buffer.
        const std::size_t room = std::min(InputRoom(), sizeof buffer);
        if (room == 0)
            break;
        const ssize_t n = read(buffer, room);
        if (n <= 0)
            break;
        Receive(buffer, static_cast<std::size_t>(n), now);
        taken += static_cast<std::size_t>(n);
    }
    return taken;
}

// Splits received bytes into lines. Each byte adds at most one byte to the
// backlog: a line is cut at kMaxLineLength, and empty lines are dropped.
void CSimUnit::State::Receive(const char* bytes, std::size_t count, TimePoint now)
{
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        TimePoint arrival(std::chrono::duration_cast<TimePoint::duration>(options.link.TxStart(now.time_since_epoch())));
        if (options.paced) {
            // A byte starts after the one before it has ended and takes one byte time. Bytes that
            // are then dropped, in overlong or empty lines, have used their line time as well.
            arrival = std::max(arrival, lastArrival) + kByteTime;
            lastArrival = arrival;
        }
        if (c != '\n' && c != '\r') {
            if (lineBuffer.size() < kMaxLineLength)
                lineBuffer += c;
            continue;
        }
        if (lineBuffer.empty())
            continue;  // an empty line, e.g. the \n of a terminal's \r\n
        // The line carries the arrival of its line end, and that character itself, so that the log
        // shows what was sent.
        pendingLines.push_back({lineBuffer + c, arrival});
        pendingBytes += pendingLines.back().text.size();
        lineBuffer.clear();
    }
}

// Handles the lines whose last byte has arrived by `now`, while the output
// has room for their replies.
void CSimUnit::State::HandleDueLines(TimePoint now)
{
    while (!pendingLines.empty() && pendingLines.front().arrival <= now && !OutputFull() && !hungUp) {
        // The line is moved out and its bytes are subtracted before Handle() runs, because a
        // HangUp() in there clears the queue and sets pendingBytes to 0. A reference into the
        // queue would dangle, and a later subtraction would wrap around.
        const PendingLine line = std::move(pendingLines.front());
        pendingLines.pop_front();
        pendingBytes -= line.text.size();
        Handle(line);
    }
}

// Leaves the queue as it is; callers erase what they have really passed on, which may be less than
// this returns.
std::string CSimUnit::State::DueOutput(TimePoint now) const
{
    std::string bytes;
    for (const OutByte& b : output) {
        if (b.due > now)
            break;
        bytes += b.byte;
    }
    return bytes;
}

// Hands the wire events made so far to options.onWireEvent, without the lock.
void CSimUnit::State::DeliverWireEvents(std::unique_lock<std::mutex>& lock)
{
    if (undelivered.empty())
        return;
    std::vector<CSimWireEvent> events;
    events.swap(undelivered);
    lock.unlock();
    for (const CSimWireEvent& event : events)
        options.onWireEvent(event);
    lock.lock();
}

void CSimUnit::State::WriteDueOutput(TimePoint now)
{
    const std::string bytes = DueOutput(now);
    if (bytes.empty())
        return;
    const ssize_t n = ::write(master.Get(), bytes.data(), bytes.size());
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        output.clear();  // cannot happen on a live pty; drop rather than retry forever
        return;
    }
    // After EAGAIN or EINTR nothing counts as written, and the bytes wait for POLLOUT. If 12 of 20
    // due bytes are taken, those 12 are erased and outputBlocked is set for the other 8.
    const std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(written));
    outputBlocked = written < bytes.size();
}

// Closing both ends takes the terminal away from the client, and queued replies are lost with it.
// Clock, slots, faults and log are kept, and `hungUp` stays set until the next Start().
void CSimUnit::State::HangUp()
{
    master.Reset();
    slaveKeep.Reset();
    hungUp = true;
    pendingLines.clear();
    pendingBytes = 0;
    output.clear();
    lineBuffer.clear();
    outputBlocked = false;
}

// Queues the text of each Banner fault, `delay` after the open or once the line is free. The
// fault's `match` and `fromCommand` play no part, as no command is involved.
void CSimUnit::State::ClientOpened(TimePoint now)
{
    for (const CSimFault& f : faults) {
        if (f.kind != CSimFault::Kind::Banner || f.extra.empty())
            continue;
        const TimePoint start = std::max(now + f.delay, outputFree);
        Log(CSimWireEvent::Dir::Sent, start, f.extra);
        Schedule(f.extra, start);
    }
}

// Each round takes input, handles due lines, writes due bytes and then sleeps. The mutex is held
// except during the callbacks and the sleep, which is when other threads get at the state.
void CSimUnit::State::Run()
{
    std::unique_lock lock(mutex);
    while (!stopRequested) {
        const TimePoint now = SteadyClock::now();
        if (master.Valid()) {
            ReadInput(now, [this](char* buffer, std::size_t size) { return ::read(master.Get(), buffer, size); });
            HandleDueLines(now);
        }
        // Asked again because a line handled just above may have hung the unit up.
        if (master.Valid())
            WriteDueOutput(now);

        // Sleep until input (while there is room for it), Stop(), or the next
        // scheduled line or byte. A full backlog waits for the client to read.
        std::optional<TimePoint> deadline;
        if (!pendingLines.empty() && !OutputFull())
            deadline = pendingLines.front().arrival;
        // While the terminal is blocked, the front byte is already due; taking it as the deadline
        // would make the wait zero and the loop spin. POLLOUT wakes the worker instead.
        if (!output.empty() && !outputBlocked && (!deadline || output.front().due < *deadline))
            deadline = output.front().due;
        // Without room, POLLIN is left out, since unread input would end each wait at once.
        const bool takesInput = InputRoom() > 0 && !OutputFull();
        pollfd fds[3] = {{wake.Get(), POLLIN, 0}, {opens.Get(), POLLIN, 0}, {master.Get(), 0, 0}};
        fds[2].events = static_cast<short>((takesInput ? POLLIN : 0) | (outputBlocked ? POLLOUT : 0));
        const nfds_t count = master.Valid() ? 3 : 2;
        timespec timeout{};
        if (deadline) {
            // A deadline already past gives a zero wait, so the call below looks at the
            // descriptors and returns.
            const auto wait = std::max(*deadline - now, SteadyClock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        DeliverWireEvents(lock);

        // A Stop() that comes while the lock is free is not missed: its write leaves the eventfd
        // readable, and ppoll then returns at once. The descriptors stay open until Stop() has
        // joined this thread.
        lock.unlock();
        ::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr);
        lock.lock();

        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake.Get(), &value, sizeof value);
        }
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(opens.Get(), events, sizeof events);
            // Records vary in size: a header, then `len` bytes of name. A failed read gives a
            // negative count and the loop does not run.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // The mask is tested because inotify can also report events that were not asked
                // for, such as IN_IGNORED.
                if ((event->mask & IN_OPEN) && master.Valid())
                    ClientOpened(SteadyClock::now());
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
}

CSimUnit::CSimUnit() : CSimUnit(Options{}) {}

CSimUnit::Options CSimUnit::OnLink(LinkKind kind)
{
    return OnLink(kind, Options{});
}

// Overwrites paced, replyJitter and link in the given options and keeps the rest. Uart and the
// adapters are paced as well as having a link of their own; Paced and Jitter put line time on a
// plain pseudo-terminal.
CSimUnit::Options CSimUnit::OnLink(LinkKind kind, Options options)
{
    options.paced = kind != LinkKind::Fast && kind != LinkKind::OwnUsb;
    options.replyJitter = kind == LinkKind::Jitter ? std::chrono::nanoseconds(kJitterLinkSpread)
                                                   : std::chrono::nanoseconds::zero();
    std::minstd_rand random{std::random_device{}()};
    // Draws from 0 to period - 1 ns, the range CSimLink asks for. The seed is random, so units on
    // the same kind of link generally have different phases.
    const auto phase = [&](std::chrono::nanoseconds period) {
        return std::chrono::nanoseconds(std::uniform_int_distribution<std::int64_t>(0, period.count() - 1)(random));
    };
    CSimLink link{CSimLink::Kind::Pty};
    switch (kind) {
    case LinkKind::Paced:
    case LinkKind::Fast:
    case LinkKind::Jitter: break;
    case LinkKind::Uart: link.kind = CSimLink::Kind::Line; break;
    case LinkKind::OwnUsb: link.kind = CSimLink::Kind::OwnUsb; break;
    case LinkKind::Adapter16:
    case LinkKind::Adapter4:
    case LinkKind::Adapter1:
        link.kind = CSimLink::Kind::Adapter;
        link.latencyTimer = std::chrono::milliseconds(kind == LinkKind::Adapter16 ? 16
                                                      : kind == LinkKind::Adapter4 ? 4
                                                                                   : 1);
        break;
    }
    // Drawn after the switch, since the range depends on the timer chosen there.
    link.timerPhase = phase(link.latencyTimer);
    link.framePhase = phase(CSimLink::kUsbFrame);
    options.link = link;
    return options;
}

const std::vector<CSimUnit::LinkKind>& CSimUnit::LinkKinds()
{
    static const std::vector<LinkKind> kinds{LinkKind::Paced,     LinkKind::Fast,     LinkKind::Jitter,
                                             LinkKind::Uart,      LinkKind::Adapter16, LinkKind::Adapter4,
                                             LinkKind::Adapter1,  LinkKind::OwnUsb};
    return kinds;
}

const char* CSimUnit::LinkKindName(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Paced: return "paced";
    case LinkKind::Fast: return "fast";
    case LinkKind::Jitter: return "jitter";
    case LinkKind::Uart: return "uart";
    case LinkKind::Adapter16: return "adapter-16";
    case LinkKind::Adapter4: return "adapter-4";
    case LinkKind::Adapter1: return "adapter-1";
    case LinkKind::OwnUsb: return "usb";
    }
    return "paced";
}

// The clock runs from construction, not from Start(). Slots begin at 01.01.2027, one hour apart
// from 06:00.
CSimUnit::CSimUnit(Options options) : m_state(std::make_unique<State>(std::move(options)))
{
    for (int i = 0; i < kSlotCount; ++i)
        m_state->slots[static_cast<std::size_t>(i)] = {1, 1, 2027, 6 + i, 0, 0};
    // The clock (and its drift) starts now, with the sub-second part of the
    // computer's time and of the offset kept.
    const LocalNow now = ReadLocalTime();
    // May be negative: 0.3 s into a second with an offset of -500 ms gives -200 ms. The floor is
    // -1 s, so the base is one second back and the fraction is 800 ms.
    const std::chrono::nanoseconds ahead = (now.steady - now.steadyAtSecond) + m_state->options.clockOffset;
    const auto whole = std::chrono::floor<std::chrono::seconds>(ahead);
    m_state->clockBase = now.civilSeconds + whole.count();
    m_state->clockFraction = ahead - whole;
    m_state->clockSetAt = now.steady;
}

CSimUnit::~CSimUnit() { Stop(); }

// Returns true at once when already running. Everything is opened into locals and moved into the
// state after the last step that returns false, so such a failure closes what was opened and
// changes nothing. Clock, slots, faults, log and command count carry over from an earlier run.
bool CSimUnit::Start()
{
    State& s = *m_state;
    std::lock_guard life(s.lifecycle);
    std::lock_guard lock(s.mutex);
    if (s.running)
        return true;

    CUniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0)
        return false;
    char name[128];
    if (::ptsname_r(master.Get(), name, sizeof name) != 0)
        return false;
    CUniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    CUniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!slave.Valid() || !wake.Valid())
        return false;
    // Made after the unit's own open of the device, so only clients count.
    // Without inotify the unit simply sends no banner.
    CUniqueFd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (opens.Valid() && ::inotify_add_watch(opens.Get(), name, IN_OPEN) < 0)
        opens.Reset();
    // ReadInput() reads until nothing is left, with the mutex held; on a blocking descriptor that
    // last read would stop the worker there and lock out other callers.
    const int flags = ::fcntl(master.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    MakeRaw(slave.Get());

    s.master = std::move(master);
    s.slaveKeep = std::move(slave);
    s.wake = std::move(wake);
    s.opens = std::move(opens);
    s.devicePath = name;
    s.hungUp = false;
    s.stopRequested = false;
    s.lineBuffer.clear();
    s.pendingLines.clear();
    s.pendingBytes = 0;
    s.output.clear();
    s.outputBlocked = false;
    s.running = true;
    // The worker's first step is to take the mutex, so it waits until Start() has returned.
    s.worker = std::thread([&s] { s.Run(); });
    return true;
}

// Does nothing when not running. The thread is joined with `mutex` released, because the worker
// needs it to leave its loop, and the descriptors are closed after the join because the worker
// waits on them until then.
void CSimUnit::Stop()
{
    State& s = *m_state;
    std::lock_guard life(s.lifecycle);
    std::thread worker;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running)
            return;
        s.stopRequested = true;
        s.running = false;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(s.wake.Get(), &one, sizeof one);
        worker = std::move(s.worker);
    }
    if (worker.joinable())
        worker.join();
    std::lock_guard lock(s.mutex);
    s.master.Reset();
    s.slaveKeep.Reset();
    s.wake.Reset();
    s.opens.Reset();
    s.devicePath.clear();
}

// Feeds the unit without a terminal and returns how many bytes it took, which is fewer than given
// when the backlog or the output is full, and 0 while it runs or is hung up.
std::size_t CSimUnit::Offer(std::string_view bytes)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (s.running || s.hungUp)
        return 0;
    const TimePoint now = SteadyClock::now();
    // Lines already due are handled first to make room. The second call answers lines that arrived
    // just now; on a paced unit they are due later, and a further Offer(), even of no bytes, is
    // needed to handle them.
    s.HandleDueLines(now);
    const std::size_t taken = s.ReadInput(now, [&bytes](char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, bytes.size());
        std::copy_n(bytes.data(), n, buffer);
        bytes.remove_prefix(n);
        return static_cast<ssize_t>(n);
    });
    s.HandleDueLines(now);
    s.DeliverWireEvents(lock);
    return taken;
}

// Gives the bytes due by now and removes them; empty while the worker runs, as the output then
// belongs to the terminal.
std::string CSimUnit::TakeOutput()
{
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.running)
        return {};
    std::string bytes = s.DueOutput(SteadyClock::now());
    s.output.erase(s.output.begin(), s.output.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    return bytes;
}

CSimUnit::Backlog CSimUnit::CurrentBacklog() const
{
    const State& s = *m_state;
    std::lock_guard lock(s.mutex);
    return {s.lineBuffer.size() + s.pendingBytes, s.pendingLines.size(), s.output.size(), s.wireLog.size()};
}

std::string CSimUnit::DevicePath() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->devicePath;
}

// Takes effect on lines not yet handled, including those already waiting in the queue.
void CSimUnit::AddFault(const CSimFault& fault)
{
    std::lock_guard lock(m_state->mutex);
    m_state->faults.push_back(fault);
}

void CSimUnit::ClearFaults()
{
    std::lock_guard lock(m_state->mutex);
    m_state->faults.clear();
}

DeviceTimestamp CSimUnit::Slot(int slot) const
{
    std::lock_guard lock(m_state->mutex);
    // at() throws std::out_of_range for a bad slot; a negative one turns into a huge index and
    // throws too.
    return m_state->slots.at(static_cast<std::size_t>(slot));
}

void CSimUnit::SetSlot(int slot, const DeviceTimestamp& ts)
{
    std::lock_guard lock(m_state->mutex);
    m_state->slots.at(static_cast<std::size_t>(slot)) = ts;
}

DeviceTimestamp CSimUnit::Clock() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->ClockAt(SteadyClock::now());
}

// The clock stands at the start of the given second now, and drift counts anew from here.
void CSimUnit::SetClock(const DeviceTimestamp& ts)
{
    std::lock_guard lock(m_state->mutex);
    m_state->clockBase = ToCivilSeconds(ts);
    m_state->clockFraction = {};
    m_state->clockSetAt = SteadyClock::now();
}

void CSimUnit::ShiftClock(std::chrono::nanoseconds by)
{
    std::lock_guard lock(m_state->mutex);
    // The fraction may leave the range of one second here; ClockAt() floors the whole run, so that
    // does no harm. Drift goes on from the last set.
    m_state->clockFraction += by;
}

// The unit's time minus the computer's local time, both taken at one steady instant. With base
// 1000, a run of 5.7 s and the computer at 1005 and 0.2 s, it is -5 + 5.7 - 0.2 = +0.5 s.
std::chrono::nanoseconds CSimUnit::ClockOffset() const
{
    std::lock_guard lock(m_state->mutex);
    const LocalNow now = ReadLocalTime();
    const std::chrono::seconds base{m_state->clockBase - now.civilSeconds};
    return base + m_state->ClockRun(now.steady) - (now.steady - now.steadyAtSecond);
}

std::vector<CSimWireEvent> CSimUnit::WireLog() const
{
    std::lock_guard lock(m_state->mutex);
    return {m_state->wireLog.begin(), m_state->wireLog.end()};
}

void CSimUnit::ClearWireLog()
{
    std::lock_guard lock(m_state->mutex);
    m_state->wireLog.clear();
}

int CSimUnit::CommandCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->commandCount;
}

bool CSimUnit::HungUp() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->hungUp;
}

std::string FormatWireLog(const std::vector<CSimWireEvent>& log)
{
    std::string text;
    for (const CSimWireEvent& event : log)
        text += FormatWireLine(event.dir == CSimWireEvent::Dir::Received ? WireDir::ToUnit : WireDir::FromUnit,
                               event.bytes);
    return text;
}

// Goes through seconds, so carries work across days and years: 31.12.2026 23:59:59 plus 1 is
// 01.01.2027 00:00:00. Negative seconds go back.
DeviceTimestamp AdvanceTimestamp(const DeviceTimestamp& ts, std::int64_t seconds)
{
    return FromCivilSeconds(ToCivilSeconds(ts) + seconds);
}
