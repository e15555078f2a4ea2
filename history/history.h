#pragma once

// The clock's history: every set of a unit's clock and every measurement of
// its offset, per port, in an SQLite database of the user's. Plain C++ on
// SQLite's C API; it returns causes and figures, never sentences.
//
// The database is made on first use (its folder too) and marked as Tiklo's
// (PRAGMA application_id); its schema is versioned (PRAGMA user_version) and
// migrated from any older version; it is written with a write-ahead log and
// waits for a writer of another process or thread (busy timeout), so that
// several Tiklo programs may record at once. A file that is not Tiklo's
// history (another program's database, a device, a pipe) is refused before
// anything in it or beside it is changed. A database that cannot be opened,
// read or written gives a cause; callers go on without recording.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

enum class HistoryKind {
    Set,         // the unit's clock was set to the computer's
    Measurement  // the unit's clock was measured against the computer's
};

struct HistoryRecord {
    HistoryKind kind = HistoryKind::Measurement;
    std::chrono::sys_time<std::chrono::milliseconds> time{};  // UTC
    std::string port;  // the port's key (HistoryPortName; on Windows the COM name)
    // Set: the unit's clock minus the computer's before the set, in whole
    // seconds (nullopt when not known: the unit had no valid time, or it was
    // not read just before), and the bound the set left the unit's clock within.
    std::optional<std::chrono::seconds> offsetBefore;
    std::chrono::microseconds setError{0};
    // Set: the unit's clock was read back within that bound. A set that was
    // not (the reading back failed, found it off, or never came; the clock
    // was set to another time than the computer's) is no start for a drift.
    bool confirmed = false;
    // Measurement: the unit's clock minus the computer's, within +-uncertainty.
    std::chrono::microseconds offset{0};
    std::chrono::microseconds uncertainty{0};
    // Measurement: the offset is more than the unit's clock can have drifted
    // since its last set (JudgeMeasurement): another unit on the port, or a
    // clock set meanwhile.
    bool otherUnit = false;

    bool operator==(const HistoryRecord&) const = default;
};

// Why the history could not be used.
struct HistoryCause {
    enum class Problem {
        None,
        NoFolder,   // the database's folder could not be made (`sysError`)
        CannotOpen, // the file could not be opened or made (`sqliteCode`, `sysError`)
        NotDatabase,// the file is no database, or a damaged one
        NotFile,    // the name is a device, a pipe or another special file
        Foreign,    // the file is another program's database: it is left alone
        StaleSideFile, // the database's -shm or -wal file (`detail`) may not be
                       // written, while the database may: left by an earlier run
        TooNew,     // a newer Tiklo wrote it (`version`): it is left alone
        ReadOnly,   // the file or its folder may not be written
        Busy,       // another program held it longer than the busy timeout
        Failed      // any other SQLite failure (`sqliteCode`)
    };
    Problem problem = Problem::None;
    int sqliteCode = 0;    // SQLite's extended result code; 0 when none
    int sysError = 0;      // the system's errno; 0 when none
    int version = 0;       // TooNew: the schema's version in the file
    std::string detail;    // SQLite's own message (English), for a log; StaleSideFile: the file's path

    explicit operator bool() const { return problem != Problem::None; }
};

// One open history database. Move-only; closes when it dies. Use one object
// on one thread at a time; several objects (threads, processes) may use the
// same file at once.
class CHistory {
public:
    // The schema this code writes.
    static constexpr int kSchemaVersion = 2;
    // The mark of Tiklo's history in the file's header ("TkHi").
    static constexpr std::int32_t kApplicationId = 0x546b4869;
    // How long a write waits for another writer.
    static constexpr std::chrono::milliseconds kBusyTimeout{10000};

    CHistory() = default;
    ~CHistory();
    CHistory(CHistory&& other) noexcept;
    CHistory& operator=(CHistory&& other) noexcept;
    CHistory(const CHistory&) = delete;
    CHistory& operator=(const CHistory&) = delete;

    // Opens the database at `path` (UTF-8), making its folder and the file
    // and bringing its schema up to date. A cause when not; then the object
    // stays closed and every call on it gives the same cause. A file already
    // there is changed only when it is Tiklo's: marked so, or a history of
    // the first schema, from before the mark.
    HistoryCause Open(const std::string& path);
    bool IsOpen() const { return m_db != nullptr; }
    // The schema version of the open file.
    int SchemaVersion() const;

    // Adds a record; its row's id in `id` when given.
    HistoryCause Record(const HistoryRecord& record, std::int64_t* id = nullptr);
    // Tells of the set recorded as row `id` whether its reading back
    // confirmed it, and the bound it found.
    HistoryCause ConfirmSet(std::int64_t id, bool confirmed, std::chrono::microseconds bound);
    // Whether a write waits for another writer (up to kBusyTimeout, the
    // default) or gives Busy at once.
    void WaitForWriters(bool wait);
    // The last set recorded for `port` (by time, then by order of recording).
    std::optional<HistoryRecord> LastSet(const std::string& port, HistoryCause& cause);
    // The last set of `port`, and the last measurement of the same unit's
    // clock after it.
    struct UnitClock {
        std::optional<HistoryRecord> lastSet;
        std::optional<HistoryRecord> lastMeasured;  // never one with otherUnit
        // The last set is one to tell a drift from: a set the unit's clock
        // was read back after, within its bound.
        bool HasBase() const { return lastSet && lastSet->confirmed; }
    };
    UnitClock Unit(const std::string& port, HistoryCause& cause);
    // The ports that have records, in order.
    std::vector<std::string> Ports(HistoryCause& cause);
    // The records of `port`, or of every port when nullopt, oldest first.
    std::vector<HistoryRecord> Records(const std::optional<std::string>& port, HistoryCause& cause);

private:
    HistoryCause Migrate();
    void Close();
    // `cause`, told more exactly where the file's surroundings say more.
    HistoryCause Explained(HistoryCause cause) const;

    sqlite3* m_db = nullptr;
    std::string m_path;
    HistoryCause m_openCause{HistoryCause::Problem::CannotOpen, 0, 0, 0, "not opened"};
};

// How far a unit's clock drifted since its last set, from that set (the unit
// then at 0 within set.setError) and a later measurement (at `offset` within
// `uncertainty`).
struct ClockDrift {
    std::chrono::microseconds gained{0};       // the offset gained since the set
    std::chrono::microseconds gainedBound{0};  // within +-this: the set's error plus the uncertainty
    std::chrono::milliseconds elapsed{0};      // from the set to the measurement
    double ppm = 0;                            // the rate: gained per elapsed, in parts per million
    double ppmBound = 0;                       // within +-this
    // The unit's clock is `tolerance` off at this rate then (UTC); nullopt
    // when the rate cannot be told from zero (the gain lies within its bound)
    // or the unit is already that far off.
    std::optional<std::chrono::sys_time<std::chrono::milliseconds>> offAt;
    bool beyondTolerance = false;  // the measured offset is already `tolerance` or more
};

// The drift from `lastSet` to `measurement`; nullopt without a set, or when
// the measurement is not later than the set.
std::optional<ClockDrift> ComputeDrift(const std::optional<HistoryRecord>& lastSet, const HistoryRecord& measurement,
                                       std::chrono::microseconds tolerance);

// The largest rate a unit's clock is believed to drift at: a measurement
// further off its last set than this allows is not that unit's clock.
constexpr double kMaxDriftPpm = 200;

// Where the unit's clock should be at `now` by its history, for a
// measurement to start from: at its last measurement since a confirmed set
// (else at the set, 0 within its bound), within that measurement's
// uncertainty and kMaxDriftPpm over the time since. nullopt without a base,
// and when that bound is kExpectedWidest or wider (it would narrow nothing).
struct ExpectedClock {
    std::chrono::microseconds offset{0};
    std::chrono::microseconds bound{0};
};
constexpr std::chrono::milliseconds kExpectedWidest{300};
std::optional<ExpectedClock> ExpectedOffset(const CHistory::UnitClock& unit,
                                            std::chrono::sys_time<std::chrono::milliseconds> now);

// What a measurement tells against the unit's history.
struct MeasurementJudgement {
    // The measurement cannot come from the clock of the unit last set on the
    // port: its offset is beyond the set's bound, the measurement's
    // uncertainty and kMaxDriftPpm over the time since. No drift then.
    bool otherUnit = false;
    // The drift since the last set, when that set is a base (confirmed) and
    // the measurement is that unit's and later.
    std::optional<ClockDrift> drift;
};
// Judges `measurement` against the port's `unit` history (read before the
// measurement is recorded).
MeasurementJudgement JudgeMeasurement(const CHistory::UnitClock& unit, const HistoryRecord& measurement,
                                      std::chrono::microseconds tolerance);

// The key of a port's records: its entry in `byIdDir` (udev's
// /dev/serial/by-id) when one leads to the same device, else its canonical
// path (links and "." resolved), else, for a name that does not exist now,
// its absolute path made plain. Names of Windows ports (COM3) are kept as
// they are.
std::string HistoryPortName(const std::string& devicePath, const std::string& byIdDir = "/dev/serial/by-id");
