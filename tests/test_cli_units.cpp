// tiklo-cli's commands on several units at once, run in-process against
// simulated units on pseudo-terminals: each unit on its own thread, one
// output per unit, the spread of their clocks, and a failure that stops no
// other unit.

#include "commands.h"
#include "computer_clock.h"
#include "schedule_file.h"
#include "sim_unit.h"
#include "unit_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fstream>
#include <memory>

namespace {

// Three units on the cable, their clocks 5 s, 20 s and 40 s off; the one at
// index `silent` (if any) answers nothing at all.
std::vector<std::unique_ptr<CSimUnit>> StartUnits(int silent = -1)
{
    std::vector<std::unique_ptr<CSimUnit>> units;
    const int offsets[] = {5, -20, 40};
    for (int i = 0; i < 3; ++i) {
        CSimUnit::Options options = CSimUnit::OnLink(CSimUnit::LinkKind::Paced);
        options.clockOffset = std::chrono::seconds(offsets[i]);
        units.push_back(std::make_unique<CSimUnit>(options));
        if (i == silent) {
            CSimFault fault;
            fault.kind = CSimFault::Kind::NoReply;
            units.back()->AddFault(fault);  // every command, the probe too
        }
        if (!units.back()->Start())
            return {};
    }
    return units;
}

double Ms(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

class TestCliUnits : public QObject {
    Q_OBJECT

private:
    // Runs `args` as tiklo-cli would (command first), the units listed as
    // the machine's ports; the computer's clock synchronised.
    int Run(CCliRequest request, CCliCapture& capture)
    {
        request.portMap = &m_map;
        request.capture = &capture;
        request.computerClock = &m_computer;
        return RunCommand(request);
    }

    void ListAsPorts(const std::vector<std::unique_ptr<CSimUnit>>& units)
    {
        std::vector<CPortEntry> entries;
        for (const auto& unit : units)
            entries.push_back({0, unit->DevicePath(), "simulated"});
        // A map of their own: a device path an earlier test's unit had would
        // keep that unit's number.
        m_map = CPortMap();
        m_map.SetSource([entries] { return entries; });
    }

    CPortMap m_map;
    CFixedComputerClock m_computer{ParseComputerClockStatus("synchronized:2000:1000").value()};

private slots:
    // sync on three units, one of them silent: named with --port, the silent
    // one fails (exit 1); with --all it is no unit and is left out (exit 0).
    // The others are set on the same second's edge, and the spread printed
    // holds their clocks' true spread.
    void syncSeveral_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<bool>("json");
        QTest::newRow("--port thrice") << false << false;
        QTest::newRow("--all") << true << false;
        QTest::newRow("--all --json") << true << true;
    }
    void syncSeveral()
    {
        QFETCH(bool, all);
        QFETCH(bool, json);
        auto units = StartUnits(1);
        QVERIFY(units.size() == 3);
        ListAsPorts(units);
        CCliRequest request;
        request.command = QStringLiteral("sync");
        request.json = json;
        request.all = all;
        if (!all) {
            for (const auto& unit : units)
                request.ports << QString::fromStdString(unit->DevicePath());
        }
        // A set read back off its bound is told and fails the run; on a
        // loaded machine the simulated units, threads of this process, may
        // take a command late and so be set late. A fault of the timing is
        // off every time: the best of three counts.
        CCliCapture out;
        int rc = -1;
        QStringList offBound;
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (const auto& unit : units)
                unit->ClearWireLog();
            out = {};
            rc = Run(request, out);
            if (rc == (all ? 0 : 1) && !out.err.contains("po nastavení o"))
                break;
            offBound << QString::fromUtf8(out.err);
        }
        QVERIFY2(rc == (all ? 0 : 1) && !out.err.contains("po nastavení o"), qPrintable(offBound.join(u'\n')));

        // The two that answer are set together: on the same second's edge, or
        // (a loaded machine, a read that ended at an edge) on the next one;
        // one after the other would be seconds apart.
        std::vector<QDateTime> sets;
        for (int i : {0, 2}) {
            for (const CSimWireEvent& e : units[i]->WireLog()) {
                if (e.dir == CSimWireEvent::Dir::Received && e.bytes.starts_with("SA "))
                    sets.push_back(QDateTime::fromString(QString::fromStdString(e.bytes.substr(3, 19)),
                                                         QStringLiteral("dd.MM.yyyy HH:mm:ss")));
            }
        }
        QCOMPARE(sets.size(), std::size_t(2));
        QVERIFY(sets[0].isValid() && sets[1].isValid());
        QVERIFY2(std::abs(sets[0].secsTo(sets[1])) <= 1,
                 qPrintable(sets[0].toString() + QStringLiteral(" / ") + sets[1].toString()));
        const double truth = std::abs(Ms(units[0]->ClockOffset() - units[2]->ClockOffset()));
        const QString silentPath = QString::fromStdString(units[1]->DevicePath());

        // One result for each unit that answered, in the order the ports are
        // listed (with --all; the order they were made in) or named.
        const QStringList answered {QString::fromStdString(units[0]->DevicePath()), QString::fromStdString(units[2]->DevicePath())};
        QStringList shown;
        double spread = 0;
        double uncertainty = 0;
        if (json) {
            const QJsonObject doc = QJsonDocument::fromJson(out.out).object();
            for (const QJsonValue& value : doc.value(QLatin1String("units")).toArray()) {
                const QJsonObject unit = value.toObject();
                shown << unit.value(QLatin1String("port")).toString();
                QCOMPARE(unit.value(QLatin1String("exit_code")).toInt(), 0);
                QVERIFY(unit.value(QLatin1String("set_confirmed")).toBool());
            }
            QVERIFY(doc.value(QLatin1String("computer_clock")).toObject().value(QLatin1String("synchronized")).toBool());
            spread = doc.value(QLatin1String("spread_ms")).toDouble();
            uncertainty = doc.value(QLatin1String("spread_uncertainty_ms")).toDouble();
        } else {
            const QStringList lines = QString::fromUtf8(out.out).split(u'\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 3);
            for (int i = 0; i < 2; ++i) {
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("^(.*): Hodiny jednotky se lišily o [+-]\\d+ s; ")).match(lines[i]);
                QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
                shown << m.captured(1);
            }
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^2 jednotky, rozptyl hodin (\\d+\\.\\d) ms \\(±(\\d+(?:\\.\\d)?) ms\\)$"))
                    .match(lines[2]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[2]));
            spread = m.captured(1).toDouble();
            uncertainty = m.captured(2).toDouble();
        }
        QCOMPARE(shown, answered);
        QVERIFY2(std::abs(spread - truth) <= uncertainty + 0.1,
                 qPrintable(QStringLiteral("printed %1 ± %2, true %3").arg(spread).arg(uncertainty).arg(truth)));

        const QString err = QString::fromUtf8(out.err);
        QVERIFY2(err.contains(all ? QStringLiteral("tiklo-cli: %1: žádná jednotka neodpovídá; vynechán.\n").arg(silentPath)
                                  : QStringLiteral("tiklo-cli: %1: Tento port nelze použít!").arg(silentPath)),
                 qPrintable(err));
        QCOMPARE(err.contains(QStringLiteral("Hodiny počítače jsou synchronizované (chyba až 2 ms).")), !json);
    }

    // A unit that fails after the probe stops no other: the others are
    // written, the failing one's line names its port, the exit code is 1.
    void writeSeveralOneFails()
    {
        auto units = StartUnits();
        QVERIFY(units.size() == 3);
        CSimFault fault;
        fault.kind = CSimFault::Kind::NoReply;
        fault.match = "SS 4 ";
        units[1]->AddFault(fault);
        QTemporaryDir dir;
        CSchedule schedule;
        for (int slot = 0; slot < kSlotCount; ++slot)
            schedule.starts[slot] = {slot + 1, 7, 2029, 9, slot, 0};
        QFile file(dir.filePath(QStringLiteral("rozvrh.json")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(WriteSchedule(schedule)) > 0);
        file.close();

        CCliRequest request;
        request.command = QStringLiteral("write");
        request.args << file.fileName();
        for (const auto& unit : units)
            request.ports << QString::fromStdString(unit->DevicePath());
        CCliCapture out;
        QCOMPARE(Run(request, out), 1);
        for (int i : {0, 2}) {
            for (int slot = 0; slot < kSlotCount; ++slot)
                QVERIFY(units[i]->Slot(slot) == schedule.starts[slot]);
            QVERIFY(out.out.contains((units[i]->DevicePath() + ": Byly nastaveny nové hodnoty\n").c_str()));
        }
        const QString err = QString::fromUtf8(out.err);
        QVERIFY2(err.startsWith(QStringLiteral("tiklo-cli: %1: Chyba při komunikaci: jednotka neodpověděla na „SS 4 ")
                                    .arg(QString::fromStdString(units[1]->DevicePath()))) &&
                     err.count(u'\n') == 1,
                 qPrintable(err));
        // No spread: the start times are no clock.
        QVERIFY(!out.out.contains("rozptyl"));
    }

    // read on several units: each one's rows led by its port; a silent one
    // fails alone, and its JSON error is its refusal as printed.
    void readSeveral_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    void readSeveral()
    {
        QFETCH(bool, json);
        auto units = StartUnits(1);
        QVERIFY(units.size() == 3);
        for (int i : {0, 2}) {
            for (int slot = 0; slot < kSlotCount; ++slot)
                units[i]->SetSlot(slot, {slot + 1, 3, 2028 + i, 8, 30, slot});
        }
        ListAsPorts(units);
        CCliRequest request;
        request.command = QStringLiteral("read");
        request.json = json;
        for (const auto& unit : units)
            request.ports << QString::fromStdString(unit->DevicePath());
        CCliCapture out;
        QCOMPARE(Run(request, out), 1);
        const QString silent = QString::fromStdString(units[1]->DevicePath());
        const QString refusal = QStringLiteral("%1: Tento port nelze použít!").arg(silent);
        if (json) {
            const QJsonArray shown = QJsonDocument::fromJson(out.out).object().value(QLatin1String("units")).toArray();
            QCOMPARE(shown.size(), 3);
            for (int i : {0, 2}) {
                const QJsonObject unit = shown[i].toObject();
                QCOMPARE(unit.value(QLatin1String("port")).toString(), QString::fromStdString(units[i]->DevicePath()));
                CSchedule schedule;
                CScheduleError error;
                QVERIFY(ParseSchedule(QJsonDocument(unit).toJson(), schedule, error));
                for (int slot = 0; slot < kSlotCount; ++slot)
                    QCOMPARE(schedule.starts[slot], units[i]->Slot(slot));
            }
            const QString error = shown[1].toObject().value(QLatin1String("error")).toString();
            QVERIFY2(error.startsWith(refusal), qPrintable(error));
            QCOMPARE(QStringLiteral("tiklo-cli: ") + error + u'\n', QString::fromUtf8(out.err));
        } else {
            for (int i : {0, 2}) {
                const QString lead = QString::fromStdString(units[i]->DevicePath()) + QStringLiteral(": ");
                for (int slot = 0; slot < kSlotCount; ++slot)
                    QVERIFY2(out.out.contains((lead + QStringLiteral("Start %1:").arg(slot + 1).leftJustified(14) +
                                               QString::fromStdString(FormatTimestamp(units[i]->Slot(slot))) + u'\n')
                                                  .toUtf8()),
                             out.out.constData());
            }
            QVERIFY(!out.out.contains(silent.toUtf8()));
            QVERIFY2(out.err.startsWith(("tiklo-cli: " + refusal).toUtf8()), out.err.constData());
        }
    }

    // tiklo-unit records its pseudo-terminal while it runs: ports lists it
    // and --all reads it; a unit that stopped, or an entry whose process is
    // gone, is no port.
    void allFindsRunningSimulatedUnits()
    {
        QTemporaryDir registry;
        QVERIFY(registry.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TIKLO_UNIT_REGISTRY"), registry.path());
        std::vector<std::unique_ptr<QProcess>> processes;
        QStringList paths;
        for (int i = 0; i < 2; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->start(QStringLiteral(TIKLO_UNIT_BIN), {QStringLiteral("--unpaced")});
            QVERIFY(process->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(process->canReadLine(), 10000);
            paths << QString::fromUtf8(process->readLine().trimmed());
            processes.push_back(std::move(process));
        }
        // A unit killed without stopping leaves its entry behind.
        {
            std::ofstream stale(registry.filePath(QStringLiteral("2147483646-_dev_pts_99")).toStdString());
            stale << paths[0].toStdString() << '\n';
        }
        m_map = CPortMap();
        m_map.SetSource([] { return std::vector<CPortEntry> {}; });
        const auto run = [&](const QString& command, bool all) {
            CCliRequest request;
            request.command = command;
            request.all = all;
            request.unitRegistry = registry.path().toStdString();
            CCliCapture out;
            const int rc = Run(request, out);
            return std::make_pair(rc, out);
        };
        const auto [portsRc, ports] = run(QStringLiteral("ports"), false);
        QCOMPARE(portsRc, 0);
        for (const QString& path : paths)
            QCOMPARE(ports.out.count(path.toUtf8()), 1);

        const auto [readRc, read] = run(QStringLiteral("read"), true);
        QCOMPARE(readRc, 0);
        for (const QString& path : paths)
            QCOMPARE(read.out.count((path + QStringLiteral(": Start 1:")).toUtf8()), 1);

        ::kill(static_cast<pid_t>(processes[0]->processId()), SIGTERM);
        QVERIFY(processes[0]->waitForFinished(10000));
        QCOMPARE(QString::fromStdString(CUnitRegistry(registry.path().toStdString()).List().front()), paths[1]);
        QCOMPARE(CUnitRegistry(registry.path().toStdString()).List().size(), std::size_t(1));
        processes[1]->terminate();
        QVERIFY(processes[1]->waitForFinished(10000));
        QVERIFY(CUnitRegistry(registry.path().toStdString()).List().empty());
    }

    // Only the commands that act on units one by one take several.
    void severalRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("trace");
        QTest::newRow("ports") << "ports" << false;
        QTest::newRow("probe") << "probe" << false;
        QTest::newRow("sync --trace") << "sync" << true;
    }
    void severalRefused()
    {
        QFETCH(QString, command);
        QFETCH(bool, trace);
        CWireTrace wire;
        CCliRequest request;
        request.command = command;
        request.ports = {QStringLiteral("/dev/ttyTikloA"), QStringLiteral("/dev/ttyTikloB")};
        request.trace = trace ? &wire : nullptr;
        CCliCapture out;
        QCOMPARE(Run(request, out), 2);
        QVERIFY(out.out.isEmpty());
        QCOMPARE(out.err.count('\n'), 1);
    }

    // The computer's clock may be too far off to set from: nothing is sent.
    void maxErrorRefusesBeforeAnyPort()
    {
        auto units = StartUnits();
        QVERIFY(units.size() == 3);
        m_computer = CFixedComputerClock(ParseComputerClockStatus("unsynchronized:16000000:16000000").value());
        CCliRequest request;
        request.command = QStringLiteral("sync");
        request.all = true;
        request.maxError = std::chrono::milliseconds(50);
        ListAsPorts(units);
        CCliCapture out;
        QCOMPARE(Run(request, out), 1);
        QCOMPARE(QString::fromUtf8(out.err),
                 QStringLiteral("tiklo-cli: Hodiny počítače nejsou synchronizované (chyba až 16 s). "
                                "Připouští se --max-error 50 ms; hodiny jednotky nenastavuji.\n"));
        for (const auto& unit : units)
            QVERIFY(unit->WireLog().empty());
    }
};

QTEST_GUILESS_MAIN(TestCliUnits)
#include "test_cli_units.moc"
