#pragma once

// The clock's history: every set of a unit's clock and every measurement of
// its offset, per port, in an SQLite database of the user's. Plain C++ on
// SQLite's C API; it returns causes and figures, never sentences.
//
// The database is made on first use (its folder too), its schema is versioned
// (PRAGMA user_version) and migrated from any older version; it is written
// with a write-ahead log and waits for a writer of another process or
// thread (busy timeout), so that several Tiklo programs may record at once.
// A database that cannot be opened, read or written gives a cause; callers
// go on without recording.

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
    std::string port;  // the port's stable name (StableName; on Windows the COM name)
    // Set: the unit's clock minus the computer's before the set, in whole
    // seconds (nullopt when not known: the unit had no valid time, or it was
    // not read just before), and the bound the set left the unit's clock within.
    std::optional<std::chrono::seconds> offsetBefore;
    std::chrono::microseconds setError{0};
    // Measurement: the unit's clock minus the computer's, within +-uncertainty.
    std::chrono::microseconds offset{0};
    std::chrono::microseconds uncertainty{0};

    bool operator==(const HistoryRecord&) const = default;
};

// Why the history could not be used.
struct HistoryCause {
    enum class Problem {
        None,
        NoFolder,   // the database's folder could not be made (`sysError`)
        CannotOpen, // the file could not be opened or made (`sqliteCode`, `sysError`)
        NotDatabase,// the file is no database, or a damaged one
        TooNew,     // a newer Tiklo wrote it (`version`): it is left alone
        ReadOnly,   // the file or its folder may not be written
        Busy,       // another program held it longer than the busy timeout
        Failed      // any other SQLite failure (`sqliteCode`)
    };
    Problem problem = Problem::None;
    int sqliteCode = 0;    // SQLite's extended result code; 0 when none
    int sysError = 0;      // the system's errno; 0 when none
    int version = 0;       // TooNew: the schema's version in the file
    std::string detail;    // SQLite's own message (English), for a log

    explicit operator bool() const { return problem != Problem::None; }
};

// One open history database. Move-only; closes when it dies. Use one object
// on one thread at a time; several objects (threads, processes) may use the
// same file at once.
class CHistory {
public:
    // The schema this code writes.
    static constexpr int kSchemaVersion = 1;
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
    // stays closed and every call on it gives the same cause.
    HistoryCause Open(const std::string& path);
    bool IsOpen() const { return m_db != nullptr; }
    // The schema version of the open file.
    int SchemaVersion() const;

    // Adds a record.
    HistoryCause Record(const HistoryRecord& record);
    // The last set recorded for `port` (by time, then by order of recording).
    std::optional<HistoryRecord> LastSet(const std::string& port, HistoryCause& cause);
    // The records of `port`, or of every port when nullopt, oldest first.
    std::vector<HistoryRecord> Records(const std::optional<std::string>& port, HistoryCause& cause);

private:
    HistoryCause Migrate();
    void Close();

    sqlite3* m_db = nullptr;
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
