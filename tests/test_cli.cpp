// tiklo-cli as a user runs it: the real binary, through the tty layer,
// against the simulated unit on a pseudo-terminal.

#include "plain_opener.h"
#include "port_memory.h"
#include "pty_pair.h"
#include "schedule_file.h"
#include "sim_unit.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>

#include <signal.h>
#include <sqlite3.h>

namespace {

// Runs the built command line program as a child process and checks its exit code, both output
// streams and the traffic it causes at a simulated unit. A test prepares the unit's slots, clock
// or faults, starts the program through Run(), and compares the captured result with the unit's
// own state and wire log. The folder and the unit are shared by the runs inside one test row and
// replaced between rows, so a run can see the port remembered by an earlier one. A run that gives
// no normal exit is reported as exit code -1.
struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Fields go day, month, year, hour, minute, second. The golden transcript holds this very time as
// text, so the constant and read.txt have to change together.
const DeviceTimestamp kUnitClock {15, 12, 2026, 10, 20, 30};

// A file that cannot be opened yields a marker text instead of an empty array, so the failing
// comparison shows the cause.
QByteArray Golden(const char* name)
{
    QFile file(QStringLiteral(TIKLO_TEST_DATA_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing golden file>");
}

// Builds a schedule whose entries differ in hour, minute and second, so a mixed-up slot shows.
// Slot 3 of day 13 becomes 13.06.2028 11:15:03 (8 + 3, 5 * 3, 3). Several tests hold such results
// as literal text and break if this formula changes.
QByteArray SchedulePlaying(int day)
{
    CSchedule schedule;
    for (int slot = 0; slot < kSlotCount; ++slot)
        schedule.starts[slot] = {day, 6, 2028, 8 + slot, 5 * slot, slot};
    return WriteSchedule(schedule);
}

}  // namespace

class TestCli : public QObject {
    Q_OBJECT

private:
    // The computer's clock as the programs see it: synchronised, within 2 ms,
    // unless a test says otherwise.
    static constexpr const char* kSyncedClock = "synchronized:2000:1000";
    static constexpr const char* kSyncedClockLine = "tiklo-cli: Hodiny počítače jsou synchronizované (chyba až 2 ms).\n";

    CliRun Run(const QStringList& args, const QByteArray& input = {}, const QString& locale = {},
               const QString& computerClock = QLatin1String(kSyncedClock))
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!locale.isEmpty())
            env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("TIKLO_COMPUTER_CLOCK"), computerClock);
        // The settings (the remembered port) stay in the test's own folder.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), m_dir->path());
        env.insert(QStringLiteral("TIKLO_HISTORY"), HistoryPath());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TIKLO_CLI_PATH), args);
        CliRun run;
        if (!process.waitForStarted(5000))
            return run;
        m_runningPid = process.processId();
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // Takes the list by value and appends the port, so the command comes first and the caller's
    // list stays as it was.
    QStringList AtUnit(QStringList args) const
    {
        return args << QStringLiteral("--port") << Port();
    }

    QString Port() const { return QString::fromStdString(m_sim->DevicePath()); }
    // The clock's history of the test's programs.
    QString HistoryPath() const { return m_dir->filePath(QStringLiteral("data/history.sqlite")); }

    // The remembered port, in the settings file the program uses under the test's folder.
    CPortMemory Memory() const
    {
        return CPortMemory(m_dir->filePath(QStringLiteral("config/Tiklo/tiklo.conf")).toStdString());
    }

    // Returns the full path, or an empty string if the file could not be written whole. Existing
    // content is cut off first, and the file is closed on return, before a program is started on
    // it.
    QString WriteFile(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            return {};
        return path;
    }

    // The match is the beginning of a command, with slots counted from 0: "GS 2" hits the reading
    // of what the program prints as Start 3. The fault stays in force for later runs against the
    // same unit.
    void AddFault(CSimFault::Kind kind, const char* match)
    {
        CSimFault fault;
        fault.kind = kind;
        fault.match = match;
        m_sim->AddFault(fault);
    }

    // A failure is told in one line, prefixed with the program's name.
    static void VerifyOneErrorLine(const CliRun& run, const QString& pattern)
    {
        // The pattern is searched anywhere in the line unless it is anchored; a closing "$" also
        // matches just before the final line feed. A failed check here returns from this helper
        // alone: the test is marked failed, but the caller goes on.
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(err.startsWith(QLatin1String("tiklo-cli: ")) && err.count(u'\n') == 1 && err.endsWith(u'\n'),
                 qPrintable(err));
        QVERIFY2(QRegularExpression(pattern).match(err).hasMatch(), qPrintable(err));
    }

    // Runs `sql` on the test's history file.
    bool HistorySql(const char* sql) const
    {
        sqlite3* db = nullptr;
        const bool ok = sqlite3_open(HistoryPath().toUtf8().constData(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    // A sync whose set was read back within its bound, on a history of its
    // own: an attempt a loaded machine spoils is tried again afresh.
    CliRun ConfirmedSync()
    {
        CliRun sync;
        for (int attempt = 0; attempt < 3 && sync.exitCode != 0; ++attempt) {
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(HistoryPath() + QLatin1String(suffix));
            sync = Run(AtUnit({QStringLiteral("sync")}));
        }
        return sync;
    }

    QJsonObject HistoryJson()
    {
        const CliRun history = Run({QStringLiteral("history"), QStringLiteral("--json")});
        return history.exitCode == 0 ? QJsonDocument::fromJson(history.out).object() : QJsonObject();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CSimUnit> m_sim;
    std::atomic<qint64> m_runningPid{0};  // the program Run started last

private slots:
    // Called before every row, so command counts start at 0 and neither faults nor a remembered
    // port carry over from the row before.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_sim = std::make_unique<CSimUnit>();
        QVERIFY(m_sim->Start());
    }

    // Also called after a failed row, so nothing of it stays behind for the next one.
    void cleanup()
    {
        m_sim.reset();
        m_dir.reset();
    }

    // Mixes one changed slot with two left at the unit's defaults, which run hourly from 06:00 on
    // 01.01.2027: slot 6 is 06:00 + 6 h = 12:00.
    void readText()
    {
        m_sim->SetSlot(3, {29, 2, 2028, 23, 59, 58});
        const CliRun run = Run(AtUnit({QStringLiteral("read")}));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        const QStringList lines = QString::fromUtf8(run.out).split(u'\n');
        QCOMPARE(lines.size(), 9);  // eight lines and the final line feed
        QCOMPARE(lines[0], QStringLiteral("Start 1:      01.01.2027 06:00:00"));
        QCOMPARE(lines[3], QStringLiteral("Start 4:      29.02.2028 23:59:58"));
        QCOMPARE(lines[6], QStringLiteral("Start 7:      01.01.2027 12:00:00"));
        // The unit's clock runs on between the start of the test and the reply, so the form of the
        // last line is checked and not its value.
        QVERIFY2(QRegularExpression(QStringLiteral("^Aktuální čas: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                     .match(lines[7])
                     .hasMatch(),
                 qPrintable(lines[7]));
        QCOMPARE(m_sim->CommandCount(), 9);  // probe, seven starts, the clock: nothing written
    }

    // Options may come before the command; the document is a schedule file.
    void readJson()
    {
        m_sim->SetClock(kUnitClock);
        const CliRun run = Run({QStringLiteral("--json"), QStringLiteral("--port"), Port(), QStringLiteral("read")});
        QCOMPARE(run.exitCode, 0);
        CSchedule schedule;
        CScheduleError error;
        QVERIFY(ParseSchedule(run.out, schedule, error));
        // The unit's own slots are the reference here, so the check needs no copy of the default
        // times.
        for (int slot = 0; slot < kSlotCount; ++slot)
            QCOMPARE(schedule.starts[slot], m_sim->Slot(slot));
        QCOMPARE(schedule.port, m_sim->DevicePath());
        QVERIFY(schedule.clock);
        // Day and hour are enough, and minutes or seconds would make the test depend on timing:
        // from 10:20:30 the clock has 39 min 30 s to run before the hour changes.
        QCOMPARE(schedule.clock->day, kUnitClock.day);
        QCOMPARE(schedule.clock->hour, kUnitClock.hour);
        QCOMPARE(run.out, WriteSchedule(schedule));  // the canonical text
    }

    // A value that is no date is null, with the unit's text under "raw".
    void readInvalidValues()
    {
        // Two ways to be invalid: digits that form no calendar date, and a reply with no digits.
        // The first keeps the slot's time, so slot 2 (06:00 + 2 h) reads 31.02.2005 08:00:00.
        AddFault(CSimFault::Kind::InvalidDate, "GS 2");
        AddFault(CSimFault::Kind::NonDigit, "GA");
        const CliRun json = Run(AtUnit({QStringLiteral("read"), QStringLiteral("--json")}));
        // Bad values end in exit code 1, yet the document is printed in full, so a script can
        // still use the good entries.
        QCOMPARE(json.exitCode, 1);
        VerifyOneErrorLine(json, QStringLiteral("neplatné datum a čas: Start 3 „31.02.2005 08:00:00“, Aktuální čas „xx"));
        const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
        QVERIFY(doc.value(QLatin1String("starts")).toArray().at(2).isNull());
        // The neighbour of the bad entry keeps its place and value: a null stands in for the bad
        // one instead of shortening the array.
        QCOMPARE(doc.value(QLatin1String("starts")).toArray().at(3).toString(), QStringLiteral("2027-01-01T09:00:00"));
        QVERIFY(doc.value(QLatin1String("clock")).isNull());
        const QJsonObject raw = doc.value(QLatin1String("raw")).toObject();
        // The keys of "raw" are the array index as text, or "clock". QJsonObject gives its keys
        // sorted, so the expected list has to be in that order.
        QCOMPARE(raw.keys(), QStringList({QStringLiteral("2"), QStringLiteral("clock")}));
        QCOMPARE(raw.value(QLatin1String("2")).toString(), QStringLiteral("31.02.2005 08:00:00"));
        QCOMPARE(raw.value(QLatin1String("clock")).toString(), QStringLiteral("xx.xx.xxxx xx:xx:xx"));

        // The same faults answer this second run as well; the text form shows the unit's own text
        // with a remark behind it.
        const CliRun text = Run(AtUnit({QStringLiteral("read")}));
        QCOMPARE(text.exitCode, 1);
        QVERIFY(text.out.contains("Start 3:      31.02.2005 08:00:00  (neplatné datum a čas)\n"));
    }

    void probe()
    {
        const CliRun text = Run(AtUnit({QStringLiteral("probe")}));
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(QString::fromUtf8(text.out), QStringLiteral("Jednotka na portu %1 odpovídá.\n").arg(Port()));
        const CliRun json = Run(AtUnit({QStringLiteral("probe"), QStringLiteral("--json")}));
        QCOMPARE(json.exitCode, 0);
        const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(doc.value(QLatin1String("port")).toString(), Port());
        QCOMPARE(doc.value(QLatin1String("answered")).toBool(), true);
        // One command for each of the two runs: a probe sends its question and reads neither
        // starts nor clock.
        QCOMPARE(m_sim->CommandCount(), 2);
    }

    void ports()
    {
        const CliRun text = Run({QStringLiteral("ports")});
        const CliRun json = Run({QStringLiteral("ports"), QStringLiteral("--json")});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(json.exitCode, 0);
        const QJsonDocument doc = QJsonDocument::fromJson(json.out);
        QVERIFY(doc.isArray());
        const QJsonArray list = doc.array();
        const QStringList lines = QString::fromUtf8(text.out).split(u'\n', Qt::SkipEmptyParts);
        if (list.isEmpty())
            QCOMPARE(lines, QStringList {QStringLiteral("Žádný sériový port není k dispozici; zapojte kabel jednotky.")});
        else
            QCOMPARE(lines.size(), list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QJsonObject port = list[i].toObject();
            QCOMPARE(port.keys(), QStringList({QStringLiteral("description"), QStringLiteral("number"),
                                               QStringLiteral("path"), QStringLiteral("stable_path")}));
            QVERIFY(lines[i].startsWith(QStringLiteral("com%1  %2").arg(port.value(QLatin1String("number")).toInt())
                                            .arg(port.value(QLatin1String("path")).toString())));
        }
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("fault");      // a CSimFault::Kind, -1 for none...
        QTest::addColumn<QByteArray>("on");  // ...on the commands that start with this
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        const QString port = QStringLiteral("@port");
        const QStringList read {QStringLiteral("read"), QStringLiteral("-p"), port};
        const int noReply = int(CSimFault::Kind::NoReply);
        const int wrong = int(CSimFault::Kind::Replace);
        QTest::newRow("no command") << QStringList {} << -1 << QByteArray() << 2 << QStringLiteral("Chybí příkaz");
        QTest::newRow("unknown command") << QStringList {QStringLiteral("erase")} << -1 << QByteArray() << 2
                                         << QStringLiteral("Neznámý příkaz „erase“");
        QTest::newRow("unknown option") << QStringList {QStringLiteral("read"), QStringLiteral("--fast")} << -1
                                        << QByteArray() << 2 << QStringLiteral("Neznámá volba „--fast“");
        QTest::newRow("--port without value") << QStringList {QStringLiteral("read"), QStringLiteral("--port")} << -1
                                              << QByteArray() << 2 << QStringLiteral("„--port“ potřebuje hodnotu");
        QTest::newRow("write without file") << QStringList {QStringLiteral("write"), QStringLiteral("-p"), port}
                                            << -1 << QByteArray() << 2 << QStringLiteral("právě jeden soubor");
        QTest::newRow("read with argument") << QStringList {QStringLiteral("read"), QStringLiteral("x"),
                                                            QStringLiteral("-p"), port}
                                            << -1 << QByteArray() << 2 << QStringLiteral("nebere argumenty");
        QTest::newRow("no such device") << QStringList {QStringLiteral("read"), QStringLiteral("--port"),
                                                        QStringLiteral("ttyTikloGone9")}
                                        << -1 << QByteArray() << 3
                                        << QStringLiteral("^tiklo-cli: /dev/ttyTikloGone9: Tento port nelze použít! "
                                                          "Takové zařízení neexistuje; zapojte kabel jednotky, nebo zkuste jiný port\\.");
        // Every numbered form names port 99, which this machine does not have.
        for (const char* typed : {"com99", "COM99", "abc99", "99", " com 99 "})
            QTest::addRow("no such number, %s", typed)
                << QStringList {QStringLiteral("probe"), QStringLiteral("--port"), QLatin1String(typed)} << -1
                << QByteArray() << 3
                << QStringLiteral("^tiklo-cli: com99: Tento port nelze použít! Takové zařízení neexistuje; zapojte kabel jednotky, nebo zkuste jiný port\\.$");
        QTest::newRow("not a serial port") << QStringList {QStringLiteral("read"), QStringLiteral("--port"),
                                                           QStringLiteral(TIKLO_TEST_DATA_DIR "/read.txt")}
                                           << -1 << QByteArray() << 3 << QStringLiteral("Zařízení není sériový port");
        QTest::newRow("/dev/null") << QStringList {QStringLiteral("probe"), QStringLiteral("--port"),
                                                   QStringLiteral("/dev/null")}
                                   << -1 << QByteArray() << 3
                                   << QStringLiteral("^tiklo-cli: /dev/null: Tento port nelze použít! "
                                                     "Zařízení není sériový port; zkuste jiný port\\.$");
        // Terminals, but never a unit's port: nothing is sent to them.
        for (const char* console : {"/dev/console", "/dev/tty"})
            QTest::addRow("console %s", console)
                << QStringList {QStringLiteral("probe"), QStringLiteral("--port"), QLatin1String(console)} << -1
                << QByteArray() << 3
                << QStringLiteral("^tiklo-cli: %1: Tento port nelze použít! Zařízení není sériový port; zkuste jiný port\\.$")
                       .arg(QLatin1String(console));
        QTest::newRow("pseudo-terminal multiplexer")
            << QStringList {QStringLiteral("probe"), QStringLiteral("--port"), QStringLiteral("/dev/ptmx")} << -1
            << QByteArray() << 3
            << QStringLiteral("^tiklo-cli: /dev/ptmx: Tento port nelze použít! Zařízení není sériový port; zkuste jiný port\\.$");
        QTest::newRow("silent port") << read << noReply << QByteArray("R") << 1
                                     << QStringLiteral("^tiklo-cli: /dev/.*: Tento port nelze použít! "
                                                       "Jednotka na portu neodpověděla; zkontrolujte její napájení a kabel, nebo zkuste jiný port\\.$");
        QTest::newRow("no reply") << read << noReply << QByteArray("GS 3") << 1
                                  << QStringLiteral("jednotka neodpověděla na „GS 3“ do 2 s; zkontrolujte její napájení a kabel\\.$");
        QTest::newRow("wrong reply") << read << wrong << QByteArray("GS 3") << 1
                                     << QStringLiteral("na „GS 3“ jednotka odpověděla chybně \\(„0\\\\n“\\); zkuste to znovu, "
                                                     "případně jednotku vypněte a zapněte\\.$");
        QTest::newRow("set refused") << QStringList {QStringLiteral("write"), QStringLiteral("@schedule"),
                                                     QStringLiteral("--force"), QStringLiteral("-p"), port}
                                     << wrong << QByteArray("SS 3") << 1
                                     << QStringLiteral("na „SS 3 13\\.06\\.2028 11:15:03“ jednotka odpověděla chybně");
        QTest::newRow("sync, unit silent") << QStringList {QStringLiteral("sync"), QStringLiteral("-p"), port}
                                           << noReply << QByteArray("GA") << 1
                                           << QStringLiteral("^tiklo-cli: Chyba při komunikaci: jednotka neodpověděla "
                                                             "na „GA“ do 2 s; zkontrolujte její napájení a kabel\\.$");
        QTest::newRow("sync, set refused") << QStringList {QStringLiteral("sync"), QStringLiteral("-p"), port}
                                           << wrong << QByteArray("SA") << 1
                                           << QStringLiteral("^tiklo-cli: Chyba při komunikaci: na „SA [0-9.: ]+“ "
                                                             "jednotka odpověděla chybně");
        QTest::newRow("sync, set unanswered") << QStringList {QStringLiteral("sync"), QStringLiteral("-p"), port}
                                              << noReply << QByteArray("SA") << 1
                                              << QStringLiteral("^tiklo-cli: Chyba při komunikaci: jednotka neodpověděla "
                                                                "na „SA [0-9.: ]+“ do 2 s; zkontrolujte její napájení a kabel\\. "
                                                                "Nastavení hodin jednotka nepotvrdila\\.$");
        QTest::newRow("offset, no valid time") << QStringList {QStringLiteral("offset"), QStringLiteral("-p"), port}
                                               << int(CSimFault::Kind::NonDigit) << QByteArray("GA") << 1
                                               << QStringLiteral("^tiklo-cli: Odchylku hodin jednotky se nepodařilo "
                                                                 "změřit: jednotka nehlásí platný, běžící čas; nastavte její hodiny \\(sync\\)\\.$");
    }

    // Each failure exits with its code and says why in one line.
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, fault);
        QFETCH(QByteArray, on);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        args.replaceInStrings(QStringLiteral("@port"), Port());
        // Written for every row, whether its arguments name the file or not. The replacement
        // leaves arguments without the placeholder as they are.
        args.replaceInStrings(QStringLiteral("@schedule"), WriteFile(QStringLiteral("s.json"), SchedulePlaying(13)));
        if (fault >= 0) {
            CSimFault f;
            f.kind = static_cast<CSimFault::Kind>(fault);
            f.match = on.toStdString();
            // The bytes sent in place of the proper reply by the "Replace" rows. It is the answer
            // to "R", so it is well formed but does not belong to the commands those rows disturb.
            f.extra = "0\n";
            m_sim->AddFault(f);
        }
        QElapsedTimer elapsed;
        elapsed.start();
        const CliRun run = Run(args);
        QCOMPARE(run.exitCode, exitCode);
        VerifyOneErrorLine(run, error);
        // The limit, the probe and a few exchanges; sync also waits for an edge.
        const qint64 limit = args.contains(QStringLiteral("sync")) ? 6000 : 4000;
        // One unanswered exchange takes 2 s and fits into the 4 s of the plain commands; a second
        // wait of that length would use them up.
        QVERIFY2(elapsed.elapsed() < limit, "an exchange waited past its limit");
    }

    // "sync" sets the unit's clock on the second's edge and tells how far it
    // was off before (whole seconds) and after (measured); "offset" only
    // measures. Against the paced unit running 37.437 s ahead. A stated
    // delay that is wrong leaves the unit off the set's bound: the reading
    // back finds it, says so and exits 1.
    void syncAndOffset_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("json");
        QTest::addColumn<double>("delay");  // --delay; -1: none, the link is timed by its exchanges
        QTest::newRow("sync") << "sync" << false << -1.0;
        QTest::newRow("sync --json") << "sync" << true << -1.0;
        // Sent 30 ms ahead on a link that takes 12 ms: the unit starts 18 ms early.
        QTest::newRow("sync --delay 30") << "sync" << true << 30.0;
        // Sent on the edge itself: the unit starts 12 ms late.
        QTest::newRow("sync --delay 0") << "sync" << false << 0.0;
        QTest::newRow("offset") << "offset" << false << -1.0;
        QTest::newRow("offset --json") << "offset" << true << -1.0;
    }
    void syncAndOffset()
    {
        QFETCH(QString, command);
        QFETCH(bool, json);
        QFETCH(double, delay);
        CSimUnit::Options options;
        options.paced = true;
        options.clockOffset = std::chrono::milliseconds(37437);
        m_sim = std::make_unique<CSimUnit>(options);
        QVERIFY(m_sim->Start());
        const bool sync = command == QLatin1String("sync");

        QStringList args = AtUnit({command});
        if (json)
            args << QStringLiteral("--json");
        if (delay >= 0)
            args << QStringLiteral("--delay") << QString::number(delay);
        // What is printed must hold the truth on any machine. How close a set
        // comes is judged on the best of three: a loaded machine may be late
        // where nobody can tell, a fault of the timing is off every time.
        const double early = sync && delay >= 0 ? delay - 12.0 : 0.0;
        QStringList seen;
        bool close = false;
        for (int attempt = 0; attempt < (sync ? 3 : 1) && !close; ++attempt) {
            m_sim->ClearWireLog();
            const CliRun run = Run(args);
            const double truth = std::chrono::duration<double, std::milli>(m_sim->ClockOffset()).count();
            if (delay >= 0) {
                QCOMPARE(run.exitCode, 1);
                const QRegularExpressionMatch off =
                    QRegularExpression(QStringLiteral("^(?:%1)?tiklo-cli: Hodiny jednotky jsou po nastavení o ([+-]\\d+) ms mimo; "
                                                      "zkuste bez --delay\\.\n$")
                                           .arg(QRegularExpression::escape(QString::fromUtf8(kSyncedClockLine))))
                        .match(QString::fromUtf8(run.err));
                QVERIFY2(off.hasMatch(), run.err.constData());
                QVERIFY2(std::abs(off.captured(1).toDouble() - truth) < 5, run.err.constData());
            } else {
                QCOMPARE(run.exitCode, 0);
                // The computer's clock is told beside the result.
                QCOMPARE(run.err, json ? QByteArray() : QByteArray(kSyncedClockLine));
            }
            double before = 0;
            double offset = 0;
            double uncertainty = 0;
            if (json) {
                const QJsonObject doc = QJsonDocument::fromJson(run.out).object();
                QStringList keys {QStringLiteral("offset_ms"), QStringLiteral("uncertainty_ms"),
                                  QStringLiteral("computer_clock")};
                if (sync)
                    keys << QStringLiteral("missed_edges") << QStringLiteral("offset_before_s")
                         << QStringLiteral("set_error_ms") << QStringLiteral("set_confirmed") << QStringLiteral("link");
                keys.sort();
                QCOMPARE(doc.keys(), keys);
                // The stated delay is what times the set; else the paced
                // unit is on a line.
                if (sync)
                    QCOMPARE(doc.value(QLatin1String("link")).toString(),
                             delay >= 0 ? QStringLiteral("stated") : QStringLiteral("line"));
                QCOMPARE(doc.value(QLatin1String("computer_clock")).toObject(),
                         (QJsonObject {{QStringLiteral("synchronized"), true},
                                       {QStringLiteral("max_error_ms"), 2.0},
                                       {QStringLiteral("est_error_ms"), 1.0}}));
                if (sync) {
                    QVERIFY(doc.value(QLatin1String("set_error_ms")).toDouble() > 0);
                    QCOMPARE(doc.value(QLatin1String("set_confirmed")).toBool(), delay < 0);
                }
                before = doc.value(QLatin1String("offset_before_s")).toDouble();
                offset = doc.value(QLatin1String("offset_ms")).toDouble();
                uncertainty = doc.value(QLatin1String("uncertainty_ms")).toDouble();
            } else {
                const QString pattern = sync ? QStringLiteral("^Hodiny jednotky se lišily o ([+-]\\d+) s; nastaveny "
                                                              "podle hodin počítače \\(±\\d+,\\d ms\\)\\. "
                                                              "Nyní: ([+-]\\d+) ms \\(±(\\d+(?:,\\d)?) ms\\)\\.\n$")
                                             : QStringLiteral("^()Hodiny jednotky: ([+-]\\d+) ms \\(±(\\d+(?:,\\d)?) ms\\)\n$");
                const QRegularExpressionMatch m = QRegularExpression(pattern).match(QString::fromUtf8(run.out));
                QVERIFY2(m.hasMatch(), run.out.constData());
                before = m.captured(1).toDouble();
                offset = m.captured(2).toDouble();
                uncertainty = QLocale(QLocale::Czech).toDouble(m.captured(3));
            }
            // The measurement's own bound, and the rounding of the text. A
            // measurement that ran out of time is wider, never wrong.
            QVERIFY2(uncertainty >= 0 && uncertainty < 100, qPrintable(QString::number(uncertainty)));
            QVERIFY2(std::abs(offset - truth) <= uncertainty + 1,
                     qPrintable(QStringLiteral("printed %1, true %2").arg(offset).arg(truth)));
            if (sync && attempt == 0) {
                // 37.437 s reads as 37 or 38 whole seconds, by the computer's phase.
                QVERIFY2(before == 37 || before == 38, qPrintable(QString::number(before)));
            }
            seen << QString::number(truth, 'f', 1);
            close = !sync || std::abs(truth - early) < 10;
        }
        QVERIFY2(close, qPrintable(QStringLiteral("offsets after the sets: ") + seen.join(u' ')));
        // The probe, then reads, with one set among them for "sync".
        int sets = 0;
        for (const CSimWireEvent& e : m_sim->WireLog()) {
            if (e.dir == CSimWireEvent::Dir::Received && e.bytes != "R\n" && e.bytes != "GA\n") {
                QVERIFY2(e.bytes.starts_with("SA "), e.bytes.c_str());
                ++sets;
            }
        }
        QCOMPARE(sets, sync ? 1 : 0);
    }

    // The computer's clock beside the result, and sync --max-error: a set
    // refused sends nothing at all.
    void computerClock_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("clock");     // TIKLO_COMPUTER_CLOCK
        QTest::addColumn<QString>("maxError");  // --max-error; empty: none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::newRow("unsynchronised") << "sync" << "unsynchronized:16000000:16000000" << "" << 0
                                        << "tiklo-cli: Hodiny počítače nejsou synchronizované (chyba až 16 s).\n";
        QTest::newRow("may be 350 ms off") << "offset" << "synchronized:350000:20000" << "" << 0
                                           << "tiklo-cli: Hodiny počítače mohou být až o 350 ms mimo.\n";
        QTest::newRow("unknown") << "offset" << "unknown:time.example.org" << "" << 0
                                 << "tiklo-cli: Synchronizaci hodin počítače nelze ověřit (časový server time.example.org).\n";
        QTest::newRow("below --max-error") << "sync" << "synchronized:49000:1000" << "50" << 0
                                           << "tiklo-cli: Hodiny počítače jsou synchronizované (chyba až 49 ms).\n";
        QTest::newRow("above --max-error") << "sync" << "synchronized:51000:1000" << "50" << 1
                                           << "tiklo-cli: Hodiny počítače jsou synchronizované (chyba až 51 ms). Připouští se "
                                              "--max-error 50 ms; hodiny jednotky nenastavuji.\n";
        QTest::newRow("unsynchronised, --max-error") << "sync" << "unsynchronized:16000000:16000000" << "50" << 1
                                                     << "tiklo-cli: Hodiny počítače nejsou synchronizované (chyba až 16 s). "
                                                        "Připouští se --max-error 50 ms; hodiny jednotky nenastavuji.\n";
        QTest::newRow("unknown, --max-error") << "sync" << "unknown" << "1000" << 1
                                              << "tiklo-cli: Chybu hodin počítače nelze zjistit; s --max-error 1000 ms "
                                                 "hodiny jednotky nenastavuji.\n";
    }
    void computerClock()
    {
        QFETCH(QString, command);
        QFETCH(QString, clock);
        QFETCH(QString, maxError);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QStringList args = AtUnit({command});
        if (!maxError.isEmpty())
            args << QStringLiteral("--max-error") << maxError;
        // A set read back off its bound is told after the computer's line
        // and fails the run; a loaded machine may make one late, so a sync
        // that should go through is judged on the best of three.
        CliRun run;
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_sim->ClearWireLog();
            run = Run(args, {}, {}, clock);
            if (!run.err.contains("po nastavení o"))
                break;
        }
        QCOMPARE(QString::fromUtf8(run.err), err);
        QCOMPARE(run.exitCode, exitCode);
        bool sent = false;
        for (const CSimWireEvent& e : m_sim->WireLog())
            sent = sent || e.dir == CSimWireEvent::Dir::Received;
        QCOMPARE(sent, exitCode == 0);
    }

    // "offset" after "sync" tells how far the unit drifted since the set, at
    // what rate and when it will be --tolerance off; "history" lists the set,
    // its reading back and the measurements of the port.
    void driftAfterSync()
    {
        CSimUnit::Options options;
        options.paced = true;
        m_sim = std::make_unique<CSimUnit>(options);
        QVERIFY(m_sim->Start());
        const CliRun sync = Run(AtUnit({QStringLiteral("sync")}));
        // Set and recorded, also when a loaded machine set it a few ms off its
        // bound (then said, exit 1, and recorded with the wider bound).
        QVERIFY2(sync.exitCode == 0 || (sync.exitCode == 1 && sync.err.contains("po nastavení o")), sync.err.constData());
        // As if the set were an hour ago, after which the unit gained 40 ms:
        // 11 ppm.
        QVERIFY(HistorySql("UPDATE records SET time_ms = time_ms - 3600000"));
        m_sim->ShiftClock(std::chrono::milliseconds(40));

        const CliRun text = Run(AtUnit({QStringLiteral("offset"), QStringLiteral("--tolerance"), QStringLiteral("100")}));
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(text.err, QByteArray(kSyncedClockLine));
        const QStringList lines = QString::fromUtf8(text.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral("^\\+(\\d+) ms za 1 h od nastavení, tj\\. \\+(\\d+),\\d ± \\d+,\\d ppm; "
                                              "100 ms mimo kolem \\d+\\.\\d+\\. \\d?\\d:\\d\\d$"))
                .match(lines[1]);
        QVERIFY2(line.hasMatch(), qPrintable(lines[1]));
        QVERIFY2(std::abs(line.captured(1).toInt() - 40) <= 5, qPrintable(lines[1]));

        const CliRun json = Run(AtUnit({QStringLiteral("offset"), QStringLiteral("--json"), QStringLiteral("--tolerance"),
                                        QStringLiteral("100")}));
        QCOMPARE(json.exitCode, 0);
        const QJsonObject result = QJsonDocument::fromJson(json.out).object();
        const QJsonObject drift = result.value(QLatin1String("drift")).toObject();
        QVERIFY2(!drift.isEmpty(), json.out.constData());
        const double gained = drift.value(QLatin1String("gained_ms")).toDouble();
        const double since = drift.value(QLatin1String("since_set_s")).toDouble();
        const double ppm = drift.value(QLatin1String("ppm")).toDouble();
        QCOMPARE(gained, result.value(QLatin1String("offset_ms")).toDouble());
        QVERIFY2(since > 3600 && since < 3660, json.out.constData());
        // Rate and forecast follow from the gain and the time since the set.
        QVERIFY2(std::abs(ppm - gained / since * 1000.0) <= ppm * 0.02, json.out.constData());
        QVERIFY(drift.value(QLatin1String("ppm_bound")).toDouble() > 0);
        QCOMPARE(drift.value(QLatin1String("tolerance_ms")).toInt(), 100);
        QCOMPARE(drift.value(QLatin1String("beyond_tolerance")).toBool(), false);
        const QDateTime setAt = QDateTime::fromString(drift.value(QLatin1String("set_at")).toString(), Qt::ISODateWithMs);
        const QDateTime offAt = QDateTime::fromString(drift.value(QLatin1String("off_at")).toString(), Qt::ISODateWithMs);
        QVERIFY2(setAt.isValid() && offAt.isValid(), json.out.constData());
        const double toOff = static_cast<double>(setAt.msecsTo(offAt)) / 1000.0;
        QVERIFY2(std::abs(toOff - since * 100.0 / gained) <= toOff * 0.02, json.out.constData());

        const CliRun history = Run({QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--port"), Port()});
        QCOMPARE(history.exitCode, 0);
        const QJsonObject listing = QJsonDocument::fromJson(history.out).object();
        const QJsonArray records = listing.value(QLatin1String("records")).toArray();
        QStringList kinds;
        for (const QJsonValue& r : records) {
            kinds << r.toObject().value(QLatin1String("kind")).toString();
            QCOMPARE(r.toObject().value(QLatin1String("port")).toString(), Port());
        }
        QCOMPARE(kinds, (QStringList {QStringLiteral("set"), QStringLiteral("measurement"), QStringLiteral("measurement"),
                                      QStringLiteral("measurement")}));
        QCOMPARE(records[0].toObject().value(QLatin1String("time")).toString(), drift.value(QLatin1String("set_at")).toString());
        QCOMPARE(records[3].toObject().value(QLatin1String("offset_ms")).toDouble(), gained);
        QCOMPARE(records[0].toObject().value(QLatin1String("confirmed")).toBool(), sync.exitCode == 0);
        // The summary: the set, and the drift the last measurement showed.
        const QJsonArray units = listing.value(QLatin1String("units")).toArray();
        QCOMPARE(units.size(), 1);
        QCOMPARE(units[0].toObject().value(QLatin1String("port")).toString(), Port());
        if (sync.exitCode == 0)
            QCOMPARE(units[0].toObject().value(QLatin1String("drift")).toObject().value(QLatin1String("gained_ms")).toDouble(),
                     gained);
        const CliRun listed = Run({QStringLiteral("history")});
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(listed.out.count('\n'), 6);
        const QString summary = QString::fromUtf8(listed.out).split(u'\n', Qt::SkipEmptyParts).last();
        QVERIFY2(summary.startsWith(Port() + QStringLiteral(": naposledy nastaveno ")), qPrintable(summary));
        if (sync.exitCode == 0)
            QVERIFY2(summary.contains(QStringLiteral(" ms za 1 h od nastavení")) && summary.contains(QStringLiteral("; již 10 ms mimo")),
                     qPrintable(summary));
        QVERIFY2(listed.out.startsWith(setAt.toLocalTime().toString(QStringLiteral("dd.MM.yy H:mm:ss")).toUtf8() + "  " +
                                       Port().toUtf8() + "  nastavení (předtím +0 s), ±"),
                 listed.out.constData());
        // In English, the English date and decimal point, in the text and
        // in the forecast alike; the JSON above has only its own formats.
        const CliRun english = Run({QStringLiteral("history")}, {}, QStringLiteral("en_US.UTF-8"));
        QVERIFY2(english.out.startsWith(setAt.toLocalTime().toString(QStringLiteral("M/d/yy h:mm:ss AP")).toUtf8()),
                 english.out.constData());
        QVERIFY2(QRegularExpression(QStringLiteral("measured [+-]\\d+\\.\\d ms \\(±\\d+\\.\\d ms\\)\n\n"))
                     .match(QString::fromUtf8(english.out))
                     .hasMatch(),
                 english.out.constData());
        const CliRun englishOffset = Run(AtUnit({QStringLiteral("offset"), QStringLiteral("--tolerance"), QStringLiteral("100")}),
                                         {}, QStringLiteral("en_US.UTF-8"));
        QVERIFY2(QRegularExpression(QStringLiteral(" ppm; 100 ms off around \\d+/\\d+ \\d+:\\d\\d [AP]M\n$"))
                     .match(QString::fromUtf8(englishOffset.out))
                     .hasMatch(),
                 englishOffset.out.constData());
        // Another port's history is not this one's.
        const CliRun other = Run({QStringLiteral("history"), QStringLiteral("--port"), QStringLiteral("/dev/ttyUSB77")});
        QCOMPARE(other.out, QByteArray("Historie hodin je prázdná.\n"));
    }

    // Another unit on the port the last set was made on (here the same unit
    // with its clock 1.5 s on, as a unit swapped in would be) is no drift
    // of the first: told as such, recorded as such, and the summary keeps
    // the drift unknown.
    void otherUnitOnSamePort()
    {
        CSimUnit::Options options;
        options.paced = true;
        m_sim = std::make_unique<CSimUnit>(options);
        QVERIFY(m_sim->Start());
        const CliRun sync = ConfirmedSync();
        QVERIFY2(sync.exitCode == 0, sync.err.constData());
        m_sim->ShiftClock(std::chrono::milliseconds(1500));

        const CliRun text = Run(AtUnit({QStringLiteral("offset")}));
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], QStringLiteral("jiná jednotka, nebo byly hodiny změněny"));
        const CliRun json = Run(AtUnit({QStringLiteral("offset"), QStringLiteral("--json")}));
        QCOMPARE(json.exitCode, 0);
        const QJsonObject result = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(result.value(QLatin1String("other_unit")).toBool(), true);
        QVERIFY(!result.contains(QLatin1String("drift")));

        const QJsonObject listing = HistoryJson();
        const QJsonArray records = listing.value(QLatin1String("records")).toArray();
        QCOMPARE(records.size(), 4);  // the set, its reading back, the two offsets
        QCOMPARE(records[1].toObject().value(QLatin1String("other_unit")).toBool(), false);
        QCOMPARE(records[2].toObject().value(QLatin1String("other_unit")).toBool(), true);
        QCOMPARE(records[3].toObject().value(QLatin1String("other_unit")).toBool(), true);
        const QJsonObject unit = listing.value(QLatin1String("units")).toArray().at(0).toObject();
        QVERIFY(unit.value(QLatin1String("drift")).toObject().value(QLatin1String("gained_ms")).toDouble() < 5);

        // The next sync measures before it sets, and says the same.
        const CliRun again = Run(AtUnit({QStringLiteral("sync")}));
        const QRegularExpressionMatch before =
            QRegularExpression(QStringLiteral("^Před nastavením: \\+(\\d+) ms \\(±(\\d+(?:\\.\\d)?) ms\\), "
                                              "jiná jednotka, nebo byly hodiny změněny\\.\n"))
                .match(QString::fromUtf8(again.out));
        QVERIFY2(before.hasMatch(), again.out.constData());
        QVERIFY2(std::abs(before.captured(1).toDouble() - 1500) <= before.captured(2).toDouble() + 2, again.out.constData());
    }

    // A set is recorded once the unit acknowledged it, also when its reading
    // back fails or the program is cut off right after; such a set is no
    // base for a drift, nor is the set before it.
    void setRecordedOnAcknowledgement_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("reading back fails") << false;
        QTest::newRow("program killed after the set") << true;
    }
    void setRecordedOnAcknowledgement()
    {
        QFETCH(bool, killed);
        std::atomic<bool> setSeen = false;
        std::atomic<bool> armed = false;
        CSimUnit::Options options;
        options.paced = true;
        options.onWireEvent = [&](const CSimWireEvent& e) {
            if (!armed || e.dir != CSimWireEvent::Dir::Received)
                return;
            if (e.bytes.rfind("SA", 0) == 0 && !setSeen.exchange(true) && !killed) {
                // Every reading of the clock after the set goes unanswered.
                CSimFault fault;
                fault.kind = CSimFault::Kind::NoReply;
                fault.match = "GA";
                m_sim->AddFault(fault);
            } else if (setSeen && killed && e.bytes.rfind("GA", 0) == 0 && m_runningPid > 0) {
                ::kill(static_cast<pid_t>(m_runningPid.load()), SIGKILL);
            }
        };
        m_sim = std::make_unique<CSimUnit>(options);
        QVERIFY(m_sim->Start());
        const CliRun first = ConfirmedSync();
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QCOMPARE(HistoryJson().value(QLatin1String("records")).toArray().size(), 2);

        armed = true;
        const CliRun second = Run(AtUnit({QStringLiteral("sync")}));
        armed = false;
        m_sim->ClearFaults();
        QVERIFY(setSeen);
        QVERIFY2(second.exitCode != 0, second.out.constData());

        const QJsonArray records = HistoryJson().value(QLatin1String("records")).toArray();
        QStringList kinds;
        for (const QJsonValue& r : records)
            kinds << r.toObject().value(QLatin1String("kind")).toString() +
                         (r.toObject().value(QLatin1String("confirmed")).toBool() ? QStringLiteral("+") : QString());
        // The first sync's set and reading back, the measurement before the
        // second set, and that set, not confirmed.
        QCOMPARE(kinds, (QStringList {QStringLiteral("set+"), QStringLiteral("measurement"), QStringLiteral("measurement"),
                                      QStringLiteral("set")}));
        const CliRun offset = Run(AtUnit({QStringLiteral("offset"), QStringLiteral("--json")}));
        QCOMPARE(offset.exitCode, 0);
        const QJsonObject result = QJsonDocument::fromJson(offset.out).object();
        QVERIFY2(!result.contains(QLatin1String("drift")) && !result.contains(QLatin1String("other_unit")), offset.out.constData());
        const CliRun listed = Run({QStringLiteral("history")});
        QVERIFY2(listed.out.contains("nepotvrzeno čtením zpět; drift od té doby nelze určit"), listed.out.constData());
    }

    // A history another program holds locked never holds the unit's port:
    // the port is free while the program still waits to record.
    void lockedHistoryFreesThePort()
    {
        const CliRun first = Run(AtUnit({QStringLiteral("offset")}));
        QCOMPARE(first.exitCode, 0);
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(HistoryPath().toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

        QProcess waiting;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TIKLO_COMPUTER_CLOCK"), QLatin1String(kSyncedClock));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), m_dir->path());
        env.insert(QStringLiteral("TIKLO_HISTORY"), HistoryPath());
        waiting.setProcessEnvironment(env);
        waiting.start(QStringLiteral(TIKLO_CLI_PATH), AtUnit({QStringLiteral("offset")}));
        QVERIFY(waiting.waitForStarted(5000));
        // Once it is at the unit, the port is free again while it still
        // waits for the history (up to its busy timeout of 10 s).
        const int before = m_sim->CommandCount();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->CommandCount() > before + 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Run(AtUnit({QStringLiteral("probe")})).exitCode == 0, 15000);
        const bool stillWaiting = waiting.state() == QProcess::Running;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QVERIFY(waiting.waitForFinished(20000));
        QVERIFY(stillWaiting);
        QVERIFY2(waiting.readAllStandardOutput().startsWith("Hodiny jednotky"), "");
    }

    // A damaged history stops nothing: the command succeeds and says once
    // that the history is not used; listing it fails with the same line.
    void damagedHistory_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("sync") << "sync" << 0;
        QTest::newRow("offset") << "offset" << 0;
        QTest::newRow("history") << "history" << 1;
    }
    void damagedHistory()
    {
        QFETCH(QString, command);
        QFETCH(int, exitCode);
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("data")));
        QVERIFY(!WriteFile(QStringLiteral("data/history.sqlite"), QByteArray(4096, '\x5a')).isEmpty());
        const QStringList args = command == QLatin1String("history") ? QStringList {command} : AtUnit({command});
        // What is checked here is the note on the history; a sync that a
        // loaded machine spoils (its set read back off the bound, an exchange
        // late) is tried again, and every attempt must tell the note.
        CliRun run;
        for (int attempt = 0; attempt < 3; ++attempt) {
            run = Run(args);
            QVERIFY2(run.err.contains("Historie hodin jednotky se nepoužije"), run.err.constData());
            if (run.exitCode == exitCode)
                break;
        }
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        // A result is followed by what the computer's clock is worth.
        if (exitCode == 0) {
            QVERIFY2(run.err.endsWith(kSyncedClockLine), run.err.constData());
            run.err.chop(qsizetype(std::strlen(kSyncedClockLine)));
        }
        VerifyOneErrorLine(run, QStringLiteral("^tiklo-cli: Historie hodin jednotky se nepoužije: soubor %1 není databáze "
                                               "historie nebo je poškozený; jiný soubor určí proměnná TIKLO_HISTORY\\.\n$")
                                    .arg(QRegularExpression::escape(HistoryPath())));
        if (exitCode == 0)
            QVERIFY2(run.out.startsWith("Hodiny jednotky"), run.out.constData());
    }

    void help()
    {
        const CliRun help = Run({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        for (const char* command : {"ports", "probe", "read", "write SOUBOR", "sync", "offset", "history", "--trace SOUBOR",
                                    "--tolerance MS"})
            QVERIFY2(help.out.contains(QByteArray("  ") + command + ' '), command);
        const CliRun version = Run({QStringLiteral("read"), QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QByteArray("tiklo-cli " TIKLO_VERSION "\n"));
    }

    // The session's locale picks the language: Czech without one and for
    // languages with no translation, English for English ones; --help and
    // the error lines alike, the parser's own errors included.
    void language_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("unknownCommand");
        QTest::addColumn<QString>("missingValue");
        const QString czechUsage = QStringLiteral("Použití: tiklo-cli PŘÍKAZ [--port PORT]");
        const QString czechUnknown = QStringLiteral("tiklo-cli: Neznámý příkaz „rest“; viz tiklo-cli --help.\n");
        const QString czechMissing = QStringLiteral("tiklo-cli: Volba „--trace“ potřebuje hodnotu.\n");
        QTest::newRow("C") << QStringLiteral("C") << czechUsage << czechUnknown << czechMissing;
        QTest::newRow("Czech") << QStringLiteral("cs_CZ.UTF-8") << czechUsage << czechUnknown << czechMissing;
        QTest::newRow("Slovak") << QStringLiteral("sk_SK.UTF-8") << czechUsage << czechUnknown << czechMissing;
        const QString englishUsage = QStringLiteral("Usage: tiklo-cli COMMAND [--port PORT]");
        const QString englishUnknown = QStringLiteral("tiklo-cli: Unknown command \"rest\"; see tiklo-cli --help.\n");
        const QString englishMissing = QStringLiteral("tiklo-cli: The option \"--trace\" needs a value.\n");
        QTest::newRow("English") << QStringLiteral("en_GB.UTF-8") << englishUsage << englishUnknown << englishMissing;
        // No German translation: English serves a German reader better than Czech.
        QTest::newRow("German") << QStringLiteral("de_DE.UTF-8") << englishUsage << englishUnknown << englishMissing;
    }
    void language()
    {
        QFETCH(QString, locale);
        QFETCH(QString, usage);
        QFETCH(QString, unknownCommand);
        QFETCH(QString, missingValue);
        const CliRun help = Run({QStringLiteral("--help")}, {}, locale);
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(QString::fromUtf8(help.out).startsWith(usage), help.out.constData());
        const CliRun unknown = Run({QStringLiteral("rest")}, {}, locale);
        QCOMPARE(unknown.exitCode, 2);
        QCOMPARE(QString::fromUtf8(unknown.err), unknownCommand);
        const CliRun missing = Run({QStringLiteral("read"), QStringLiteral("--trace")}, {}, locale);
        QCOMPARE(missing.exitCode, 2);
        QCOMPARE(QString::fromUtf8(missing.err), missingValue);
    }

    void scheduleRoundTrip_data()
    {
        QTest::addColumn<bool>("fromStdin");
        QTest::newRow("file") << false;
        QTest::newRow("standard input") << true;
    }

    // read -> file -> write -> read gives the same starts; the clock is left alone.
    void scheduleRoundTrip()
    {
        QFETCH(bool, fromStdin);
        const std::array<DeviceTimestamp, kSlotCount> saved = {{{1, 5, 2028, 9, 0, 0},
                                                                {29, 2, 2028, 9, 30, 15},
                                                                {31, 12, 2099, 23, 59, 59},
                                                                {1, 1, 100, 0, 0, 0},
                                                                {31, 12, 9999, 12, 0, 1},
                                                                {2, 5, 2028, 7, 7, 7},
                                                                {3, 5, 2028, 18, 45, 0}}};
        for (int slot = 0; slot < kSlotCount; ++slot)
            m_sim->SetSlot(slot, saved[slot]);
        const CliRun read = Run(AtUnit({QStringLiteral("read"), QStringLiteral("--json")}));
        QCOMPARE(read.exitCode, 0);
        const QString file = WriteFile(QStringLiteral("saved.json"), read.out);

        for (int slot = 0; slot < kSlotCount; ++slot)
            m_sim->SetSlot(slot, {1, 1, 2030, 0, 0, 0});
        m_sim->ClearWireLog();
        const CliRun write = fromStdin ? Run(AtUnit({QStringLiteral("write"), QStringLiteral("-"), QStringLiteral("--force")}), read.out)
                                       : Run(AtUnit({QStringLiteral("write"), file, QStringLiteral("--force")}));
        QCOMPARE(write.err, QByteArray());
        QCOMPARE(write.exitCode, 0);
        // The values as read back, then the outcome.
        QString written;
        for (int slot = 0; slot < kSlotCount; ++slot)
            written += QStringLiteral("Start %1:").arg(slot + 1).leftJustified(14) +
                       QString::fromStdString(FormatTimestamp(saved[slot])) + u'\n';
        QCOMPARE(QString::fromUtf8(write.out), written + QStringLiteral("Byly nastaveny nové hodnoty\n"));
        for (int slot = 0; slot < kSlotCount; ++slot)
            QCOMPARE(m_sim->Slot(slot), saved[slot]);
        QVERIFY(!QByteArray::fromStdString(FormatWireLog(m_sim->WireLog())).contains("SA"));

        const CliRun again = Run(AtUnit({QStringLiteral("read"), QStringLiteral("--json")}));
        CSchedule before, after;
        CScheduleError error;
        QVERIFY(ParseSchedule(read.out, before, error));
        QVERIFY(ParseSchedule(again.out, after, error));
        QCOMPARE(after.starts, before.starts);
    }

    // The unit took the commands but reports another value afterwards.

    // "write -" reads standard input to its end, in as many pieces as it
    // comes, under the size limit of a file; only then is anything sent.
    void scheduleFromStdinInPieces_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        const QByteArray schedule = SchedulePlaying(13);
        // Byte 40 lies inside the document, so taking the first piece for the whole input would
        // give broken JSON.
        QTest::newRow("two pieces") << QByteArrayList {schedule.left(40), schedule.mid(40)} << 0 << QString();
        // The first piece is a complete schedule. The junk is noticed only if reading goes on to
        // the end of input.
        QTest::newRow("junk after the schedule")
            << QByteArrayList {schedule, QByteArray("junk\n")} << 2 << QStringLiteral("není platný JSON");
        // 1 << 20 is 1048576 bytes against a limit of 65536. Trailing spaces are valid JSON, so
        // the size is the one reason left to refuse this input.
        QTest::newRow("1 MB") << QByteArrayList {schedule, QByteArray(1 << 20, ' ')} << 2
                              << QStringLiteral("standardní vstup: soubor je větší než 64 KiB$");
    }

    void scheduleFromStdinInPieces()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("TIKLO_HISTORY"), HistoryPath());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TIKLO_CLI_PATH), AtUnit({QStringLiteral("write"), QStringLiteral("-"), QStringLiteral("--force")}));
        QVERIFY(process.waitForStarted(5000));
        // Each piece is written once the program waits for input again.
        const QString syscall = QStringLiteral("/proc/%1/syscall").arg(process.processId());
        const auto readingStdin = [&] {
            QFile file(syscall);
            return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("0 0x0 ");
        };
        for (const QByteArray& piece : pieces) {
            // Seen waiting in read(2) on a quiet machine at once; a busy one
            // may miss the moment, and the piece then simply goes later.
            static_cast<void>(QTest::qWaitFor([&] { return readingStdin() || process.state() != QProcess::Running; }, 10000));
            process.write(piece);
            QVERIFY(process.waitForBytesWritten(10000) || process.state() != QProcess::Running);
        }
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(15000));
        QCOMPARE(process.exitCode(), exitCode);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        if (exitCode == 0) {
            QCOMPARE(err, QString());
            QCOMPARE(m_sim->Slot(6), (DeviceTimestamp {13, 6, 2028, 14, 30, 6}));
        } else {
            QVERIFY2(err.contains(QRegularExpression(error)), qPrintable(err));
            QCOMPARE(m_sim->CommandCount(), 0);  // nothing sent
        }
    }
    // The sample schedule of the repository, as the README's race morning
    // uses it: accepted (forced, its starts lying years ahead), written into
    // the unit as it stands, and still ahead of today.
    void sampleSchedule()
    {
        const QString sample = QStringLiteral(TIKLO_TEST_DATA_DIR "/../../data/sample-schedule.json");
        QFile file(sample);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray starts = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("starts")).toArray();
        QCOMPARE(starts.size(), kSlotCount);
        for (const QJsonValue& start : starts) {
            const QDateTime at = QDateTime::fromString(start.toString(), Qt::ISODate);
            QVERIFY2(at > QDateTime::currentDateTime().addYears(1), qPrintable(start.toString()));
        }
        // Years ahead: refused as a doubtful start unless forced, as the
        // README says.
        QCOMPARE(Run(AtUnit({QStringLiteral("write"), sample})).exitCode, 2);
        const CliRun run = Run(AtUnit({QStringLiteral("write"), sample, QStringLiteral("--force")}));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const QDateTime at = QDateTime::fromString(starts[slot].toString(), Qt::ISODate);
            const DeviceTimestamp expected {at.date().day(), at.date().month(), at.date().year(),
                                            at.time().hour(), at.time().minute(), at.time().second()};
            QCOMPARE(m_sim->Slot(slot), expected);
        }
    }

    // A signal while "SS 3" waits for its reply: that exchange is finished,
    // nothing more is sent, and the program says (and its JSON lists) which
    // starts reached the unit; the exit code is 128 + the signal.
    void signalMidWrite_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void signalMidWrite()
    {
        QFETCH(int, sig);
        CSimFault slow;
        slow.kind = CSimFault::Kind::Delay;
        slow.match = "SS 3";
        slow.delay = std::chrono::milliseconds(1500);  // within the reply limit
        m_sim->AddFault(slow);
        const DeviceTimestamp old = m_sim->Slot(6);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("TIKLO_HISTORY"), HistoryPath());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TIKLO_CLI_PATH),
                      AtUnit({QStringLiteral("write"), WriteFile(QStringLiteral("s.json"), SchedulePlaying(13)),
                              QStringLiteral("--force"), QStringLiteral("--json")}));
        QVERIFY(process.waitForStarted(5000));
        const auto received = [this](const char* command) {
            for (const CSimWireEvent& e : m_sim->WireLog()) {
                if (e.dir == CSimWireEvent::Dir::Received && e.bytes.starts_with(command))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(received("SS 3"), 10000);
        QVERIFY(::kill(static_cast<pid_t>(process.processId()), sig) == 0);
        QVERIFY(process.waitForFinished(15000));

        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + sig);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(err, QStringLiteral("tiklo-cli: Přerušeno signálem %1. Zapsáno: Start 1–4. Nezapsáno: Start 5–7.\n")
                          .arg(sig == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        QCOMPARE(json.value(QLatin1String("written")).toArray(), (QJsonArray {1, 2, 3, 4}));
        QVERIFY(!received("SS 4"));
        QCOMPARE(m_sim->Slot(3), (DeviceTimestamp {13, 6, 2028, 11, 15, 3}));
        QCOMPARE(m_sim->Slot(6), old);
    }

    void writeCheckFails()
    {
        AddFault(CSimFault::Kind::InvalidDate, "GS 4");
        const CliRun run = Run(AtUnit({QStringLiteral("write"), WriteFile(QStringLiteral("s.json"), SchedulePlaying(2)),
                                       QStringLiteral("--force")}));
        QCOMPARE(run.exitCode, 1);
        VerifyOneErrorLine(run, QStringLiteral("Kontrola zápisu: Start 5 je v jednotce „31\\.02\\.2005 12:20:04“ "
                                               "místo „02\\.06\\.2028 12:20:04“; zapište rozvrh znovu\\. Zapsáno: Start 1–7\\.$"));
        QCOMPARE(run.out, QByteArray());
    }

    void malformedSchedule_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Each row damages a copy of this text in one place. The replacements need the exact
        // spacing of WriteSchedule(); if that changes, nothing is replaced, the file stays valid
        // and the row fails with exit code 0.
        const QByteArray good = SchedulePlaying(5);
        QTest::newRow("missing key") << QByteArray(good).replace("\"version\": 1,", "") << QStringLiteral("chybí klíč „version“");
        // The first entry goes together with its comma, so the JSON stays valid and the count, 7 -
        // 1 = 6, is the one error.
        QByteArray six = good;
        six.replace("\"2028-06-05T08:00:00\",", "");
        QTest::newRow("six entries") << six << QStringLiteral("počet časů v „starts“ je 6, má být 7");
        // Slot 2 of day 5 is 10:10:02. The message gives the array index as well as the number the
        // user sees, which is one higher.
        QTest::newRow("31.02.") << QByteArray(good).replace("2028-06-05T10:10:02", "2028-02-31T10:10:02")
                                << QStringLiteral("starts\\[2\\] \\(Start 3\\) je „2028-02-31T10:10:02“");
        QTest::newRow("not JSON") << QByteArray(good).replace("\"version\": 1,", "\"version\": 1")
                                  << QStringLiteral("není platný JSON \\(řádek 4, sloupec 5\\)");
        // The padding alone is as long as the limit, so the rest of the document takes the file
        // over it.
        QTest::newRow("too large") << QByteArray(good).replace("{", "{\"pad\": \"" + QByteArray(kMaxScheduleFileSize, 'x') + "\",")
                                   << QStringLiteral("soubor je větší než 64 KiB$");
        // "read --json" writes null for a value that was no date, so such a document cannot be
        // written back as it is.
        QTest::newRow("null start") << QByteArray(good).replace("\"2028-06-05T14:30:06\"", "null")
                                    << QStringLiteral("starts\\[6\\] \\(Start 7\\) je null");
    }

    // Refused before the port is opened: nothing reaches the unit.
    void malformedSchedule()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const QString file = WriteFile(QStringLiteral("bad.json"), text);
        const CliRun run = Run(AtUnit({QStringLiteral("write"), file}));
        QCOMPARE(run.exitCode, 2);
        // The path is escaped because its dots would match any character; the error texts are
        // patterns already.
        VerifyOneErrorLine(run, QRegularExpression::escape(file) + QStringLiteral(": ") + error);
        QCOMPARE(m_sim->CommandCount(), 0);
        QCOMPARE(m_sim->Slot(0), DeviceTimestamp({1, 1, 2027, 6, 0, 0}));
    }

    // The trace holds what went over the wire, as the golden transcript has it.
    void traceOfRead()
    {
        m_sim->SetClock(kUnitClock);
        const QString tracePath = m_dir->filePath(QStringLiteral("trace.txt"));
        const CliRun run = Run(AtUnit({QStringLiteral("read"), QStringLiteral("--trace"), tracePath}));
        QCOMPARE(run.exitCode, 0);
        QFile file(tracePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray trace = file.readAll();

        static const QRegularExpression timeColumn(QStringLiteral("^ *(\\d+\\.\\d{3}) "),
                                                   QRegularExpression::MultilineOption);
        double last = 0;
        for (auto it = timeColumn.globalMatch(QString::fromUtf8(trace)); it.hasNext();) {
            const double ms = it.next().captured(1).toDouble();
            QVERIFY(ms >= last);
            last = ms;
        }
        // What the program learnt of the link comes as "# " lines between
        // the wire's: here, after the probe, that the unit's pseudo-terminal
        // is direct.
        static const QRegularExpression note(QStringLiteral("^# .*\n"), QRegularExpression::MultilineOption);
        QString text = QString::fromUtf8(trace).remove(timeColumn);
        QVERIFY2(text.contains(QStringLiteral("\n# link: direct\n")), qPrintable(text));
        const QByteArray transcript = text.remove(note).toUtf8();
        // The unit's clock ran on while the program started: take its reply as sent.
        const std::vector<CSimWireEvent> log = m_sim->WireLog();
        QVERIFY(!log.empty());
        const QByteArray expected = Golden("read.txt").replace(
            QByteArray::fromStdString(FormatTimestamp(kUnitClock)),
            QByteArray::fromStdString(log.back().bytes.substr(0, kTimestampReplyLength - 1)));
        QCOMPARE(transcript, expected);
        QCOMPARE(QByteArray::fromStdString(FormatWireLog(log)), expected);
    }

    // A trace file that takes no bytes is refused before the unit is
    // written, not after it.
    void unwritableTraceRefusedFirst()
    {
        const QString file = WriteFile(QStringLiteral("s.json"), SchedulePlaying(3));
        const CliRun run = Run(AtUnit({QStringLiteral("write"), file, QStringLiteral("--trace"),
                                       QStringLiteral("/dev/full")}));
        QCOMPARE(run.exitCode, 2);
        VerifyOneErrorLine(run, QStringLiteral("^tiklo-cli: Soubor záznamu „/dev/full“ nelze otevřít \\(na disku není místo\\); zadejte jiný soubor\\.$"));
        QCOMPARE(m_sim->CommandCount(), 0);
        QCOMPARE(m_sim->Slot(0), DeviceTimestamp({1, 1, 2027, 6, 0, 0}));
    }

    void remembersPort_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("link in a folder") << true;
        QTest::newRow("pseudo-terminal") << false;
    }

    // The port on which a unit answered is used next time without --port,
    // a pseudo-terminal as well, as the port dialog offers it.
    void remembersPort()
    {
        QFETCH(bool, throughLink);
        // A link gives the port a second name; the test needs it to see which of the two names is
        // remembered.
        const QString link = m_dir->filePath(QStringLiteral("unit"));
        QVERIFY(QFile::link(Port(), link));
        const QString port = throughLink ? link : Port();
        QCOMPARE(Run({QStringLiteral("probe"), QStringLiteral("--port"), port}).exitCode, 0);
        const CliRun run = Run({QStringLiteral("read"), QStringLiteral("--json")});
        QCOMPARE(run.exitCode, 0);
        // The path comes back as it was given: through the link it is the link's name and not the
        // device behind it.
        QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QLatin1String("port")).toString(), port);
        QCOMPARE(QString::fromStdString(Memory().Load()), port);
    }

    void heldByOtherProgram_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("probe") << QStringList {QStringLiteral("probe")};
        QTest::newRow("write") << QStringList {QStringLiteral("write"), QStringLiteral("@schedule"), QStringLiteral("--force")};
    }

    // A port another program has open the plain way is refused with that
    // program named: its line settings stay and nothing is sent to it.
    void heldByOtherProgram()
    {
        QFETCH(QStringList, args);
        args.replaceInStrings(QStringLiteral("@schedule"), WriteFile(QStringLiteral("s.json"), SchedulePlaying(3)));
        CPty pty;
        QVERIFY(pty.Valid());
        const CPlainOpener program(pty.path);
        QVERIFY(program.Ready());
        termios before {};
        QVERIFY(::tcgetattr(pty.slave.Get(), &before) == 0);

        const CliRun run = Run(args << QStringLiteral("--port") << QString::fromStdString(pty.path));
        QCOMPARE(run.exitCode, 3);
        VerifyOneErrorLine(run, QStringLiteral("^tiklo-cli: %1: Tento port nelze použít! "
                                               "Port používá jiný program \\(%2, PID %3\\); ukončete ho, nebo zkuste jiný port\\.$")
                                    .arg(QRegularExpression::escape(QString::fromStdString(pty.path)), kHolderName)
                                    .arg(program.Pid()));
        termios after {};
        QVERIFY(::tcgetattr(pty.slave.Get(), &after) == 0);
        QVERIFY(SameLineSettings(before, after));
        QVERIFY(NothingToRead(pty.master.Get()));
        QVERIFY(Memory().Load().empty());
    }
};

// Runs without a graphical application object, so the tests need no display.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
