#include "history.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <limits>
#include <thread>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace std::chrono;

HistoryCause CauseOf(sqlite3* db, int code)
{
    HistoryCause cause;
    cause.sqliteCode = code;
    cause.sysError = db ? sqlite3_system_errno(db) : 0;
    cause.detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
        cause.problem = HistoryCause::Problem::NotDatabase;
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        cause.problem = HistoryCause::Problem::ReadOnly;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        cause.problem = HistoryCause::Problem::Busy;
        break;
    case SQLITE_CANTOPEN:
        cause.problem = cause.sysError == EACCES || cause.sysError == EPERM || cause.sysError == EROFS
                            ? HistoryCause::Problem::ReadOnly
                            : HistoryCause::Problem::CannotOpen;
        break;
    default:
        cause.problem = HistoryCause::Problem::Failed;
        break;
    }
    return cause;
}

// One prepared statement, finalized when it dies. Every value from outside
// goes in through Bind.
class CStatement {
public:
    CStatement(sqlite3* db, const char* sql) : m_db(db) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~CStatement() { sqlite3_finalize(m_stmt); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }
    HistoryCause Cause() const { return CauseOf(m_db, m_rc); }

    void Bind(int index, std::int64_t value)
    {
        if (Ok())
            m_rc = sqlite3_bind_int64(m_stmt, index, value);
    }
    void Bind(int index, const std::string& value)
    {
        if (Ok())
            m_rc = sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void BindNull(int index)
    {
        if (Ok())
            m_rc = sqlite3_bind_null(m_stmt, index);
    }
    // True while a row is there; Ok() tells whether the end was reached cleanly.
    bool Step()
    {
        if (!Ok())
            return false;
        m_rc = sqlite3_step(m_stmt);
        return m_rc == SQLITE_ROW;
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::string Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc;
};

// Runs SQL that takes no outside input.
HistoryCause Exec(sqlite3* db, const char* sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? HistoryCause{} : CauseOf(db, rc);
}

int UserVersion(sqlite3* db, HistoryCause& cause)
{
    CStatement query(db, "PRAGMA user_version");
    const int version = query.Step() ? static_cast<int>(query.Int(0)) : 0;
    if (!query.Ok())
        cause = query.Cause();
    return version;
}

// The schema's steps: step i brings version i to version i + 1.
const char* const kMigrations[CHistory::kSchemaVersion] = {
    "CREATE TABLE records ("
    "  id INTEGER PRIMARY KEY,"
    "  kind TEXT NOT NULL CHECK (kind IN ('set', 'measurement')),"
    "  time_ms INTEGER NOT NULL,"      // UTC, milliseconds since 1970
    "  port TEXT NOT NULL,"
    "  offset_before_s INTEGER,"       // set: NULL when the unit had no valid time
    "  set_error_us INTEGER,"          // set
    "  offset_us INTEGER,"             // measurement
    "  uncertainty_us INTEGER"         // measurement
    ");"
    "CREATE INDEX records_port_time ON records (port, time_ms);",
    // Sets of the first schema were recorded whatever their reading back
    // found: their `confirmed` stays NULL, and none is a base for a drift.
    "ALTER TABLE records ADD COLUMN confirmed INTEGER;"  // set: 1 read back within its bound
    "ALTER TABLE records ADD COLUMN other_unit INTEGER;",  // measurement: 1 not the set unit's clock
};

const char* const kColumns =
    "kind, time_ms, port, offset_before_s, set_error_us, offset_us, uncertainty_us, confirmed, other_unit";

HistoryRecord RowRecord(const CStatement& row)
{
    HistoryRecord r;
    r.kind = row.Text(0) == "set" ? HistoryKind::Set : HistoryKind::Measurement;
    r.time = sys_time<milliseconds>(milliseconds(row.Int(1)));
    r.port = row.Text(2);
    if (!row.IsNull(3))
        r.offsetBefore = seconds(row.Int(3));
    r.setError = microseconds(row.Int(4));
    r.offset = microseconds(row.Int(5));
    r.uncertainty = microseconds(row.Int(6));
    r.confirmed = row.Int(7) == 1;
    r.otherUnit = row.Int(8) == 1;
    return r;
}

// What the file's header says of whose it is, read before SQLite touches it.
enum class FileOwner { New, Ours, FirstSchema, Foreign, NotDatabase };

std::uint32_t BigEndian(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

FileOwner OwnerOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return FileOwner::New;  // SQLite says why it cannot be opened
    unsigned char header[100];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const std::streamsize got = in.gcount();
    if (got == 0)
        return FileOwner::New;  // an empty file is made a database
    static const char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    if (got < static_cast<std::streamsize>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return FileOwner::NotDatabase;
    const std::uint32_t id = BigEndian(header + 68);
    if (id == static_cast<std::uint32_t>(CHistory::kApplicationId))
        return FileOwner::Ours;
    if (id == 0 && BigEndian(header + 60) == 1)
        return FileOwner::FirstSchema;  // perhaps Tiklo's from before the mark: its tables tell
    return FileOwner::Foreign;
}

// SQL names the tables of a first-schema history (records and its index).
const char* const kForeignObjects =
    "SELECT count(*) FROM sqlite_master WHERE name NOT IN ('records', 'records_port_time') "
    "AND name NOT LIKE 'sqlite_%'";

// A first-schema file is Tiklo's when it holds nothing but the records
// table. Looked at as a file that must not change (immutable: no lock, no
// -shm or -wal made beside it).
bool FirstSchemaIsOurs(const std::string& path)
{
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            uri += hex;
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    sqlite3* db = nullptr;
    bool ours = false;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK) {
        CStatement others(db, kForeignObjects);
        CStatement records(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'records'");
        ours = others.Step() && others.Int(0) == 0 && records.Step() && records.Int(0) == 1;
    }
    sqlite3_close_v2(db);
    return ours;
}

}  // namespace

CHistory::~CHistory()
{
    Close();
}

CHistory::CHistory(CHistory&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_openCause(std::move(other.m_openCause))
{
}

CHistory& CHistory::operator=(CHistory&& other) noexcept
{
    if (this != &other) {
        Close();
        m_db = std::exchange(other.m_db, nullptr);
        m_openCause = std::move(other.m_openCause);
    }
    return *this;
}

void CHistory::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

HistoryCause CHistory::Open(const std::string& path)
{
    Close();
    m_path = path;
    const std::filesystem::path file = std::filesystem::u8path(path);
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            m_openCause = {HistoryCause::Problem::NoFolder, 0, ec.value(), 0, ec.message()};
            return m_openCause;
        }
    }
    // Nothing is made or changed beside a file that is not Tiklo's: SQLite
    // would make its journal next to a device (/dev/null-journal).
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        m_openCause = {HistoryCause::Problem::NotFile, 0, 0, 0, {}};
        return m_openCause;
    }
    switch (OwnerOf(file)) {
    case FileOwner::New:
    case FileOwner::Ours:
        break;
    case FileOwner::FirstSchema:
        if (FirstSchemaIsOurs(path))
            break;
        [[fallthrough]];
    case FileOwner::Foreign:
        m_openCause = {HistoryCause::Problem::Foreign, 0, 0, 0, {}};
        return m_openCause;
    case FileOwner::NotDatabase:
        m_openCause = {HistoryCause::Problem::NotDatabase, SQLITE_NOTADB, 0, 0, {}};
        return m_openCause;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        m_openCause = CauseOf(db, rc);
#ifndef _WIN32
        // SQLite tells the errno of its last try (read-only, after the file
        // could not be made): a folder closed to writing is told as such.
        if (m_openCause.problem == HistoryCause::Problem::CannotOpen && !std::filesystem::exists(file) &&
            ::access(file.has_parent_path() ? file.parent_path().c_str() : ".", W_OK) != 0)
            m_openCause.problem = HistoryCause::Problem::ReadOnly;
#endif
        sqlite3_close_v2(db);
        m_openCause = Explained(m_openCause);
        return m_openCause;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
    m_db = db;
    // The first statement reads the file: a damaged one shows here, and one
    // of a newer schema is left as it is (its journal mode too). The schema
    // is made before the file turns to WAL, so that a file that turns out
    // not to be Tiklo's is rolled back untouched.
    const auto prepare = [this, db] {
        HistoryCause cause;
        const int version = UserVersion(db, cause);
        if (!cause && version > kSchemaVersion)
            cause = {HistoryCause::Problem::TooNew, 0, 0, version, {}};
        if (!cause)
            cause = Migrate();
        if (!cause)
            cause = Exec(db, "PRAGMA journal_mode = WAL");
        return cause;
    };
    // While another program makes the file or turns it to WAL, SQLite can
    // answer busy at once, without its busy handler: tried again, a little
    // later each time, within the busy timeout.
    HistoryCause cause = prepare();
    const auto giveUp = steady_clock::now() + kBusyTimeout;
    for (milliseconds pause(1); cause.problem == HistoryCause::Problem::Busy && steady_clock::now() < giveUp;
         pause = std::min(pause * 2, milliseconds(100))) {
        std::this_thread::sleep_for(pause);
        cause = prepare();
    }
    if (cause) {
        Close();
        m_openCause = Explained(cause);
        return m_openCause;
    }
    m_openCause = {};
    return {};
}

HistoryCause CHistory::Explained(HistoryCause cause) const
{
#ifndef _WIN32
    // A -shm or -wal left read-only by an earlier run makes SQLite refuse to
    // write a database that may be written: the file in the way is named.
    if (cause.problem != HistoryCause::Problem::ReadOnly && cause.problem != HistoryCause::Problem::CannotOpen)
        return cause;
    if (::access(m_path.c_str(), W_OK) != 0)
        return cause;
    for (const char* suffix : {"-shm", "-wal"}) {
        const std::string side = m_path + suffix;
        if (::access(side.c_str(), F_OK) == 0 && ::access(side.c_str(), W_OK) != 0) {
            cause.problem = HistoryCause::Problem::StaleSideFile;
            cause.detail = side;
            return cause;
        }
    }
#endif
    return cause;
}

HistoryCause CHistory::Migrate()
{
    HistoryCause cause;
    const int seen = UserVersion(m_db, cause);
    if (cause)
        return cause;
    if (seen == kSchemaVersion)
        return {};
    if (seen > kSchemaVersion)
        return {HistoryCause::Problem::TooNew, 0, 0, seen, {}};
    // Another program may be migrating at the same time: whose the file is
    // and its version are read again under the write lock.
    if ((cause = Exec(m_db, "BEGIN IMMEDIATE")))
        return cause;
    int version = UserVersion(m_db, cause);
    std::int64_t id = 0;
    if (!cause) {
        CStatement query(m_db, "PRAGMA application_id");
        id = query.Step() ? query.Int(0) : 0;
        if (!query.Ok())
            cause = query.Cause();
    }
    if (!cause && id != kApplicationId) {
        // Unmarked: a file made empty (version 0, no tables) or a history of
        // the first schema. Anything else was made by another program since.
        CStatement others(m_db, kForeignObjects);
        const bool foreign = !others.Step() || others.Int(0) != 0 || (version != 0 && version != 1);
        if (!others.Ok())
            cause = others.Cause();
        else if (foreign)
            cause = {HistoryCause::Problem::Foreign, 0, 0, 0, {}};
        else
            cause = Exec(m_db, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    }
    for (; !cause && version < kSchemaVersion; ++version)
        cause = Exec(m_db, kMigrations[version]);
    if (!cause && version != seen) {
        CStatement set(m_db, ("PRAGMA user_version = " + std::to_string(version)).c_str());  // our own number
        set.Step();
        if (!set.Ok())
            cause = set.Cause();
    }
    if (!cause)
        cause = Exec(m_db, "COMMIT");
    if (cause)
        Exec(m_db, "ROLLBACK");
    return cause;
}

int CHistory::SchemaVersion() const
{
    if (!m_db)
        return 0;
    HistoryCause cause;
    return UserVersion(m_db, cause);
}

void CHistory::WaitForWriters(bool wait)
{
    if (m_db)
        sqlite3_busy_timeout(m_db, wait ? static_cast<int>(kBusyTimeout.count()) : 0);
}

HistoryCause CHistory::ConfirmSet(std::int64_t id, bool confirmed, microseconds bound)
{
    if (!m_db)
        return m_openCause;
    CStatement update(m_db, "UPDATE records SET confirmed = ?1, set_error_us = ?2 WHERE id = ?3 AND kind = 'set'");
    update.Bind(1, std::int64_t(confirmed ? 1 : 0));
    update.Bind(2, static_cast<std::int64_t>(bound.count()));
    update.Bind(3, id);
    update.Step();
    return update.Ok() ? HistoryCause{} : Explained(update.Cause());
}

HistoryCause CHistory::Record(const HistoryRecord& record, std::int64_t* id)
{
    if (!m_db)
        return m_openCause;
    CStatement insert(m_db, "INSERT INTO records (kind, time_ms, port, offset_before_s, set_error_us, offset_us, "
                            "uncertainty_us, confirmed, other_unit) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    const bool set = record.kind == HistoryKind::Set;
    insert.Bind(1, std::string(set ? "set" : "measurement"));
    insert.Bind(2, static_cast<std::int64_t>(record.time.time_since_epoch().count()));
    insert.Bind(3, record.port);
    if (set && record.offsetBefore)
        insert.Bind(4, static_cast<std::int64_t>(record.offsetBefore->count()));
    else
        insert.BindNull(4);
    if (set) {
        insert.Bind(5, static_cast<std::int64_t>(record.setError.count()));
        insert.BindNull(6);
        insert.BindNull(7);
        insert.Bind(8, std::int64_t(record.confirmed ? 1 : 0));
        insert.BindNull(9);
    } else {
        insert.BindNull(5);
        insert.Bind(6, static_cast<std::int64_t>(record.offset.count()));
        insert.Bind(7, static_cast<std::int64_t>(record.uncertainty.count()));
        insert.BindNull(8);
        insert.Bind(9, std::int64_t(record.otherUnit ? 1 : 0));
    }
    insert.Step();
    if (!insert.Ok())
        return Explained(insert.Cause());
    if (id)
        *id = sqlite3_last_insert_rowid(m_db);
    return {};
}

std::optional<HistoryRecord> CHistory::LastSet(const std::string& port, HistoryCause& cause)
{
    cause = {};
    if (!m_db) {
        cause = m_openCause;
        return std::nullopt;
    }
    CStatement query(m_db, (std::string("SELECT ") + kColumns +
                            " FROM records WHERE port = ?1 AND kind = 'set' ORDER BY time_ms DESC, id DESC LIMIT 1")
                               .c_str());
    query.Bind(1, port);
    std::optional<HistoryRecord> last;
    if (query.Step())
        last = RowRecord(query);
    if (!query.Ok())
        cause = query.Cause();
    return last;
}

std::vector<HistoryRecord> CHistory::Records(const std::optional<std::string>& port, HistoryCause& cause)
{
    cause = {};
    std::vector<HistoryRecord> records;
    if (!m_db) {
        cause = m_openCause;
        return records;
    }
    CStatement query(m_db, (std::string("SELECT ") + kColumns + " FROM records WHERE ?1 IS NULL OR port = ?1 " +
                            "ORDER BY time_ms, id")
                               .c_str());
    if (port)
        query.Bind(1, *port);
    else
        query.BindNull(1);
    while (query.Step())
        records.push_back(RowRecord(query));
    if (!query.Ok())
        cause = query.Cause();
    return records;
}

CHistory::UnitClock CHistory::Unit(const std::string& port, HistoryCause& cause)
{
    UnitClock unit;
    unit.lastSet = LastSet(port, cause);
    if (cause || !m_db)
        return unit;
    CStatement query(m_db, (std::string("SELECT ") + kColumns +
                            " FROM records WHERE port = ?1 AND kind = 'measurement' AND other_unit IS NOT 1 "
                            "AND time_ms >= ?2 ORDER BY time_ms DESC, id DESC LIMIT 1")
                               .c_str());
    query.Bind(1, port);
    query.Bind(2, unit.lastSet ? static_cast<std::int64_t>(unit.lastSet->time.time_since_epoch().count())
                               : std::numeric_limits<std::int64_t>::min());
    if (query.Step())
        unit.lastMeasured = RowRecord(query);
    if (!query.Ok())
        cause = query.Cause();
    return unit;
}

std::vector<std::string> CHistory::Ports(HistoryCause& cause)
{
    cause = {};
    std::vector<std::string> ports;
    if (!m_db) {
        cause = m_openCause;
        return ports;
    }
    CStatement query(m_db, "SELECT DISTINCT port FROM records ORDER BY port");
    while (query.Step())
        ports.push_back(query.Text(0));
    if (!query.Ok())
        cause = query.Cause();
    return ports;
}

std::optional<ClockDrift> ComputeDrift(const std::optional<HistoryRecord>& lastSet, const HistoryRecord& measurement,
                                       microseconds tolerance)
{
    if (!lastSet || measurement.time <= lastSet->time)
        return std::nullopt;
    ClockDrift d;
    d.gained = measurement.offset;  // the set left the unit at 0
    d.gainedBound = lastSet->setError + measurement.uncertainty;
    d.elapsed = measurement.time - lastSet->time;
    const double elapsedUs = static_cast<double>(d.elapsed.count()) * 1000.0;
    d.ppm = static_cast<double>(d.gained.count()) / elapsedUs * 1e6;
    d.ppmBound = static_cast<double>(d.gainedBound.count()) / elapsedUs * 1e6;
    d.beyondTolerance = abs(measurement.offset) >= tolerance;
    if (d.beyondTolerance || abs(d.gained) <= d.gainedBound)
        return d;
    // |gained| grows from 0 at the set: `tolerance` is reached after
    // elapsed * tolerance / |gained|.
    const double toOff = static_cast<double>(d.elapsed.count()) * static_cast<double>(tolerance.count()) /
                         static_cast<double>(abs(d.gained).count());
    if (toOff < 1e15)  // within the clock's range
        d.offAt = lastSet->time + milliseconds(std::llround(toOff));
    return d;
}

namespace {

// How far the unit's clock may be from 0 at `at` after `set`: its bound and
// kMaxDriftPpm over the time since.
microseconds Believable(const HistoryRecord& set, sys_time<milliseconds> at)
{
    const double elapsedUs = static_cast<double>(std::max(milliseconds(0), at - set.time).count()) * 1000.0;
    return set.setError + microseconds(std::llround(elapsedUs * kMaxDriftPpm / 1e6));
}

}  // namespace

MeasurementJudgement JudgeMeasurement(const CHistory::UnitClock& unit, const HistoryRecord& measurement,
                                      microseconds tolerance)
{
    MeasurementJudgement judged;
    // An unconfirmed set left the clock at an unknown place: nothing to
    // judge by, and no drift.
    if (!unit.HasBase())
        return judged;
    const HistoryRecord& set = *unit.lastSet;
    if (abs(measurement.offset) > Believable(set, measurement.time) + measurement.uncertainty) {
        judged.otherUnit = true;
        return judged;
    }
    judged.drift = ComputeDrift(set, measurement, tolerance);
    return judged;
}

std::string HistoryPortName(const std::string& devicePath, const std::string& byIdDir)
{
#ifdef _WIN32
    (void)byIdDir;
    return devicePath;
#else
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path device = fs::canonical(devicePath, error);
    if (error) {
        const fs::path plain = fs::absolute(devicePath, error).lexically_normal();
        return error ? devicePath : plain.string();
    }
    for (fs::directory_iterator it(byIdDir, error), end; !error && it != end; it.increment(error)) {
        const fs::path& candidate = it->path();
        std::error_code ignored;
        if (candidate.filename().string().front() != '.' && fs::canonical(candidate, ignored) == device && !ignored)
            return candidate.string();
    }
    return device.string();
#endif
}

std::optional<ExpectedClock> ExpectedOffset(const CHistory::UnitClock& unit,
                                            std::chrono::sys_time<std::chrono::milliseconds> now)
{
    using namespace std::chrono;
    if (!unit.HasBase())
        return std::nullopt;
    const HistoryRecord& set = *unit.lastSet;
    const bool measuredSince = unit.lastMeasured && unit.lastMeasured->time >= set.time;
    const HistoryRecord& from = measuredSince ? *unit.lastMeasured : set;
    const microseconds since = duration_cast<microseconds>(std::max(now - from.time, milliseconds::zero()));
    const auto drift = microseconds(static_cast<microseconds::rep>(
        std::ceil(static_cast<double>(since.count()) * kMaxDriftPpm * 1e-6)));
    const ExpectedClock expected{measuredSince ? from.offset : microseconds::zero(),
                                 (measuredSince ? from.uncertainty : set.setError) + drift};
    if (expected.bound >= kExpectedWidest)
        return std::nullopt;
    return expected;
}
