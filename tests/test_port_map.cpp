// Port numbers as the user sees them, and the device paths behind them.

#include "port_map.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

QStringList Paths(const std::vector<CPortEntry>& entries)
{
    QStringList paths;
    for (const CPortEntry& e : entries)
        paths << QString::fromStdString(e.path);
    return paths;
}

bool NumberedFromOne(const std::vector<CPortEntry>& entries)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].number != static_cast<int>(i) + 1)
            return false;
    }
    return true;
}

std::vector<CPortEntry> Ports(const QStringList& paths)
{
    std::vector<CPortEntry> ports;
    for (const QString& p : paths)
        ports.push_back({77, p.toStdString(), "d:" + p.toStdString()});
    return ports;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<bool>)

class TestPortMap : public QObject {
    Q_OBJECT

private slots:
    void sortOrder_data();
    void sortOrder();
    void numbering();
    void registerDeduplicates();
    void refreshKeepsRegistered();
};

void TestPortMap::sortOrder_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<std::vector<bool>>("usb");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("natural order") << QStringList {"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS1", "/dev/ttyS0"}
                                   << std::vector<bool>(4, false)
                                   << QStringList {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"};
    QTest::newRow("USB first")
        << QStringList {"/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyS2", "/dev/ttyACM0", "/dev/ttyUSB0"}
        << std::vector<bool> {false, true, false, true, true}
        << QStringList {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyS2"};
    QTest::newRow("USB told by flag, not name")
        << QStringList {"/dev/ttyUSB0", "/dev/ttyS4"} << std::vector<bool> {false, true}
        << QStringList {"/dev/ttyS4", "/dev/ttyUSB0"};
    QTest::newRow("numbers inside names")
        << QStringList {"/dev/ttyUSB10", "/dev/ttyAMA1", "/dev/ttyUSB9", "/dev/ttyAMA0"}
        << std::vector<bool> {true, false, true, false}
        << QStringList {"/dev/ttyUSB9", "/dev/ttyUSB10", "/dev/ttyAMA0", "/dev/ttyAMA1"};
    QTest::newRow("leading zeros") << QStringList {"/dev/ttyX010", "/dev/ttyX9", "/dev/ttyX01", "/dev/ttyX1"}
                                   << std::vector<bool>(4, false)
                                   << QStringList {"/dev/ttyX01", "/dev/ttyX1", "/dev/ttyX9", "/dev/ttyX010"};
    QTest::newRow("missing flags mean not USB")
        << QStringList {"/dev/ttyS1", "/dev/ttyS0", "/dev/ttyUSB0"} << std::vector<bool> {false}
        << QStringList {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"};
    QTest::newRow("none") << QStringList {} << std::vector<bool> {} << QStringList {};
}

void TestPortMap::sortOrder()
{
    QFETCH(QStringList, paths);
    QFETCH(std::vector<bool>, usb);
    QFETCH(QStringList, expected);

    const std::vector<CPortEntry> sorted = SortSystemPorts(Ports(paths), usb);
    QCOMPARE(Paths(sorted), expected);
    QVERIFY(NumberedFromOne(sorted));
    for (const CPortEntry& e : sorted)
        QCOMPARE(e.description, "d:" + e.path);  // descriptions travel with their path
}

void TestPortMap::numbering()
{
    CPortMap map;
    map.SetSystemPorts(Ports({"/dev/ttyUSB0", "/dev/ttyS0"}));
    QCOMPARE(map.Register("/dev/tiklo-test-a", "typed"), 3);
    QCOMPARE(map.Register("/dev/tiklo-test-b"), 4);

    const std::vector<CPortEntry> all = map.Entries();
    QCOMPARE(Paths(all), (QStringList {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/tiklo-test-a", "/dev/tiklo-test-b"}));
    QVERIFY(NumberedFromOne(all));
    QCOMPARE(map.Find(1)->path, "/dev/ttyUSB0");
    QCOMPARE(map.Find(3)->description, "typed");
    QCOMPARE(map.Find(4)->number, 4);
    for (int unknown : {0, -1, 5, 16})
        QVERIFY2(!map.Find(unknown), qPrintable(QString::number(unknown)));

    // Registered paths follow the machine's ports wherever those end.
    map.SetSystemPorts(Ports({"/dev/ttyS0"}));
    QCOMPARE(map.Find(2)->path, "/dev/tiklo-test-a");
    QCOMPARE(map.Find(3)->path, "/dev/tiklo-test-b");
    QVERIFY(!map.Find(4));
    QVERIFY(NumberedFromOne(map.Entries()));

    map.ClearRegistered();
    QVERIFY(!map.Find(2));
    QCOMPARE(map.Entries().size(), size_t(1));
    QCOMPARE(map.Register("/dev/tiklo-test-b"), 2);
}

void TestPortMap::registerDeduplicates()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string device = dir.filePath("pts7").toStdString();
    const std::string link = dir.filePath("unit").toStdString();
    const std::string other = dir.filePath("pts8").toStdString();
    for (const std::string& path : {device, other}) {
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::symlink(device.c_str(), link.c_str()), 0);

    CPortMap map;
    map.SetSystemPorts(Ports({QString::fromStdString(other)}));
    // A symlink to a machine port keeps the machine port's number.
    const std::string otherLink = dir.filePath("otherlink").toStdString();
    QCOMPARE(::symlink(other.c_str(), otherLink.c_str()), 0);
    QCOMPARE(map.Register(otherLink), 1);

    const int number = map.Register(device);
    QCOMPARE(number, 2);
    QCOMPARE(map.Register(link), number);
    QCOMPARE(map.Register(device), number);
    QCOMPARE(map.Register(dir.path().toStdString() + "/./pts7"), number);
    // Paths that do not exist compare as written.
    QCOMPARE(map.Register("/dev/tiklo-missing"), 3);
    QCOMPARE(map.Register("/dev/tiklo-missing"), 3);
    QCOMPARE(map.Entries().size(), size_t(3));
}

void TestPortMap::refreshKeepsRegistered()
{
    CPortMap& map = CPortMap::Global();
    QCOMPARE(&map, &CPortMap::Global());
    map.ClearRegistered();
    map.SetSystemPorts({});
    const int before = map.Register("/dev/tiklo-test-registered");
    QCOMPARE(before, 1);

    map.Refresh();
    const std::vector<CPortEntry> system = EnumerateSystemPorts();
    const std::vector<CPortEntry> all = map.Entries();
    QVERIFY(NumberedFromOne(system));
    QVERIFY(NumberedFromOne(all));
    QCOMPARE(all.size(), system.size() + 1);
    QCOMPARE(all.back().path, "/dev/tiklo-test-registered");
    for (const CPortEntry& e : system)
        QVERIFY(!e.path.empty());
    map.ClearRegistered();
}

QTEST_GUILESS_MAIN(TestPortMap)
#include "test_port_map.moc"
