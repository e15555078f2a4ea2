// The clock's history: the database on a temporary folder (made, reopened,
// damaged, unwritable, written by two at once) and the drift computed from it.

#include "clock_log.h"
#include "history.h"
#include "history_text.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <latch>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using UtcMs = sys_time<milliseconds>;

// 15.12.2026 09:20:30 UTC.
const UtcMs kT0{milliseconds(1797326430000)};

// Leaves `confirmed` at the record's own default, so a test that depends on it (expectedOffset,
// judged) assigns it afterwards. A `before` of nullopt stands for an offset that was not known,
// which is not the same as 0 s.
HistoryRecord Set(UtcMs at, const std::string& port, std::optional<seconds> before, microseconds error)
{
    HistoryRecord r;
    r.kind = HistoryKind::Set;
    r.time = at;
    r.port = port;
    r.offsetBefore = before;
    r.setError = error;
    return r;
}

// The set's fields stay unfilled, as Set leaves the measurement's. createdAndReopened compares
// whole records, so those untouched fields must come back from the database as they were too.
HistoryRecord Measured(UtcMs at, const std::string& port, microseconds offset, microseconds uncertainty)
{
    HistoryRecord r;
    r.kind = HistoryKind::Measurement;
    r.time = at;
    r.port = port;
    r.offset = offset;
    r.uncertainty = uncertainty;
    return r;
}

// The history at `path` opened (and, when `record`, written) by another
// user (nobody) in a child process: root may write anywhere, so a file
// closed to writing is tried as a user.
HistoryCause::Problem OpenAsNobody(const std::string& path, bool record = false)
{
    // The work is done in a child because giving up root cannot be undone: the test process itself
    // has to stay root for the rows and tests that follow.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Both
        // calls need root, so callers check geteuid() before they come here.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        // Opened after the change of user, so that the files are reached with nobody's rights. It
        // also keeps the SQLite connection within one process, as a connection must not be carried
        // across a fork.
        CHistory history;
        HistoryCause cause = history.Open(path);
        if (!cause && record)
            cause = history.Record(Measured(kT0, "p", 0us, 1us));
        // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
        // could print the test's output twice. The cause travels as the exit status, of which the
        // parent gets 8 bits, so the enum's values have to fit 0 to 255. The detail text is lost
        // on the way.
        _exit(static_cast<int>(cause.problem));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return HistoryCause::Problem::None;
    // WEXITSTATUS has a meaning only after WIFEXITED, which is why the status was tested first.
    return static_cast<HistoryCause::Problem>(WEXITSTATUS(status));
}

}  // namespace

// Lets the enum travel in a QVariant, as the `problem` column of unusable_data needs. The macro
// specialises a template, so it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(HistoryCause::Problem)

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // Where a measurement starts from: the last measurement since a
    // confirmed set (else the set), widened by 200 ppm of the time since;
    // nothing without a base, or when that is no narrower than 300 ms.
    void expectedOffset_data()
    {
        // The columns must match the QFETCH names and types in expectedOffset, as Qt Test looks
        // them up by name at run time.
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<int>("measuredAfterS");  // -1: no measurement since the set
        QTest::addColumn<int>("nowAfterS");       // from the set
        // As -1 means "none", a row cannot expect a negative offset here.
        QTest::addColumn<int>("offsetUs");        // expected; -1 for none
        QTest::addColumn<int>("boundUs");
        QTest::newRow("no base") << false << -1 << 10 << -1 << 0;
        // A confirmed set counts as offset 0 at its own time. 200 ppm of 10 s is 2000 us, added to
        // the set's error of 800 us: a bound of 2800 us.
        QTest::newRow("the set, 10 s ago") << true << -1 << 10 << 0 << 800 + 2000;
        // The time since counts from the measurement, not from the set: 15 - 5 = 10 s, so 2000 us
        // on top of the measurement's own 600 us. Counted from the set it would be 3000 us.
        QTest::newRow("measured 5 s after it, 10 s ago") << true << 5 << 15 << 3100 << 600 + 2000;
        // 200 ppm of 86400 s is 17.28 s, far over the 300 ms limit.
        QTest::newRow("a day ago: narrows nothing") << true << -1 << 86400 << -1 << 0;
    }
    void expectedOffset()
    {
        QFETCH(bool, confirmed);
        QFETCH(int, measuredAfterS);
        QFETCH(int, nowAfterS);
        QFETCH(int, offsetUs);
        QFETCH(int, boundUs);
        // Filled by hand, with no database: ExpectedOffset works from the unit's two last records
        // and the time passed to it.
        CHistory::UnitClock unit;
        unit.lastSet = Set(kT0, "p", 0s, 800us);
        unit.lastSet->confirmed = confirmed;
        if (measuredAfterS >= 0)
            unit.lastMeasured = Measured(kT0 + seconds(measuredAfterS), "p", 3100us, 600us);
        const std::optional<ExpectedClock> expected = ExpectedOffset(unit, kT0 + seconds(nowAfterS));
        // Presence is compared before the values, so a row that expects nothing fails here if it
        // gets an offset, and the return below cannot hide it.
        QCOMPARE(expected.has_value(), offsetUs >= 0);
        if (!expected)
            return;
        QCOMPARE(expected->offset.count(), offsetUs);
        QCOMPARE(expected->bound.count(), boundUs);
    }

    // Made with its folders on first use, and found again as it was left:
    // every record, its schema version, the sets per port.
    void createdAndReopened()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Neither `data` nor the folder under it exists yet, so Open has to make both.
        const std::string path = dir.filePath(QStringLiteral("data/Tiklo/history.sqlite")).toStdString();
        // The records cover what must survive storing: an offset before the set that is positive,
        // negative or unknown, a negative measured offset, a time with milliseconds, two ports,
        // and an order of writing that differs from the order of time.
        const std::vector<HistoryRecord> written {
            Set(kT0, "/dev/serial/by-id/usb-A", 37s, 1200us),
            Measured(kT0 + 1500ms, "/dev/serial/by-id/usb-A", 300us, 500us),
            Set(kT0 + 10s, "COM3", std::nullopt, 4000us),
            // Recorded later, but taken earlier: listed by its time.
            Measured(kT0 - 1h, "/dev/serial/by-id/usb-A", -2500us, 900us),
            Set(kT0 + 2h, "/dev/serial/by-id/usb-A", -1s, 800us),
            Measured(kT0 + 3h, "/dev/serial/by-id/usb-A", 3100us, 1000us),
        };
        {
            // The inner scope ends the first connection, so what is read below comes from the file
            // and not from this object's memory.
            CHistory history;
            const HistoryCause cause = history.Open(path);
            QVERIFY2(!cause, cause.detail.c_str());
            QCOMPARE(history.SchemaVersion(), CHistory::kSchemaVersion);
            for (const HistoryRecord& r : written)
                QVERIFY(!history.Record(r));
        }
        QVERIFY(QFile::exists(QString::fromStdString(path)));

        // A second object on the same path: Open must accept the existing file and leave its
        // records and version alone.
        CHistory history;
        QVERIFY(!history.Open(path));
        QCOMPARE(history.SchemaVersion(), CHistory::kSchemaVersion);
        HistoryCause cause;
        // nullopt asks for every port. An empty list alone could also mean a failed read, so the
        // cause is looked at as well.
        const std::vector<HistoryRecord> all = history.Records(std::nullopt, cause);
        QVERIFY(!cause);
        QCOMPARE(all.size(), written.size());
        // By time the order is written[3] (an hour before kT0), [0] (kT0), [1] (+1.5 s), [2] (+10
        // s), [4] (+2 h), [5] (+3 h).
        QVERIFY(all.front() == written[3]);
        QVERIFY(all[1] == written[0]);
        QVERIFY(all.back() == written[5]);
        const std::vector<HistoryRecord> com3 = history.Records(std::string("COM3"), cause);
        QCOMPARE(com3.size(), std::size_t(1));
        QVERIFY(com3.front() == written[2]);
        QVERIFY(!com3.front().offsetBefore);
        // A port with no records gives an empty list, which is not a failure.
        QCOMPARE(history.Records(std::string("/dev/ttyUSB9"), cause).size(), std::size_t(0));

        // The newest record of this port is the measurement at +3 h. LastSet must pass over it to
        // the set at +2 h.
        const std::optional<HistoryRecord> last = history.LastSet("/dev/serial/by-id/usb-A", cause);
        QVERIFY(last && *last == written[4]);
        // No set for a port is an ordinary answer: nullopt with the cause still unset, as the
        // check after it shows.
        QVERIFY(!history.LastSet("/dev/ttyUSB9", cause));
        QVERIFY(!cause);
        // A port name is data, never SQL.
        const std::string odd = "x'); DROP TABLE records; --";
        // Reading the same name back shows that it was stored whole, and the count shows that the
        // table is still there: the 6 records from before and this one.
        QVERIFY(!history.Record(Set(kT0, odd, 0s, 1us)));
        QVERIFY(history.LastSet(odd, cause));
        QCOMPARE(history.Records(std::nullopt, cause).size(), written.size() + 1);
    }

    // A history that cannot be used gives its cause and nothing else: no
    // crash, no records, every later call the same cause.
    void unusable_data()
    {
        // `kind` picks how unusable() prepares the path; `problem` is what Open, and every call
        // after it, must then report.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<HistoryCause::Problem>("problem");
        QTest::newRow("garbage bytes") << "garbage" << HistoryCause::Problem::NotDatabase;
        QTest::newRow("written by a newer version") << "newer" << HistoryCause::Problem::TooNew;
        QTest::newRow("folder is a file") << "file folder" << HistoryCause::Problem::NoFolder;
        QTest::newRow("file is a folder") << "folder file" << HistoryCause::Problem::CannotOpen;
        QTest::newRow("read-only folder") << "read-only" << HistoryCause::Problem::ReadOnly;
        QTest::newRow("another program's database") << "foreign" << HistoryCause::Problem::Foreign;
        QTest::newRow("another program's, of our first version")
            << "foreign first" << HistoryCause::Problem::Foreign;
        QTest::newRow("another program's empty database") << "foreign empty" << HistoryCause::Problem::Foreign;
        QTest::newRow("a pipe") << "fifo" << HistoryCause::Problem::NotFile;
        QTest::newRow("a link to a device") << "device" << HistoryCause::Problem::NotFile;
    }
    void unusable()
    {
        QFETCH(QString, kind);
        QFETCH(HistoryCause::Problem, problem);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The path most kinds use; "file folder" and "read-only" replace it further down.
        QString path = dir.filePath(QStringLiteral("history.sqlite"));
        if (kind == QLatin1String("garbage")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray bytes;
            // A fixed pattern, so each run sees the same file. It begins 0, 138, 25, which is not
            // the text an SQLite header starts with.
            for (int i = 0; i < 8192; ++i)
                bytes.append(static_cast<char>((i * 7919) % 251));
            file.write(bytes);
        } else if (kind == QLatin1String("newer")) {
            // Carries the right application_id, so that the version alone is the ground for
            // refusal. The 9 has to stay above kSchemaVersion, or the row no longer describes a
            // newer file.
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            const std::string sql = "CREATE TABLE records (x); PRAGMA user_version = 9; PRAGMA application_id = " +
                                    std::to_string(CHistory::kApplicationId);
            QCOMPARE(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        } else if (kind.startsWith(QLatin1String("foreign"))) {
            // In WAL mode, as a program that would lose its journal's mode.
            const char* sql = kind == QLatin1String("foreign")
                                  ? "PRAGMA journal_mode = WAL; CREATE TABLE songs (title TEXT); INSERT INTO songs VALUES ('a');"
                              : kind == QLatin1String("foreign first")
                                  ? "CREATE TABLE records (x); CREATE TABLE other (y); PRAGMA user_version = 1;"
                                  : "PRAGMA application_id = 7; VACUUM;";
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            // Closing the last connection of a WAL database writes the log back and removes -wal
            // and -shm. The snapshot below is then the whole database, and a side file found at
            // the end can only come from CHistory.
            sqlite3_close(db);
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(mkfifo(path.toUtf8().constData(), 0644), 0);
        } else if (kind == QLatin1String("device")) {
            // The first argument is the target and the second the link's name. Open must look
            // through the link to see a device.
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
        } else if (kind == QLatin1String("file folder")) {
            // A plain file takes the name of the first folder in the path, so the folders below it
            // cannot be made.
            QFile file(dir.filePath(QStringLiteral("data")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            path = dir.filePath(QStringLiteral("data/Tiklo/history.sqlite"));
        } else if (kind == QLatin1String("folder file")) {
            // The folder bears the database's own name, so the parent is in order and it is the
            // opening itself that fails.
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("history.sqlite")));
        } else if (kind == QLatin1String("read-only")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ro")));
            // QTemporaryDir makes its folder for the owner alone. Others need to pass through it,
            // or nobody would fail at this level and not at the `ro` folder the row is about.
            QCOMPARE(chmod(dir.path().toUtf8().constData(), 0755), 0);
            QCOMPARE(chmod(dir.filePath(QStringLiteral("ro")).toUtf8().constData(), 0555), 0);
            path = dir.filePath(QStringLiteral("ro/history.sqlite"));
            // Mode bits do not stop root, so the opening is tried as nobody in a child. As the
            // child hands back just the problem, the checks below are left to runs as an ordinary
            // user.
            if (geteuid() == 0) {
                QCOMPARE(OpenAsNobody(path.toStdString()), problem);
                return;
            }
        }
        // Regular files alone are read: opening a pipe for reading would wait for a writer without
        // end. An empty result means there is nothing to compare afterwards.
        const QByteArray before = QFile::exists(path) && QFileInfo(path).isFile() ? [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }() : QByteArray();

        CHistory history;
        const HistoryCause cause = history.Open(path.toStdString());
        QCOMPARE(cause.problem, problem);
        QVERIFY(!history.IsOpen());
        // Record, LastSet and Records are all called on the failed object. Each has to repeat the
        // cause of Open, as a caller may go on without having looked at it.
        QCOMPARE(history.Record(Set(kT0, "p", 0s, 1us)).problem, problem);
        HistoryCause again;
        QVERIFY(!history.LastSet("p", again));
        QCOMPARE(again.problem, problem);
        QVERIFY(history.Records(std::nullopt, again).empty());
        QCOMPARE(again.problem, problem);
        // Left as it was found.
        if (!before.isEmpty()) {
            // Compared byte for byte, so even a changed journal mode or mark in the header of
            // another program's database would show.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
        // Nothing made beside it.
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            QVERIFY2(!QFile::exists(path + QLatin1String(suffix)), suffix);
        // The sentence for it names the file, in the user's words.
        const QString text = HistoryCauseText(cause, path);
        QVERIFY2(text.contains(path), qPrintable(text));
        // The Czech reads "part of the path is a file, not a folder": NoFolder can have more than
        // one reason, and the text must give this one.
        if (kind == QLatin1String("file folder"))
            QVERIFY2(text.contains(u"(část cesty je soubor, ne složka);"), qPrintable(text));
    }

    // The system's null device is no history, and nothing is made beside it.
    void devNull()
    {
        // Clears a leftover of an earlier run, so the check below speaks for this one. The result
        // is ignored, as usually there is nothing to remove.
        QFile::remove(QStringLiteral("/dev/null-journal"));
        CHistory history;
        QCOMPARE(history.Open("/dev/null").problem, HistoryCause::Problem::NotFile);
        QVERIFY(!QFile::exists(QStringLiteral("/dev/null-journal")));
        QVERIFY(!QFile::exists(QStringLiteral("/dev/null-wal")));
    }

    // A history of the first schema (unmarked, made before the mark) is
    // Tiklo's: marked, brought up to date, its records kept; its sets are no
    // base for a drift, as whether they were read back within their bound
    // was not kept.
    void firstSchemaTakenOver()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("history.sqlite"));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // The table has no column for `confirmed`, and application_id is left unset. Unlike the
        // "foreign first" row of unusable, which has version 1 too, it has the full set of columns
        // and no second table. The time stored is kT0.
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA journal_mode = WAL;"
                              "CREATE TABLE records (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, time_ms INTEGER NOT NULL,"
                              " port TEXT NOT NULL, offset_before_s INTEGER, set_error_us INTEGER, offset_us INTEGER,"
                              " uncertainty_us INTEGER);"
                              "CREATE INDEX records_port_time ON records (port, time_ms);"
                              "INSERT INTO records (kind, time_ms, port, offset_before_s, set_error_us)"
                              " VALUES ('set', 1797326430000, 'p', 2, 900);"
                              "PRAGMA user_version = 1;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        CHistory history;
        const HistoryCause cause = history.Open(path.toStdString());
        QVERIFY2(!cause, cause.detail.c_str());
        QCOMPARE(history.SchemaVersion(), CHistory::kSchemaVersion);
        HistoryCause read;
        const CHistory::UnitClock unit = history.Unit("p", read);
        // Checked together, since the lines below dereference lastSet.
        QVERIFY(!read && unit.lastSet);
        QCOMPARE(unit.lastSet->setError, 900us);
        // The set is kept and still listed, but HasBase() is false: a missing confirmation is
        // taken as "not confirmed", not as a good set.
        QVERIFY(!unit.lastSet->confirmed);
        QVERIFY(!unit.HasBase());
        // Read through a separate plain connection, so the mark is proved to be in the file and
        // not just in the CHistory object, which is still open.
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &stmt, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(stmt, 0), CHistory::kApplicationId);
        // Finalized before the close: sqlite3_close refuses a connection that still has a
        // statement.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    // A -shm left read-only by an earlier run is named as the cause, not the
    // database (which may be written).
    void staleSideFile()
    {
        if (geteuid() != 0)
            QSKIP("the files are handed to another user, which takes root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // SQLite makes its side files beside the database, so nobody needs to write to the folder
        // as well as to the file.
        QCOMPARE(chmod(dir.path().toUtf8().constData(), 0777), 0);
        const QString path = dir.filePath(QStringLiteral("history.sqlite"));
        {
            // Made by root and closed before the file changes hands, so no open connection of this
            // process is in the way of the child.
            CHistory history;
            QVERIFY(!history.Open(path.toStdString()));
            QVERIFY(!history.Record(Set(kT0, "p", 0s, 1us)));
        }
        QCOMPARE(chown(path.toUtf8().constData(), 65534, 65534), 0);
        // The control run: with no side file left over, nobody can open and write. The failure
        // further down is then due to the -shm alone.
        QCOMPARE(OpenAsNobody(path.toStdString(), true), HistoryCause::Problem::None);
        const QString shm = path + QLatin1String("-shm");
        QFile side(shm);
        QVERIFY(side.open(QIODevice::WriteOnly));
        side.write(QByteArray(32768, '\0'));
        // Closed before the child runs, so that the bytes are in the file and not in QFile's
        // buffer.
        side.close();
        // The file belongs to root, so nobody can neither write to it nor change its mode.
        QCOMPARE(chmod(shm.toUtf8().constData(), 0444), 0);
        QCOMPARE(OpenAsNobody(path.toStdString(), true), HistoryCause::Problem::StaleSideFile);
        // Built by hand, as the child returned the number of the problem but not its detail. The
        // detail carries the side file's path, which the sentence must name along with the Czech
        // for "read-only".
        HistoryCause cause;
        cause.problem = HistoryCause::Problem::StaleSideFile;
        cause.detail = shm.toStdString();
        const QString text = HistoryCauseText(cause, path);
        QVERIFY2(text.contains(shm) && text.contains(u"jen pro čtení"), qPrintable(text));
    }

    // Two writers on one new file at the same moment, each with its own
    // connection (as two Tiklo programs): both succeed, every record is kept.
    void twoWritersAtOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder `h` does not exist either, so the two threads compete over the folder, the
        // file and the schema, not just over the records.
        const std::string path = dir.filePath(QStringLiteral("h/history.sqlite")).toStdString();
        constexpr int kEach = 300;
        // Holds each thread until both have arrived. Without it the first could finish making the
        // file before the second starts, and the race would go untested.
        std::latch start(2);
        std::atomic<int> failures{0};
        // Failures are counted and not checked here: QVERIFY returns only from the function it
        // stands in, so a failed check would end the lambda and not the test. The counter is
        // atomic as both threads may add to it.
        const auto writer = [&](const std::string& port) {
            CHistory history;
            start.arrive_and_wait();  // both make the new file at once
            // A failed Open counts as all 300 records lost, as none of them can be written.
            if (history.Open(path)) {
                failures += kEach;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                if (history.Record(Measured(kT0 + milliseconds(i), port, microseconds(i), 1us)))
                    ++failures;
            }
        };
        std::thread a(writer, "a");
        std::thread b(writer, "b");
        // Both threads use this function's locals by reference, so they must end before the
        // counter is read and before the function returns.
        a.join();
        b.join();
        QCOMPARE(failures.load(), 0);
        CHistory history;
        QVERIFY(!history.Open(path));
        HistoryCause cause;
        // 300 for each port and 600 together: a record lost, or written under the other port,
        // shows in one of the three counts.
        QCOMPARE(history.Records(std::string("a"), cause).size(), std::size_t(kEach));
        QCOMPARE(history.Records(std::string("b"), cause).size(), std::size_t(kEach));
        QCOMPARE(history.Records(std::nullopt, cause).size(), std::size_t(2 * kEach));
    }

    void drift_data()
    {
        // `text` also says whether a drift is expected: an empty one means that ComputeDrift must
        // return nothing, and the other expected values are then not looked at.
        QTest::addColumn<bool>("hasSet");
        QTest::addColumn<qint64>("setErrorUs");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("offsetUs");
        QTest::addColumn<qint64>("uncertaintyUs");
        QTest::addColumn<qint64>("toleranceUs");
        QTest::addColumn<double>("ppm");
        QTest::addColumn<double>("ppmBound");
        QTest::addColumn<qint64>("offAfterS");  // from the set; -1: no forecast
        QTest::addColumn<bool>("beyond");
        QTest::addColumn<QString>("text");  // %1: the forecast's local time as shown
        // 130 minutes, 7800000 ms. In the row below, the bound is the set's 1000 us and the
        // measurement's 1000 us over 7800 s, 0.256 ppm; the forecast is 7800 s x 10 ms / 3 ms =
        // 26000 s.
        const qint64 h2m10 = (2 * 60 + 10) * 60 * 1000;
        // +3 ms in 7800 s: 0.385 ppm; 10 ms after 26000 s.
        QTest::newRow("fast") << true << qint64(1000) << h2m10 << qint64(3000) << qint64(1000) << qint64(10000)
                              << 0.384615 << 0.256410 << qint64(26000) << false
                              << "+3 ms za 2 h 10 min od nastavení, tj. +0,4 ± 0,3 ppm; 10 ms mimo kolem %1";
        // -5 ms in a day: -0.058 ppm; 20 ms behind after four days.
        QTest::newRow("slow") << true << qint64(500) << qint64(86400000) << qint64(-5000) << qint64(500)
                              << qint64(20000) << -0.057870 << 0.011574 << qint64(4 * 86400) << false
                              << "-5 ms za 1 d od nastavení, tj. -0,1 ± 0,1 ppm; 20 ms mimo kolem %1";
        // A clock that gained nothing would take forever to reach the tolerance, so there is no
        // forecast. The bound is still given: 1800 us in 3600 s is 0.5 ppm.
        QTest::newRow("zero rate") << true << qint64(1000) << qint64(3600000) << qint64(0) << qint64(800)
                                   << qint64(10000) << 0.0 << 0.5 << qint64(-1) << false
                                   << "+0 ms za 1 h od nastavení, tj. +0,0 ± 0,5 ppm";
        // Gained less than the set's error and the uncertainty together.
        QTest::newRow("within its bound") << true << qint64(2000) << qint64(600000) << qint64(-2500) << qint64(1000)
                                          << qint64(10000) << -4.166667 << 5.0 << qint64(-1) << false
                                          << "-3 ms za 10 min od nastavení, tj. -4,2 ± 5,0 ppm";
        // 90061 s is 1 d 1 h 1 min 1 s, and the text keeps the two largest units. The 12 ms are
        // already past the 10 ms tolerance, so `beyond` takes the place of a forecast.
        QTest::newRow("tolerance exceeded") << true << qint64(1000) << qint64(90061000) << qint64(12000)
                                            << qint64(1000) << qint64(10000) << 0.133242 << 0.022207 << qint64(-1)
                                            << true << "+12 ms za 1 d 1 h od nastavení, tj. +0,1 ± 0,1 ppm; již 10 ms mimo";
        QTest::newRow("no earlier set") << false << qint64(0) << qint64(1000) << qint64(3000) << qint64(1000)
                                        << qint64(10000) << 0.0 << 0.0 << qint64(-1) << false << QString();
        // No time has passed since the set, so a rate would mean dividing by zero.
        QTest::newRow("measured at the set") << true << qint64(1000) << qint64(0) << qint64(3000) << qint64(1000)
                                             << qint64(10000) << 0.0 << 0.0 << qint64(-1) << false << QString();
    }
    void drift()
    {
        QFETCH(bool, hasSet);
        QFETCH(qint64, setErrorUs);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, offsetUs);
        QFETCH(qint64, uncertaintyUs);
        QFETCH(qint64, toleranceUs);
        QFETCH(double, ppm);
        QFETCH(double, ppmBound);
        QFETCH(qint64, offAfterS);
        QFETCH(bool, beyond);
        QFETCH(QString, text);
        // The 5 s are what the clock was off before it was set. They must not enter the drift,
        // which starts from zero at the set.
        const std::optional<HistoryRecord> set =
            hasSet ? std::optional(Set(kT0, "p", 5s, microseconds(setErrorUs))) : std::nullopt;
        const HistoryRecord m = Measured(kT0 + milliseconds(elapsedMs), "p", microseconds(offsetUs),
                                         microseconds(uncertaintyUs));
        const std::optional<ClockDrift> d = ComputeDrift(set, m, microseconds(toleranceUs));
        if (text.isEmpty()) {
            QVERIFY(!d);
            return;
        }
        QVERIFY(d);
        QCOMPARE(d->gained, microseconds(offsetUs));
        // The two errors are added in full, as both may lie in the same direction.
        QCOMPARE(d->gainedBound, microseconds(setErrorUs + uncertaintyUs));
        QCOMPARE(d->elapsed, milliseconds(elapsedMs));
        // The expected rates are written to six decimals, so they are compared with a margin and
        // not for equality.
        QVERIFY2(std::abs(d->ppm - ppm) < 1e-5, qPrintable(QString::number(d->ppm, 'f', 6)));
        QVERIFY2(std::abs(d->ppmBound - ppmBound) < 1e-5, qPrintable(QString::number(d->ppmBound, 'f', 6)));
        QCOMPARE(d->beyondTolerance, beyond);
        QCOMPARE(d->offAt.has_value(), offAfterS >= 0);
        QString when;
        if (d->offAt) {
            // Counted from the set, when the offset was zero, and not from the measurement.
            QCOMPARE(*d->offAt, kT0 + seconds(offAfterS));
            // Turned into local time here, as the shown text is, so the test passes in any time
            // zone.
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(d->offAt->time_since_epoch().count());
            when = local.toString(QStringLiteral("dd.MM. H:mm"));
        }
        // The rate is rounded to the nearest tenth but its bound upwards, so the text does not
        // promise more than is known: in the "slow" row 0.0116 ppm is shown as 0,1. Texts with no
        // forecast have no %1, so arg() is left out for them.
        QCOMPARE(DriftText(*d, m.time, duration_cast<milliseconds>(microseconds(toleranceUs))),
                 when.isEmpty() ? text : text.arg(when));
    }

    // A measurement is judged against the port's last set: beyond what the
    // set's bound and 200 ppm since allow it is another unit (or a clock set
    // meanwhile), never a drift; an unconfirmed last set is no base at all.
    void judged_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<qint64>("elapsedS");
        QTest::addColumn<qint64>("offsetUs");
        QTest::addColumn<bool>("otherUnit");
        QTest::addColumn<bool>("drift");
        // 200 ppm of an hour: 720 ms; the set's 1 ms and the 1 ms uncertainty on top.
        QTest::newRow("drifted within belief") << true << qint64(3600) << qint64(500000) << false << true;
        // 720 + 1 + 1 = 722 ms exactly: the limit itself still counts as the same unit.
        QTest::newRow("at the edge of belief") << true << qint64(3600) << qint64(722000) << false << true;
        // 0.1 ms over the limit, and negative, so the size of the offset is what counts and not
        // its sign.
        QTest::newRow("just beyond it") << true << qint64(3600) << qint64(-722100) << true << false;
        // Another unit 1.5 s ahead, seconds after the set: no +100000 ppm.
        QTest::newRow("another unit soon after") << true << qint64(30) << qint64(1500000) << true << false;
        // With no base there is neither a drift nor a claim of another unit: both results are
        // empty.
        QTest::newRow("last set unconfirmed") << false << qint64(3600) << qint64(1000) << false << false;
        // After 30 s a confirmed set would allow 6 + 1 + 1 = 8 ms, and 1.5 s would mean another
        // unit. Unconfirmed, it gives no ground to say so.
        QTest::newRow("far off, last set unconfirmed") << false << qint64(30) << qint64(1500000) << false << false;
    }
    void judged()
    {
        QFETCH(bool, confirmed);
        QFETCH(qint64, elapsedS);
        QFETCH(qint64, offsetUs);
        QFETCH(bool, otherUnit);
        QFETCH(bool, drift);
        CHistory::UnitClock unit;
        unit.lastSet = Set(kT0, "p", 0s, 1000us);
        unit.lastSet->confirmed = confirmed;
        const HistoryRecord m = Measured(kT0 + seconds(elapsedS), "p", microseconds(offsetUs), 1000us);
        // The 10 ms are the drift's tolerance and do not decide whose clock it is: the row with
        // 500 ms gained is far past them and still a drift.
        const MeasurementJudgement j = JudgeMeasurement(unit, m, 10ms);
        QCOMPARE(j.otherUnit, otherUnit);
        QCOMPARE(j.drift.has_value(), drift);
        if (drift)
            QCOMPARE(j.drift->gained, microseconds(offsetUs));
        QCOMPARE(unit.HasBase(), confirmed);
    }

    // The log of one unit: a set written as soon as it was acknowledged
    // (here before its reading back, as a run cut short leaves it), then
    // confirmed in place; a history another program holds keeps what is
    // pending for the next Save; a later unconfirmed set ends the base.
    void clockLog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("history.sqlite")).toStdString();
        CHistory history;
        QVERIFY(!history.Open(path));
        // The name is given with "./" on purpose: the log must keep its records under the cleaned
        // name, or one port would get two histories.
        CClockLog log(dir.filePath(QStringLiteral("./unit")).toStdString());
        QCOMPARE(log.Port(), HistoryPortName(dir.filePath(QStringLiteral("unit")).toStdString()));
        QVERIFY(!log.Load(history));
        // An empty history loads without a cause and leaves nothing known, so a first use is no
        // failure.
        QVERIFY(!log.Known().lastSet);
        log.SetAcknowledged(kT0, 2s, 800us);
        QVERIFY(!log.Save(history, false));
        HistoryCause cause;
        // Read from the database and not from the log: the set has to be there before its check,
        // so that a run ending now still leaves a trace of it.
        QVERIFY(history.LastSet(log.Port(), cause) && !history.LastSet(log.Port(), cause)->confirmed);

        // Another program writes meanwhile.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the
        // first write and leave the database free.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Gives the pending set its final error and confirmation, and adds a measurement of 200 us
        // taken 1.5 s after it. Known() has the base from here on, though nothing is saved yet.
        log.SetChecked(900us, true, std::pair(200us, 500us), kT0 + 1500ms);
        QVERIFY(log.Known().HasBase());
        // The failed Save must drop nothing: Pending() stays true, and the next Save, once the
        // lock is gone, writes both changes.
        QCOMPARE(log.Save(history, false).problem, HistoryCause::Problem::Busy);
        QVERIFY(log.Pending());
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY(!log.Save(history, true));
        QVERIFY(!log.Pending());
        std::vector<HistoryRecord> records = history.Records(log.Port(), cause);
        // Two records and not three: the confirmation changed the stored set, 800 us to 900 us,
        // and did not add a second one.
        QCOMPARE(records.size(), std::size_t(2));
        QVERIFY(records[0].confirmed);
        QCOMPARE(records[0].setError, 900us);
        QCOMPARE(records[1].offset, 200us);

        // A day on, +4 ms: a drift; read afresh by another program's log.
        CClockLog later(dir.filePath(QStringLiteral("unit")).toStdString());
        QVERIFY(!later.Load(history));
        QVERIFY(later.Known().HasBase());
        const MeasurementJudgement drifted = later.Measured(kT0 + 24h, 4000us, 500us, 10ms);
        QVERIFY(!drifted.otherUnit && drifted.drift);
        // Gained since the set, so the whole 4000 us, and not 3800 us since the measurement of 200
        // us. In a day 200 ppm allow 17.28 s, so it is not taken for another unit.
        QCOMPARE(drifted.drift->gained, 4000us);
        // A set the unit took but that was never read back: no base after it.
        later.SetAcknowledged(kT0 + 25h, 0s, 700us);
        // The base ends as soon as the set is acknowledged, before any Save. The confirmed set of
        // the day before is not used in its place, as the clock has been changed since.
        const MeasurementJudgement after = later.Measured(kT0 + 26h, 3000us, 500us, 10ms);
        QVERIFY(!after.otherUnit && !after.drift);
        QVERIFY(!later.Save(history, true));
        CClockLog third(dir.filePath(QStringLiteral("unit")).toStdString());
        QVERIFY(!third.Load(history));
        // The last set is the unconfirmed one at +25 h. Going back to the older confirmed set
        // would give a drift across a change of the clock.
        QVERIFY(third.Known().lastSet && !third.Known().HasBase());
        QCOMPARE(third.Known().lastSet->time, kT0 + 25h);
    }

    // One port under several names is one key: ./x and /abs/x, a link and
    // its device, and the by-id entry that leads to it wins over both.
    void portNames()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString device = dir.filePath(QStringLiteral("unit3"));
        // An empty plain file stands for the device, as the name is worked out from paths and
        // links alone.
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString link = dir.filePath(QStringLiteral("link3"));
        QVERIFY(QFile::link(device, link));
        // A folder that does not exist, so no by-id entry can match and the real devices of the
        // machine have no part in the result.
        const std::string none = dir.filePath(QStringLiteral("no-by-id")).toStdString();
        // The temporary folder may itself lie behind a link, so the expected name is resolved too.
        const std::string canonical = QFileInfo(device).canonicalFilePath().toStdString();
        const QString cwd = QDir::currentPath();
        // The current folder belongs to the whole process. It is put back before the comparisons,
        // as a failed QCOMPARE returns at once and would leave later tests in a folder that is
        // about to be removed.
        QVERIFY(QDir::setCurrent(dir.path()));
        const std::string relative = HistoryPortName("./unit3", none);
        // There is no folder `sub`, so "sub/.." has to be removed from the text of the path: the
        // file system could not follow it.
        const std::string dotted = HistoryPortName(dir.filePath(QStringLiteral("./sub/../unit3")).toStdString(), none);
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(relative, canonical);
        QCOMPARE(dotted, canonical);
        QCOMPARE(HistoryPortName(link.toStdString(), none), canonical);
        QCOMPARE(HistoryPortName(device.toStdString(), none), canonical);
        // A device that is not there now keeps a plain absolute name.
        QCOMPARE(HistoryPortName(dir.filePath(QStringLiteral("a/../gone")).toStdString(), none),
                 QDir::cleanPath(dir.filePath(QStringLiteral("gone"))).toStdString());

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("by-id")));
        const QString byId = dir.filePath(QStringLiteral("by-id/usb-Maker_Unit_42-if00"));
        // The target is relative to the folder of the link, not to the current one, so "../unit3"
        // leads to the device beside `by-id`.
        QVERIFY(QFile::link(QStringLiteral("../unit3"), byId));
        const std::string byIdDir = dir.filePath(QStringLiteral("by-id")).toStdString();
        QCOMPARE(HistoryPortName(device.toStdString(), byIdDir), byId.toStdString());
        QCOMPARE(HistoryPortName(link.toStdString(), byIdDir), byId.toStdString());
        // The chosen name maps to itself, so a name taken from the history can be passed in again
        // and gives the same key.
        QCOMPARE(HistoryPortName(byId.toStdString(), byIdDir), byId.toStdString());
    }

    void spanText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Cut and not rounded: 45.999 s is 45 s.
        QTest::newRow("seconds") << qint64(45999) << "45 s";
        QTest::newRow("minutes and seconds") << qint64(125000) << "2 min 5 s";
        // A second unit of zero is left out, so there is no "1 h 0 min".
        QTest::newRow("whole hour") << qint64(3600000) << "1 h";
        // 7859 s is 2 h 10 min 59 s. Two units are shown and the rest is dropped, not rounded up
        // to 11 min.
        QTest::newRow("hours and minutes") << qint64(7859000) << "2 h 10 min";
        // The 59 s fall two places below the hours and vanish. The LL suffix keeps the product in
        // 64 bits.
        QTest::newRow("days and hours") << qint64(3 * 86400000LL + 4 * 3600000LL + 59000) << "3 d 4 h";
    }
    void spanText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(SpanText(milliseconds(ms)), text);
    }
};

// Makes a main with no GUI, so the tests run without a display. The .moc file below is needed
// because a class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
