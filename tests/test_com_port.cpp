// The Windows side of the device layer: how a failed open of a COM port is
// told to the user.

#include "cause_text.h"
#include "com_port.h"
#include "port_check.h"
#include "port_system.h"
#include "serial_link.h"
#include "system_text.h"

#include <QtTest>

// Checks how Windows error codes become an OpenError and the Czech sentence shown to the user, and
// how real opens fail. The openErrors rows carry a code through ErrorFromWin32 into a hand-built
// CPortStatus and on to PortCauseText. The missingAndNonSerial rows go through CSerialLink and
// CheckPortOpens instead, which must agree on the reason.
Q_DECLARE_METATYPE(OpenError)

class TestComPort : public QObject {
    Q_OBJECT

private slots:
    void openErrors_data();
    void openErrors();
    void missingAndNonSerial_data();
    void missingAndNonSerial();
    void systemErrorWords_data();
    void systemErrorWords();
    void portsChangeTold();
};

void TestComPort::openErrors_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<OpenError>("error");
    QTest::addColumn<QString>("line");  // PortCauseText; a trailing "…" matches any rest

    const QString inUse = QStringLiteral("Port používá jiný program; ukončete ho, nebo zkuste jiný port.");
    QTest::newRow("held: access denied") << quint32(ERROR_ACCESS_DENIED) << OpenError::InUse << inUse;
    QTest::newRow("held: sharing violation") << quint32(ERROR_SHARING_VIOLATION) << OpenError::InUse << inUse;
    QTest::newRow("no such port") << quint32(ERROR_FILE_NOT_FOUND) << OpenError::NoDevice
                                  << QStringLiteral("Takové zařízení neexistuje; zapojte kabel jednotky, nebo zkuste jiný port.");
    QTest::newRow("no such path") << quint32(ERROR_PATH_NOT_FOUND) << OpenError::NoDevice
                                  << QStringLiteral("Takové zařízení neexistuje; zapojte kabel jednotky, nebo zkuste jiný port.");
    QTest::newRow("no serial device") << quint32(ERROR_INVALID_FUNCTION) << OpenError::NotTerminal
                                      << QStringLiteral("Zařízení není sériový port; zkuste jiný port.");
    QTest::newRow("anything else") << quint32(ERROR_GEN_FAILURE) << OpenError::Other
                                   << QStringLiteral("Port se nepodařilo otevřít (…");
}

void TestComPort::openErrors()
{
    QFETCH(quint32, code);
    QFETCH(OpenError, error);
    QFETCH(QString, line);

    CPortStatus status;
    status.path = "COM3";
    status.error = ErrorFromWin32(code);
    status.err = static_cast<int>(code);
    QCOMPARE(status.error, error);
    const QString told = PortCauseText(status);
    if (line.endsWith(QStringLiteral("…"))) {
        QVERIFY2(told.startsWith(line.chopped(1)), qPrintable(told));
        // The system's words in brackets, then what to try.
        QVERIFY2(told.contains(QStringLiteral("); ")) && told.endsWith(u'.') && told.size() > line.size() + 2,
                 qPrintable(told));
    } else {
        QCOMPARE(told, line);
    }
}

void TestComPort::missingAndNonSerial_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<OpenError>("error");

    QTest::newRow("absent port") << QStringLiteral("COM250") << OpenError::NoDevice;
    QTest::newRow("absent, full name") << QStringLiteral("\\\\.\\COM251") << OpenError::NoDevice;
    QTest::newRow("empty") << QString() << OpenError::NoDevice;
    // NUL exists and can be opened but is no serial port, so the reason must differ from that of a
    // missing device.
    QTest::newRow("null device") << QStringLiteral("NUL") << OpenError::NotTerminal;
}

// Through the real Win32 calls, both for use (CSerialLink) and for listing
// (CheckPortOpens): the link stays closed and says why.
void TestComPort::missingAndNonSerial()
{
    QFETCH(QString, path);
    QFETCH(OpenError, error);

    CSerialLink link;
    QVERIFY(!link.Open(path.toStdString(), 19200));
    QVERIFY(!link.IsOpen());
    QCOMPARE(link.LastOpenError(), error);
    QCOMPARE(link.BytesWaiting(), 0);
    // With no port behind the link the wait must report Gone, not a timeout.
    QCOMPARE(link.WaitReadable(std::chrono::milliseconds(5)), CByteChannel::WaitResult::Gone);
    QCOMPARE(CheckPortOpens(path.toStdString()).error, error);
}

// Windows' errors inside the program's sentences: the usual ones in our own
// words, others in the program's language (Czech here) or by number, never
// in another language.
void TestComPort::systemErrorWords_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("told");  // empty: Windows' own Czech text, or the number
    QTest::newRow("file not found") << quint32(ERROR_FILE_NOT_FOUND) << QStringLiteral("soubor nebo složka neexistuje");
    QTest::newRow("access denied") << quint32(ERROR_ACCESS_DENIED) << QStringLiteral("přístup odepřen");
    QTest::newRow("sharing violation") << quint32(ERROR_SHARING_VIOLATION) << QStringLiteral("používá ho jiný program");
    QTest::newRow("disk full") << quint32(ERROR_DISK_FULL) << QStringLiteral("na disku není místo");
    QTest::newRow("device failure") << quint32(ERROR_GEN_FAILURE) << QString();
}

void TestComPort::systemErrorWords()
{
    QFETCH(quint32, code);
    QFETCH(QString, told);
    const int err = static_cast<int>(code);
    const QString words = SystemErrorWords(err);
    if (!told.isEmpty()) {
        QCOMPARE(words, told);
        return;
    }
    const QString czech = QString::fromStdString(SystemErrorText(err, "cs"));
    const QString english = QString::fromStdString(SystemErrorText(err, "en"));
    QVERIFY2(words == QStringLiteral("systémová chyba %1").arg(err) || (words == czech && czech != english),
             qPrintable(words));
}

// A port added to or taken from the registry's list is told by the change
// signal, once each time it is armed; nothing is told without a change.
void TestComPort::portsChangeTold()
{
    CPortChangeSignal signal;
    QVERIFY(signal.Handle() != CPortChangeSignal::kNone);
    const HANDLE event = reinterpret_cast<HANDLE>(signal.Handle());
    QCOMPARE(::WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    HKEY ports = nullptr;
    QCOMPARE(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                               KEY_SET_VALUE, nullptr, &ports, nullptr),
             LONG(ERROR_SUCCESS));
    const wchar_t name[] = L"COM77";
    QCOMPARE(::RegSetValueExW(ports, L"\\Device\\TestSerial77", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                              sizeof name),
             LONG(ERROR_SUCCESS));
    QCOMPARE(::WaitForSingleObject(event, 10000), DWORD(WAIT_OBJECT_0));
    QCOMPARE(::WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));  // told once
    QVERIFY(signal.Rearm());
    QCOMPARE(::RegDeleteValueW(ports, L"\\Device\\TestSerial77"), LONG(ERROR_SUCCESS));
    ::RegCloseKey(ports);
    QCOMPARE(::WaitForSingleObject(event, 10000), DWORD(WAIT_OBJECT_0));
}

QTEST_GUILESS_MAIN(TestComPort)
#include "test_com_port.moc"
