// The wire trace on the fake clock: what it records, when, and that it is on
// disk while an exchange still waits.

#include "device_protocol.h"
#include "fake_channel.h"
#include "wire_trace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

class TestWireTrace : public QObject {
    Q_OBJECT

private slots:
    void escaping()
    {
        QCOMPARE(FormatWireLine(WireDir::ToUnit, "SA 1\n"), std::string("> SA 1\\n\n"));
        QCOMPARE(FormatWireLine(WireDir::FromUnit, std::string("\r\\\x01\x7f\xff~", 6)),
                 std::string("< \\r\\\\\\x01\\x7f\\xff~\n"));
    }

    // Whole replies, a reply in two parts, a reply that never completes, a
    // send on a closed channel.
    void exchanges()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trace.txt"));
        CFakeClock clock;
        CFakeChannel channel(clock);
        CWireTrace trace(clock);
        QVERIFY(trace.Open(path.toStdString()));
        CTracedChannel traced(channel, trace);

        clock.SleepFor(5ms);
        channel.ReplyAfterSend(12ms, "01.01.2027 06:00:00\n");
        DeviceTimestamp ts;
        QVERIFY(GetStart(traced, 0, ts, clock));

        clock.SleepFor(1ms);
        channel.ReplyAfterSend(2ms, "1");
        channel.ReplyAfterSend(30ms, "\n");
        QVERIFY(SetStart(traced, 6, ts, clock));

        channel.ReplyAfterSend(1ms, "0");
        QVERIFY(!ProbeUnit(traced, clock));  // half a reply: the limit decides

        channel.open = false;
        QVERIFY(!ProbeUnit(traced, clock));

        QVERIFY(trace.Flush());
        QCOMPARE(Contents(path), QByteArray("     5.000 > GS 0\\n\n"
                                            "    17.000 < 01.01.2027 06:00:00\\n\n"
                                            "    18.000 > SS 6 01.01.2027 06:00:00\\n\n"
                                            "    48.125 < 1\\n\n"  // the wait sleeps a byte time at a time
                                            "    48.125 > R\\n\n"
                                            "  2048.125 < 0\n"));
    }

    // Written out before the wait for a reply, so that a run killed while it
    // waits leaves its last command in the file.
    void onDiskBeforeTheWait()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trace.txt"));
        CFakeClock clock;
        CFakeChannel channel(clock);
        CWireTrace trace(clock);
        QVERIFY(trace.Open(path.toStdString()));
        CTracedChannel traced(channel, trace);
        traced.Send("GA\n", 3);
        QCOMPARE(Contents(path), QByteArray());
        traced.WaitReadable(1ms);
        QCOMPARE(Contents(path), QByteArray("     0.000 > GA\\n\n"));
    }

    // A second run adds its lines after the first run's.
    void appends()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("trace.txt")).toStdString();
        for (const char* command : {"R\n", "GA\n"}) {
            CFakeClock clock;
            CWireTrace trace(clock);
            QVERIFY(trace.Open(path));
            trace.Record(WireDir::ToUnit, command);
        }
        QCOMPARE(Contents(QString::fromStdString(path)), QByteArray("     0.000 > R\\n\n     0.000 > GA\\n\n"));
    }

    void unwritableFile()
    {
        CWireTrace trace;
        QVERIFY(!trace.Open("/nonexistent-folder/trace.txt"));
        QCOMPARE(trace.LastErrno(), ENOENT);
        trace.Record(WireDir::ToUnit, "R\n");
        QVERIFY(trace.Flush());
    }
};

QTEST_APPLESS_MAIN(TestWireTrace)
#include "test_wire_trace.moc"
