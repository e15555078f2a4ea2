// Port numbers as the user sees them, and the device paths behind them.

#include "plain_opener.h"
#include "cause_text.h"
#include "port_check.h"
#include "port_list.h"
#include "port_map.h"
#include "port_memory.h"
#include "port_text.h"
#include "pty_pair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Reduces entries to their paths in the order given, so a single comparison checks both which
// ports are there and how they are sorted.
QStringList Paths(const std::vector<CPortEntry>& entries)
{
    QStringList paths;
    for (const CPortEntry& e : entries)
        paths << QString::fromStdString(e.path);
    return paths;
}

// Entry i must hold number i + 1, with no gaps; an empty vector passes. This fits lists numbered
// afresh, not a map that keeps the number of an unplugged port free, nor one with COM numbers.
bool NumberedFromOne(const std::vector<CPortEntry>& entries)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].number != static_cast<int>(i) + 1)
            return false;
    }
    return true;
}

// All entries get the same number, 77, so a check for 1, 2, 3 passes only if the code under test
// does its own numbering. The description is built from the path, which lets a test see whether
// the two stay together through a sort.
std::vector<CPortEntry> Ports(const QStringList& paths)
{
    std::vector<CPortEntry> ports;
    for (const QString& p : paths)
        ports.push_back({77, p.toStdString(), "d:" + p.toStdString()});
    return ports;
}

// Number and path come from the same value: Com(7) gives {7, "COM7", ""}. It suits a map that
// takes over the system's numbers, where the two must agree.
CPortEntry Com(int number, const std::string& description = {})
{
    return CPortEntry {number, "COM" + std::to_string(number), description};
}

QList<int> Numbers(const std::vector<CPortEntry>& entries)
{
    QList<int> numbers;
    for (const CPortEntry& e : entries)
        numbers << e.number;
    return numbers;
}

}  // namespace

// addColumn and QFETCH carry values in a QVariant, so a column type that Qt does not know needs
// this declaration. The macro specializes a Qt template and must therefore stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<bool>)
Q_DECLARE_METATYPE(PortText::Kind)
Q_DECLARE_METATYPE(OpenError)
Q_DECLARE_METATYPE(CDeviceAccess::Kind)

enum class Remembered { Nothing, Free, Held, Gone };
Q_DECLARE_METATYPE(Remembered)

class TestPortMap : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs private slots in the order declared. A slot whose name ends in _data is not a
    // test itself: it fills the table for its namesake, which then runs once per row. Column names
    // and types must match the QFETCH calls there.
    void sortOrder_data();
    void sortOrder();
    void numbering();
    void registerDeduplicates();
    void followsMachine();
    void ownNumbers();
    void defaultSource();
    void portText_data();
    void portText();
    void typedPort_data();
    void typedPort();
    void defaultPort_data();
    void defaultPort();
    void accessDeniedText_data();
    void accessDeniedText();
    void listingChangesNothing();
    void systemConsoles();
    void consoleNeitherListedNorOpened();
    void lookAhead_data();
    void lookAhead();
    void stableName();
    void memory();
};

void TestPortMap::sortOrder_data()
{
    QTest::addColumn<QStringList>("paths");
    // One flag per path, matched by position before sorting.
    QTest::addColumn<std::vector<bool>>("usb");
    QTest::addColumn<QStringList>("expected");

    // Digits compare by value: 2 comes before 10, where a plain string compare would put ttyS10
    // ahead of ttyS2.
    QTest::newRow("natural order") << QStringList {"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS1", "/dev/ttyS0"}
                                   << std::vector<bool>(4, false)
                                   << QStringList {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"};
    // The flags mark positions 1, 3 and 4, so ttyUSB1, ttyACM0 and ttyUSB0 form the first group.
    // Inside a group the name decides, which puts ttyACM0 ahead of ttyUSB0.
    QTest::newRow("USB first")
        << QStringList {"/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyS2", "/dev/ttyACM0", "/dev/ttyUSB0"}
        << std::vector<bool> {false, true, false, true, true}
        << QStringList {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyS2"};
    // The flags contradict the names on purpose: ttyS4 is flagged and goes first, while ttyUSB0 is
    // not and goes last.
    QTest::newRow("USB told by flag, not name")
        << QStringList {"/dev/ttyUSB0", "/dev/ttyS4"} << std::vector<bool> {false, true}
        << QStringList {"/dev/ttyS4", "/dev/ttyUSB0"};
    QTest::newRow("numbers inside names")
        << QStringList {"/dev/ttyUSB10", "/dev/ttyAMA1", "/dev/ttyUSB9", "/dev/ttyAMA0"}
        << std::vector<bool> {true, false, true, false}
        << QStringList {"/dev/ttyUSB9", "/dev/ttyUSB10", "/dev/ttyAMA0", "/dev/ttyAMA1"};
    // 01 and 1 have the same value, and 01 is expected first; 010 counts as ten and so follows 9.
    QTest::newRow("leading zeros") << QStringList {"/dev/ttyX010", "/dev/ttyX9", "/dev/ttyX01", "/dev/ttyX1"}
                                   << std::vector<bool>(4, false)
                                   << QStringList {"/dev/ttyX01", "/dev/ttyX1", "/dev/ttyX9", "/dev/ttyX010"};
    // One flag for three paths: a port past the end of the flags counts as not USB, so the flags
    // may be shorter than the list and must not be indexed blindly. All three then sort by name
    // alone.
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

    // The entries go in with number 77 throughout and must come out numbered from 1 in sorted
    // order.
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
    // The machine's two ports hold 1 and 2, so the first typed path gets 3 and the next 4.
    QCOMPARE(map.Register("/dev/tiklo-test-a", "typed"), 3);
    QCOMPARE(map.Register("/dev/tiklo-test-b"), 4);

    const std::vector<CPortEntry> all = map.Entries();
    QCOMPARE(Paths(all), (QStringList {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/tiklo-test-a", "/dev/tiklo-test-b"}));
    QVERIFY(NumberedFromOne(all));
    QCOMPARE(map.Find(1)->path, "/dev/ttyUSB0");
    QCOMPARE(map.Find(3)->description, "typed");
    QCOMPARE(map.Find(4)->number, 4);
    // 0 and -1 lie below the range, 5 is one past the last number and 16 is well beyond it. Find
    // returns an empty result for them, which a caller must test before using it.
    for (int unknown : {0, -1, 5, 16})
        QVERIFY2(!map.Find(unknown), qPrintable(QString::number(unknown)));

    // Registered paths follow the machine's ports wherever those end.
    map.SetSystemPorts(Ports({"/dev/ttyS0"}));
    // With one machine port instead of two, the typed paths move from 3 and 4 to 2 and 3, and 4 is
    // unused. SetSystemPorts numbers anew; Refresh, as followsMachine shows, keeps the numbers
    // already given.
    QCOMPARE(map.Find(2)->path, "/dev/tiklo-test-a");
    QCOMPARE(map.Find(3)->path, "/dev/tiklo-test-b");
    QVERIFY(!map.Find(4));
    QVERIFY(NumberedFromOne(map.Entries()));

    map.ClearRegistered();
    QVERIFY(!map.Find(2));
    QCOMPARE(map.Entries().size(), size_t(1));
    // Clearing drops the numbers as well as the paths: test-b had 3 before and now gets 2, the
    // first number after the single machine port.
    QCOMPARE(map.Register("/dev/tiklo-test-b"), 2);
}

void TestPortMap::registerDeduplicates()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string device = dir.filePath("pts7").toStdString();
    const std::string link = dir.filePath("unit").toStdString();
    const std::string other = dir.filePath("pts8").toStdString();
    // The files must exist for a link or a "/./" in a path to be resolved to them. Ordinary files
    // do, as Register is not expected to need a terminal.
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
    // The link, the plain path and the path with "/./" all name one file, so they all return 2 and
    // add no entry.
    QCOMPARE(map.Register(link), number);
    QCOMPARE(map.Register(device), number);
    QCOMPARE(map.Register(dir.path().toStdString() + "/./pts7"), number);
    // Paths that do not exist compare as written.
    QCOMPARE(map.Register("/dev/tiklo-missing"), 3);
    QCOMPARE(map.Register("/dev/tiklo-missing"), 3);
    // Three entries remain from seven calls to Register: the machine port, the device file and the
    // missing path.
    QCOMPARE(map.Entries().size(), size_t(3));
}

void TestPortMap::followsMachine()
{
    std::vector<CPortEntry> machine = Ports({"/dev/ttyUSB0", "/dev/ttyS0"});
    CPortMap map;
    // The lambda captures the vector by reference, so changing machine and calling Refresh plays
    // the part of plugging and unplugging.
    map.SetSource([&machine] { return machine; });
    map.Refresh();
    QCOMPARE(map.Register("/dev/tiklo-typed"), 3);
    QCOMPARE(Paths(map.Entries()), (QStringList {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/tiklo-typed"}));

    // Pulled out: no longer found, and its number is given to nobody else.
    machine = Ports({"/dev/ttyS0", "/dev/ttyACM0"});
    map.Refresh();
    // ttyUSB0 leaves a gap at 1. ttyACM0 gets 4, not 1, because 2 and 3 are held by ttyS0 and the
    // typed path; a user who remembers "1" thus never reaches a different device here.
    QVERIFY(!map.Find(1));
    QCOMPARE(map.Find(2)->path, "/dev/ttyS0");
    QCOMPARE(map.Find(3)->path, "/dev/tiklo-typed");
    QCOMPARE(map.Find(4)->path, "/dev/ttyACM0");
    QCOMPARE(map.Find(4)->description, "d:/dev/ttyACM0");

    // Plugged in again: its old number; the next new port takes the next one.
    machine = Ports({"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyUSB1"});
    map.Refresh();
    // Entries come out by number, not in the order of the source: ttyUSB0 is back at 1, ttyACM0
    // keeps 4 and the new ttyUSB1 takes 5.
    QCOMPARE(Paths(map.Entries()),
             (QStringList {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/tiklo-typed", "/dev/ttyACM0", "/dev/ttyUSB1"}));
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(map.Find(n)->number, n);
    QCOMPARE(map.Register("/dev/tiklo-typed-too"), 6);
    // Registering a path the machine already lists returns its existing number and adds nothing.
    QCOMPARE(map.Register("/dev/ttyS0"), 2);

    // A port typed before the machine lists it keeps the number it was given.
    machine.push_back({0, "/dev/tiklo-typed", "now listed"});
    // The 0 in the source's entry is ignored, since the path already has number 3. The count stays
    // at six: the five from before and the second typed path.
    map.Refresh();
    QCOMPARE(map.Find(3)->path, "/dev/tiklo-typed");
    QCOMPARE(map.Entries().size(), size_t(6));
}

// Ports numbered by the system (Windows: COM5 is port 5, whatever else the
// machine has) keep their numbers; registered paths take the numbers above
// the machine's, and a typed "com7" finds COM7.
void TestPortMap::ownNumbers()
{
    // The argument true makes the map take the numbers from the system's entries instead of
    // counting from 1.
    CPortMap map(true);
    // Given as 7, 3 and listed as 3, 7: the order is by number, and the gaps at 1, 2 and 4 to 6
    // stay.
    map.SetSystemPorts({Com(7, "USB Serial Port"), Com(3)});
    QCOMPARE(Numbers(map.Entries()), (QList<int> {3, 7}));
    QCOMPARE(map.Find(7)->path, std::string("COM7"));
    QCOMPARE(map.Find(7)->description, std::string("USB Serial Port"));
    QVERIFY(!map.Find(1));
    // The highest machine number is 7, so the typed path gets 8.
    QCOMPARE(map.Register("\\\\.\\CNCA0"), 8);

    map.UpdateSystemPorts({Com(3), Com(12)});  // COM7 pulled, COM12 plugged in
    // The typed path keeps 8 although COM12 now lies above it; a number once given does not move
    // when UpdateSystemPorts brings in a higher one.
    QCOMPARE(Numbers(map.Entries()), (QList<int> {3, 8, 12}));
    QVERIFY(!map.Find(7));
    map.UpdateSystemPorts({Com(3), Com(7), Com(12)});
    QCOMPARE(map.Find(7)->path, std::string("COM7"));

    const CPortStatus typed = ResolvePortText(ParsePortText("com7"), map);
    QCOMPARE(typed.error, OpenError::None);
    QCOMPARE(typed.path, std::string("COM7"));
    // A COM port the system does not list is tried by its name; only the
    // open can tell that it is not there.
    const CPortStatus unlisted = ResolvePortText(ParsePortText("COM9"), map, true);
    QCOMPARE(unlisted.error, OpenError::None);
    QCOMPARE(unlisted.path, std::string("COM9"));
    // The last argument, true, lets a number missing from the map become a COM name. A bare "9" is
    // read as 9 just like "COM9", so both give the same path.
    QCOMPARE(ResolvePortText(ParsePortText("9"), map, true).path, std::string("COM9"));
    // "com" has no digits and parses as 0, which is not turned into a port name even with that
    // argument set.
    QCOMPARE(ResolvePortText(ParsePortText("com"), map, true).error, OpenError::NoDevice);
}

void TestPortMap::defaultSource()
{
    CPortMap map;
    // A made-up source is set first, so that the empty one has something to replace. Had it stayed
    // in force, the list would hold /dev/tiklo-fake.
    map.SetSource([] { return Ports({"/dev/tiklo-fake"}); });
    map.SetSource({});
    map.Refresh();
    // The expected list is read from the machine running the test, so the test also works where
    // there are no ports. It needs the ports to stay the same between Refresh and this call.
    const std::vector<CPortEntry> system = EnumerateSystemPorts();
    QVERIFY(NumberedFromOne(system));
    QCOMPARE(Paths(map.Entries()), Paths(system));
    QVERIFY(NumberedFromOne(map.Entries()));
}

void TestPortMap::portText_data()
{
    using Kind = PortText::Kind;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("path");

    QTest::newRow("empty") << QByteArray("") << Kind::Empty << 0 << "";
    QTest::newRow("upper case") << QByteArray("COM5") << Kind::Number << 5 << "";
    QTest::newRow("lower case") << QByteArray("com5") << Kind::Number << 5 << "";
    // The first three characters are skipped whatever they are, and the number is read after them.
    QTest::newRow("any prefix") << QByteArray("abc5") << Kind::Number << 5 << "";
    QTest::newRow("stops at non-digit") << QByteArray("com5x") << Kind::Number << 5 << "";
    QTest::newRow("prefix only") << QByteArray("com") << Kind::Number << 0 << "";
    QTest::newRow("shorter than prefix") << QByteArray("co") << Kind::Number << 0 << "";
    QTest::newRow("white space only") << QByteArray(" \t") << Kind::Number << 0 << "";
    // Text that begins with a digit is read as it stands. Skipping three characters here would
    // leave nothing and give 0.
    QTest::newRow("bare number") << QByteArray("2") << Kind::Number << 2 << "";
    QTest::newRow("bare number, two digits") << QByteArray(" 12 ") << Kind::Number << 12 << "";
    // After the prefix, white space and then one sign are accepted. A second sign or a space after
    // the sign ends the number before its first digit, which gives 0.
    QTest::newRow("white space and plus") << QByteArray("com \t+7") << Kind::Number << 7 << "";
    QTest::newRow("minus") << QByteArray("com-3") << Kind::Number << -3 << "";
    QTest::newRow("two signs") << QByteArray("com+-4") << Kind::Number << 0 << "";
    QTest::newRow("space after sign") << QByteArray("com- 4") << Kind::Number << 0 << "";
    // The slash further on does not make this a path: a line picked from the port list must give
    // its number, 12.
    QTest::newRow("list entry") << QByteArray("com12  /dev/ttyUSB0 — USB") << Kind::Number << 12 << "";
    // The prefix is counted in characters, not bytes. The first letter takes two bytes in UTF-8,
    // so skipping three bytes would leave "m5" and give 0 instead of 5.
    QTest::newRow("non-ASCII prefix") << QByteArray("čom5") << Kind::Number << 5 << "";
    // Only ASCII digits count; a digit from another script ends the number.
    QTest::newRow("non-ASCII digit") << QByteArray("com٣") << Kind::Number << 0 << "";
    // Invalid UTF-8 must still parse: the three stray bytes stand for the prefix. The literal is
    // split because "\x805" would be read as one hex escape.
    QTest::newRow("stray continuation bytes") << QByteArray("\x80\x80\x80" "5") << Kind::Number << 5 << "";
    QTest::newRow("largest") << QByteArray("com2147483647") << Kind::Number << INT_MAX << "";
    QTest::newRow("smallest") << QByteArray("com-2147483648") << Kind::Number << INT_MIN << "";
    // A value beyond the range of int stops at INT_MAX instead of wrapping round to some number
    // that might be a real port.
    QTest::newRow("overflow saturates") << QByteArray("com99999999999999999999") << Kind::Number << INT_MAX << "";
    QTest::newRow("bare overflow saturates") << QByteArray("99999999999999999999") << Kind::Number << INT_MAX << "";
    // The fourth character is a letter and the name ends in a digit, so this is taken as a device
    // name and gets "/dev/" in front.
    QTest::newRow("device name") << QByteArray("ttyUSB0") << Kind::Path << 0 << "/dev/ttyUSB0";
    QTest::newRow("device name, built-in port") << QByteArray(" ttyS0") << Kind::Path << 0 << "/dev/ttyS0";
    QTest::newRow("device name, other prefix") << QByteArray("rfcomm0") << Kind::Path << 0 << "/dev/rfcomm0";
    // A digit straight after three characters wins over the device name: this is port 5, not
    // /dev/tty5.
    QTest::newRow("digit after three characters") << QByteArray("tty5") << Kind::Number << 5 << "";
    QTest::newRow("name without digit") << QByteArray("ptmx") << Kind::Number << 0 << "";
    // A space inside rules out a device name, and "tty" followed by " USB0" has no number, hence
    // 0.
    QTest::newRow("name with a space") << QByteArray("tty USB0") << Kind::Number << 0 << "";
    QTest::newRow("word") << QByteArray("app") << Kind::Number << 0 << "";
    QTest::newRow("relative path") << QByteArray("./app") << Kind::Path << 0 << "./app";
    // A slash is enough to make a path; it need not lead, and the path is kept as typed, without
    // "/dev/".
    QTest::newRow("relative path without dot") << QByteArray("dev/unit") << Kind::Path << 0 << "dev/unit";
    // The multiplexer is refused by the last part of the path, so a relative spelling does not get
    // past. The path is kept for the caller.
    QTest::newRow("relative multiplexer") << QByteArray("../ptmx") << Kind::Refused << 0 << "../ptmx";
    QTest::newRow("path") << QByteArray("/dev/ttyUSB0") << Kind::Path << 0 << "/dev/ttyUSB0";
    QTest::newRow("path with white space") << QByteArray("\t/tmp/unit \n") << Kind::Path << 0 << "/tmp/unit";
    QTest::newRow("multiplexer") << QByteArray("/dev/ptmx") << Kind::Refused << 0 << "/dev/ptmx";
    QTest::newRow("multiplexer of devpts") << QByteArray("/dev/pts/ptmx") << Kind::Refused << 0 << "/dev/pts/ptmx";
    // The length is given because the literal contains a zero byte: ten characters of path, the
    // zero and "x" make 12. Without it the array would end at the zero and look like a plain
    // /dev/ttyS0.
    QTest::newRow("zero byte in path") << QByteArray("/dev/ttyS0\0x", 12) << Kind::Refused << 0 << "";
}

void TestPortMap::portText()
{
    QFETCH(QByteArray, text);
    QFETCH(PortText::Kind, kind);
    QFETCH(int, number);
    QFETCH(QString, path);

    // The view gets an explicit size so that a zero byte inside the text reaches the parser.
    const PortText parsed = ParsePortText(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    QCOMPARE(parsed.kind, kind);
    QCOMPARE(parsed.number, number);
    // A refused row with an empty path makes no claim about the path, so the comparison is
    // skipped; this applies to the row with the zero byte.
    if (kind != PortText::Kind::Refused || !path.isEmpty())
        QCOMPARE(QString::fromStdString(parsed.path), path);
}

void TestPortMap::typedPort_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<OpenError>("error");

    QTest::newRow("number") << QByteArray("2") << "/dev/ttyS0" << OpenError::None;
    QTest::newRow("any prefix") << QByteArray("abc1") << "/dev/ttyUSB0" << OpenError::None;
    // The map built in the test holds just ports 1 and 2.
    QTest::newRow("no such number") << QByteArray("com3") << "" << OpenError::NoDevice;
    QTest::newRow("zero") << QByteArray("com") << "" << OpenError::NoDevice;
    // A path need not be in the map: ttyACM0 is not listed there and still resolves without error,
    // as whether it exists is left to the open.
    QTest::newRow("device name") << QByteArray("ttyACM0") << "/dev/ttyACM0" << OpenError::None;
    QTest::newRow("path not in the map") << QByteArray("/tmp/unit") << "/tmp/unit" << OpenError::None;
    QTest::newRow("multiplexer") << QByteArray("/dev/ptmx") << "/dev/ptmx" << OpenError::NotTerminal;
}

// What a typed port names, before anything is opened.
void TestPortMap::typedPort()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, path);
    QFETCH(OpenError, error);
    CPortMap map;
    // Both entries carry 0; Refresh numbers them 1 and 2 in this order, and the rows rely on that.
    map.SetSource([] { return std::vector<CPortEntry> {{0, "/dev/ttyUSB0", ""}, {0, "/dev/ttyS0", ""}}; });
    map.Refresh();
    // With false, a number the map lacks is NoDevice and is not tried as a COM name.
    const CPortStatus status = ResolvePortText(ParsePortText(text.toStdString()), map, false);
    QCOMPARE(status.error, error);
    QCOMPARE(QString::fromStdString(status.path), path);
}

void TestPortMap::defaultPort_data()
{
    QTest::addColumn<Remembered>("remembered");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("taken");  // "remembered", "listed" or ""
    // True only when the remembered port is held by another program. One that is gone is skipped
    // without a word.
    QTest::addColumn<bool>("passedOver");

    QTest::newRow("nothing remembered, one listed") << Remembered::Nothing << 1 << "listed" << false;
    // With two ports listed there is no telling which is meant, so none is taken.
    QTest::newRow("nothing remembered, two listed") << Remembered::Nothing << 2 << "" << false;
    QTest::newRow("remembered, free") << Remembered::Free << 2 << "remembered" << false;
    QTest::newRow("remembered, held, one listed") << Remembered::Held << 1 << "listed" << true;
    QTest::newRow("remembered, held, none listed") << Remembered::Held << 0 << "" << true;
    QTest::newRow("remembered but gone") << Remembered::Gone << 1 << "listed" << false;
}

// The port taken when none is typed: the remembered one (a pseudo-terminal
// here) unless another program has it open or it is gone, else the only one
// listed.
void TestPortMap::defaultPort()
{
    QFETCH(Remembered, remembered);
    QFETCH(int, listed);
    QFETCH(QString, taken);
    QFETCH(bool, passedOver);

    CPty pty;
    QVERIFY(pty.Valid());
    // Declared outside the if so that the other program keeps the port open until DefaultPort has
    // looked and its PID has been compared.
    std::unique_ptr<CPlainOpener> program;
    if (remembered == Remembered::Held) {
        program = std::make_unique<CPlainOpener>(pty.path);
        QVERIFY(program->Ready());
    }
    const std::string memory = remembered == Remembered::Nothing ? ""
                             : remembered == Remembered::Gone    ? "/dev/tiklo-gone"
                                                                 : pty.path;
    std::vector<CPortEntry> ports;
    for (int i = 1; i <= listed; ++i)
        ports.push_back({i, "/dev/tiklo-listed-" + std::to_string(i), ""});

    const CDefaultPort choice = DefaultPort(ports, memory);
    // front() is evaluated only for rows that expect "listed", and those list one port; on an
    // empty vector it would be undefined.
    const std::string expected = taken == QLatin1String("remembered") ? memory
                               : taken == QLatin1String("listed")     ? ports.front().path
                                                                      : "";
    QCOMPARE(choice.path, expected);
    QCOMPARE(choice.passedOver.has_value(), passedOver);
    if (passedOver) {
        QCOMPARE(choice.passedOver->path, pty.path);
        // The text must name the holding program and its PID, so the user knows what to close.
        QCOMPARE(PortCauseText(*choice.passedOver),
                 QStringLiteral("Port používá jiný program (%1, PID %2); ukončete ho, nebo zkuste jiný port.").arg(QLatin1String(kHolderName)).arg(program->Pid()));
    }
}

void TestPortMap::accessDeniedText_data()
{
    QTest::addColumn<CDeviceAccess::Kind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cause");

    QTest::newRow("group may use it")
        << CDeviceAccess::Kind::Group << "dialout"
        << "Přístup k portu byl odepřen: uživatel musí patřit do skupiny „dialout“, která zařízení vlastní, "
           "a znovu se přihlásit.";
    QTest::newRow("owner alone")
        << CDeviceAccess::Kind::Owner << "root"
        << "Přístup k portu byl odepřen: zařízení smí používat jen jeho vlastník (root); změnit to může "
           "pravidlo udev nebo správce systému.";
    // No name is given here: when permissions do not explain the refusal, or were not looked at,
    // the text falls back to general advice, the same for both kinds.
    QTest::newRow("everyone") << CDeviceAccess::Kind::Everyone << "" << "Přístup k portu byl odepřen; zkuste jiný port, nebo požádejte správce systému o přístup.";
    QTest::newRow("not looked at") << CDeviceAccess::Kind::Unknown << "" << "Přístup k portu byl odepřen; zkuste jiný port, nebo požádejte správce systému o přístup.";
}

// A denied access is told from what was recorded when the open failed; the
// device is not looked at again (here it does not exist).
void TestPortMap::accessDeniedText()
{
    QFETCH(CDeviceAccess::Kind, kind);
    QFETCH(QString, name);
    QFETCH(QString, cause);
    CPortStatus status;
    status.error = OpenError::AccessDenied;
    status.err = EACCES;
    status.path = "/dev/tiklo-no-such-device";
    status.access = {kind, name.toStdString()};
    QCOMPARE(PortCauseText(status), cause);
}

void TestPortMap::listingChangesNothing()
{
    // A port another program set to 9600 baud, canonical mode and RTS/CTS.
    CPty pty;
    QVERIFY(pty.Valid());
    termios before {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &before) == 0);
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    before.c_lflag |= ICANON;
    before.c_cflag |= CRTSCTS;
    QVERIFY(::tcsetattr(pty.slave.Get(), TCSANOW, &before) == 0);
    // Read back after setting, because tcsetattr succeeds even if only some of the changes were
    // made. The later comparison must be with what is really in force.
    QVERIFY(::tcgetattr(pty.slave.Get(), &before) == 0);

    CPortMap map;
    // The second path does not exist and must drop out of the list, leaving one entry.
    map.SetSource([&pty] { return std::vector<CPortEntry> {{0, pty.path, ""}, {0, "/dev/tiklo-gone", ""}}; });
    CPortList list(map);
    const std::vector<CPortEntry> listed = list.List();
    QCOMPARE(listed.size(), size_t(1));
    QCOMPARE(listed[0].path, pty.path);

    termios after {};
    QVERIFY(::tcgetattr(pty.slave.Get(), &after) == 0);
    QCOMPARE(cfgetospeed(&after), speed_t(B9600));
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    // A zero timeout returns at once. The result 0 means that no byte reached the master side, and
    // no hang-up either, which poll reports even when not asked to.
    pollfd pfd {pty.master.Get(), POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, 0), 0);

    // Closed again: the port opens exclusively at once.
    CSerialLink link;
    QVERIFY(link.Open(pty.path, 19200));
}

// The consoles as the kernel names them: each /proc/consoles line's first
// field and the active ones, once each; no files, no consoles.
void TestPortMap::systemConsoles()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The directory stands in for the root of the file system; it is still empty here.
    QVERIFY(SystemConsoles(root.path().toStdString()).empty());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("proc")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("sys/class/tty/console")));
    // False if the file cannot be opened or the write is short. The file closes when the lambda
    // returns, so its text is on disk before SystemConsoles reads it.
    const auto write = [&root](const QString& name, const QByteArray& text) {
        QFile file(root.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    QVERIFY(write(QStringLiteral("proc/consoles"), "ttyS0                -W- (EC p a)    4:64\ntty0                 -WU (E  p  )    4:1\n"));
    QVERIFY(write(QStringLiteral("sys/class/tty/console/active"), "tty0 ttyS0 ttyUSB1\n"));
    // The order is that of proc/consoles, then whatever the active file adds. ttyS0 and tty0 are
    // in both files and appear once; ttyUSB1 comes from the second alone.
    QCOMPARE(SystemConsoles(root.path().toStdString()),
             (std::vector<std::string> {"/dev/ttyS0", "/dev/tty0", "/dev/ttyUSB1"}));
}

// A port in use as the system's console, also under a link's name: not
// listed (not even opened, so its lines stay), and refused when typed, with
// nothing opened.
void TestPortMap::consoleNeitherListedNorOpened()
{
    CPty console;
    CPty unit;
    QVERIFY(console.Valid() && unit.Valid());
    QTemporaryDir dir;
    const std::string link = dir.filePath(QStringLiteral("console")).toStdString();
    QVERIFY(QFile::link(QString::fromStdString(console.path), QString::fromStdString(link)));
    // Passed in place of the system's own lookup, so that a pseudo-terminal can act as the
    // console.
    const ConsoleSource consoles = [&console] { return std::vector<std::string> {console.path}; };

    CPortMap map;
    // The map offers the console only under the link's name, so the list has to resolve the link
    // to recognize it.
    map.SetSource([&] { return std::vector<CPortEntry> {{0, link, ""}, {0, unit.path, ""}}; });
    CPortList list(map, consoles);
    const std::vector<CPortEntry> listed = list.List();
    QCOMPARE(listed.size(), size_t(1));
    QCOMPARE(listed[0].path, unit.path);

    for (const std::string& typed : {console.path, link}) {
        CSerialLink serial;
        const CPortStatus status = ConnectUnit(serial, typed, nullptr, nullptr, CWaitClock::Monotonic(), consoles);
        QCOMPARE(status.error, OpenError::Console);
        QVERIFY(!serial.IsOpen());
        QCOMPARE(PortCauseText(status), QStringLiteral("Port je konzole systému."));
    }
    // Never opened: nothing was sent, and the port still opens exclusively.
    pollfd pfd {console.master.Get(), POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, 0), 0);
    CSerialLink serial;
    QVERIFY(serial.Open(console.path, 19200));
}

// A look started ahead (while a window is built) is what the next List
// shows, unless the map has other ports by then: then the list looks again.
void TestPortMap::lookAhead_data()
{
    QTest::addColumn<bool>("portAdded");
    QTest::newRow("same ports") << false;
    QTest::newRow("a port added meanwhile") << true;
}

void TestPortMap::lookAhead()
{
    QFETCH(bool, portAdded);
    CPty first;
    CPty second;
    QVERIFY(first.Valid() && second.Valid());
    // The path that does not exist gives the look something to leave out.
    std::vector<CPortEntry> machine {{0, first.path, ""}, {0, "/dev/tiklo-gone", ""}};
    CPortMap map;
    map.SetSource([&machine] { return machine; });
    map.Refresh();
    CPortList list(map);
    list.LookAhead();
    std::vector<std::string> expected {first.path};
    if (portAdded) {
        // Added after LookAhead has begun, so the result of that look no longer fits the machine's
        // ports and must not be shown.
        machine.push_back({0, second.path, ""});
        expected.push_back(second.path);
    }
    const auto paths = [&list] {
        std::vector<std::string> listed;
        for (const CPortEntry& entry : list.List())
            listed.push_back(entry.path);
        return listed;
    };
    // Asked twice: the first call may use the look made ahead, the second comes after it, and both
    // must give the same list.
    QCOMPARE(paths(), expected);
    QCOMPARE(paths(), expected);
}

void TestPortMap::stableName()
{
    CPty pty;
    QVERIFY(pty.Valid());
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    // A second link with a different target, so the right one has to be found by where it points
    // and not by being the only one there.
    const std::string other = byId.filePath("usb-Other_Adapter-if00-port0").toStdString();
    const std::string stable = byId.filePath("usb-Maker_Adapter_A1-if00-port0").toStdString();
    QCOMPARE(::symlink("/dev/null", other.c_str()), 0);
    QCOMPARE(::symlink(pty.path.c_str(), stable.c_str()), 0);

    QCOMPARE(StableName(pty.path, byId.path().toStdString()), stable);
    // A symbolic link someone chose is kept; so is a device with no stable name.
    QCOMPARE(StableName(stable, byId.path().toStdString()), stable);
    // A missing directory is no error: the path comes back unchanged.
    QCOMPARE(StableName("/dev/null", "/nonexistent"), "/dev/null");
    QCOMPARE(StableName("/dev/tiklo-gone", byId.path().toStdString()), "/dev/tiklo-gone");
}

void TestPortMap::memory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const CPortMemory memory(dir.filePath("tiklo.conf").toStdString());
    // No file has been written yet; that reads as an empty string, the same as nothing remembered.
    QCOMPARE(memory.Load(), "");
    // The non-ASCII letter checks that the path comes back byte for byte.
    memory.Store("/tmp/ünit");
    QCOMPARE(memory.Load(), "/tmp/ünit");
    // A new object has nothing but the file to read from, which shows that Store really wrote it.
    QCOMPARE(CPortMemory(dir.filePath("tiklo.conf").toStdString()).Load(), "/tmp/ünit");
    QCOMPARE(CPortMemory(dir.filePath("other.conf").toStdString()).Load(), "");
}

// Sets up a QCoreApplication only, so the tests run without a display. The .moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPortMap)
#include "test_port_map.moc"
