// The schedule file: what the reader refuses and why (as the user is told
// it), and that what it accepts comes out of the writer in one canonical text.

#include "cause_text.h"
#include "schedule_file.h"
#include "system_text.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

// A complete file with `starts` as its "starts" value and `extra` keys first.
QByteArray Document(const QByteArray& starts, const QByteArray& extra = {})
{
    // The keys in extra land straight after the opening brace, so a non-empty extra must end with
    // a comma and a space. With none, the braces hold just the three required keys.
    return "{" + extra + "\"format\": \"tiklo-schedule\", \"version\": 1, \"starts\": " + starts + "}";
}

// The argument is raw JSON, not a time: a caller that wants a string passes the quotes too, which
// lets the rows below put a bare number or null in this place.
QByteArray Starts(const QByteArray& third = "\"2027-01-01T08:00:00\"")
{
    // Seven entries, an hour apart from 06:00 to 12:00. The replaceable one has index 2, so errors
    // about it read "starts[2] (Start 3)".
    return "[\"2027-01-01T06:00:00\", \"2027-01-01T07:00:00\", " + third +
           ", \"2027-01-01T09:00:00\", \"2027-01-01T10:00:00\", \"2027-01-01T11:00:00\", \"2027-01-01T12:00:00\"]";
}

}  // namespace

// Each _data slot fills a table, and Qt Test runs the slot of the same name once per row, fetching
// the columns by name. A column name or type changed in one must be changed in the other.
class TestScheduleFile : public QObject {
    Q_OBJECT

private slots:
    // Apart from the rows about broken JSON, a row should have one fault, or rely on a fixed order
    // of checks, because the whole message is compared.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("není platný JSON (řádek 1, sloupec 1)");
        QTest::newRow("broken on line 2") << QByteArray("{\n  \"format\" \"x\"}")
                                          << QStringLiteral("není platný JSON (řádek 2, sloupec 12)");
        // The position is that of the second key's opening quote: the first pair, its comma and
        // the space end at column 9.
        QTest::newRow("key twice") << QByteArray("{\"a\": 1, \"a\": 2}")
                                   << QStringLiteral("klíč „a“ je uveden dvakrát (řádek 1, sloupec 10)");
        QTest::newRow("key twice, once escaped") << QByteArray("{\"a\": 1,\n\"\\u0061\": 2}")
                                                 << QStringLiteral("klíč „a“ je uveden dvakrát (řádek 2, sloupec 1)");
        // A key counts as repeated just within its own object. Here each nested object has its own
        // "a", so the text gets past that check and fails on the first required key instead.
        QTest::newRow("same key in two objects") << QByteArray("{\"a\": {\"a\": [{\"a\": 1}]}}")
                                                 << QStringLiteral("chybí klíč „format“");
        QTest::newRow("array") << QByteArray("[1]") << QStringLiteral("není rozvrh (očekáván objekt JSON)");
        // Valid JSON that no document holds is still no schedule, not broken JSON.
        for (const char* scalar : {"\"rozvrh\"", "null", " 42\n", "true"})
            QTest::addRow("top-level %s", scalar) << QByteArray(scalar) << QStringLiteral("není rozvrh (očekáván objekt JSON)");
        // Put inside brackets, this text would pass for an array of two numbers, so a reader that
        // wraps a scalar that way must still refuse it. The error points at the start, not at the
        // comma.
        QTest::newRow("two values") << QByteArray("1, 2") << QStringLiteral("není platný JSON (řádek 1, sloupec 1)");
        QTest::newRow("bracket inside") << QByteArray("1], [2") << QStringLiteral("není platný JSON (řádek 1, sloupec 1)");
        // The empty "starts" is wrong too, but the absent format is what gets reported, so that
        // check has to come first.
        QTest::newRow("no format") << QByteArray("{\"version\": 1, \"starts\": []}")
                                   << QStringLiteral("chybí klíč „format“");
        QTest::newRow("no starts") << QByteArray("{\"format\": \"tiklo-schedule\", \"version\": 1}")
                                   << QStringLiteral("chybí klíč „starts“");
        QTest::newRow("other format") << QByteArray(Document(Starts())).replace("tiklo-schedule", "tiklo")
                                      << QStringLiteral("„format“ je „tiklo“, má být „tiklo-schedule“");
        // The value holds a real line feed and tab once the JSON is parsed. The message shows them
        // as \n and \x09, which keeps it on one line.
        QTest::newRow("format on two lines") << QByteArray(Document(Starts())).replace("tiklo-schedule", "tiklo\\n\\tx")
                                             << QStringLiteral("„format“ je „tiklo\\n\\x09x“, má být „tiklo-schedule“");
        QTest::newRow("version 2") << QByteArray(Document(Starts())).replace("\"version\": 1", "\"version\": 2")
                                   << QStringLiteral("nepodporovaná verze („version“ je 2, známa je jen 1)");
        // The number 1 would be accepted, the string "1" is not. The quotes around it in the
        // message are what tells the user the difference.
        QTest::newRow("version as text") << QByteArray(Document(Starts())).replace("\"version\": 1", "\"version\": \"1\"")
                                         << QStringLiteral("nepodporovaná verze („version“ je „1“, známa je jen 1)");
        QTest::newRow("starts an object") << Document("{}") << QStringLiteral("„starts“ je {}, má být pole sedmi časů");
        // A long value is quoted as compact JSON and cut: 6 characters up to the inner opening
        // quote, 53 letters and the ellipsis make 60. The space after the colon in the input is
        // gone.
        QTest::newRow("starts a long object")
            << Document("{\"a\": \"" + QByteArray(100, 'a') + "\"}")
            << QStringLiteral("„starts“ je {\"a\":\"%1…, má být pole sedmi časů").arg(QString(53, u'a'));
        QTest::newRow("eight starts") << Document(QByteArray(Starts()).replace("]", ", \"2027-01-01T13:00:00\"]"))
                                      << QStringLiteral("počet časů v „starts“ je 8, má být 7");
        // The last entry is no time at all, yet the count is reported, so the length is checked
        // before the entries are.
        QTest::newRow("three starts") << Document("[\"2027-01-01T06:00:00\", \"2027-01-01T07:00:00\", \"x\"]")
                                      << QStringLiteral("počet časů v „starts“ je 3, má být 7");
        // The index counts from 0 and the Start number from 1. The placeholder has no quotes of
        // its own, since strings are shown quoted but numbers and null bare.
        const QString third = QStringLiteral("starts[2] (Start 3) je %1, není platné datum a čas (RRRR-MM-DDTHH:MM:SS)");
        QTest::newRow("31.02.") << Document(Starts("\"2027-02-31T08:00:00\"")) << third.arg(QStringLiteral("„2027-02-31T08:00:00“"));
        // 2100 is divisible by 100 but not by 400, so it has no 29 February. The accepted rows of
        // canonical_data hold the opposite case, 2400.
        QTest::newRow("29.02. of 2100") << Document(Starts("\"2100-02-29T08:00:00\"")) << third.arg(QStringLiteral("„2100-02-29T08:00:00“"));
        // Four digits are not enough: the year itself must be at least 100, and canonical_data has
        // 0100 as the lowest accepted one.
        QTest::newRow("year 99") << Document(Starts("\"0099-12-31T08:00:00\"")) << third.arg(QStringLiteral("„0099-12-31T08:00:00“"));
        QTest::newRow("24:00") << Document(Starts("\"2027-01-01T24:00:00\"")) << third.arg(QStringLiteral("„2027-01-01T24:00:00“"));
        QTest::newRow("leap second") << Document(Starts("\"2027-01-01T23:59:60\"")) << third.arg(QStringLiteral("„2027-01-01T23:59:60“"));
        QTest::newRow("with a zone") << Document(Starts("\"2027-01-01T08:00:00Z\"")) << third.arg(QStringLiteral("„2027-01-01T08:00:00Z“"));
        QTest::newRow("space, no T") << Document(Starts("\"2027-01-01 08:00:00\"")) << third.arg(QStringLiteral("„2027-01-01 08:00:00“"));
        // The first digit is a full-width 2, which QChar::isDigit also counts as a digit. The
        // reader must take ASCII digits alone.
        QTest::newRow("wide digits") << Document(Starts("\"２027-01-01T08:00:00\"")) << third.arg(QStringLiteral("„２027-01-01T08:00:00“"));
        QTest::newRow("a number") << Document(Starts("20270101")) << third.arg(QStringLiteral("20270101"));
        // A start must be a time, unlike "clock" and "port", which canonical_data shows may be
        // null.
        QTest::newRow("null") << Document(Starts("null")) << third.arg(QStringLiteral("null"));
        QTest::newRow("bad clock") << Document(Starts(), "\"clock\": \"2027-13-01T00:00:00\", ")
                                   << QStringLiteral("„clock“ je „2027-13-01T00:00:00“, není platné datum a čas "
                                                     "(RRRR-MM-DDTHH:MM:SS)");
        QTest::newRow("port a number") << Document(Starts(), "\"port\": 3, ")
                                       << QStringLiteral("„port“ je 3, má být text");
        // The spaces alone reach the limit and the rest of the text goes over it. An unknown key
        // is otherwise accepted, so the size is the sole reason to refuse.
        QTest::newRow("too large") << Document(Starts(), "\"note\": \"" + QByteArray(kMaxScheduleFileSize, ' ') + "\", ")
                                   << QStringLiteral("soubor je větší než 64 KiB");
    }

    void refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        CSchedule out;
        // A marker set before the call: a refused text must leave the caller's schedule as it was,
        // not half filled.
        out.port = "untouched";
        CScheduleError got;
        QVERIFY(!ParseSchedule(text, out, got));
        QCOMPARE(ScheduleErrorText(got), error);
        QCOMPARE(out.port, std::string("untouched"));
    }

    void canonical_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("minimal") << Document(Starts());
        // Keys the reader does not know are skipped, and so is "raw", which the writer itself adds
        // for values that are no dates.
        QTest::newRow("unknown keys and raw") << Document(Starts(), "\"raw\": {\"2\": \"x\"}, \"note\": [1, {}], ");
        QTest::newRow("null clock and port") << Document(Starts(), "\"clock\": null, \"port\": null, ");
        QTest::newRow("empty port") << Document(Starts(), "\"port\": \"\", ");
        // The version is compared as a number, so 1.0 is the same as 1.
        QTest::newRow("version 1.0") << QByteArray(Document(Starts())).replace("\"version\": 1", "\"version\": 1.0");
        // The port takes a non-ASCII letter, an escaped quote and backslash, a zero byte, a line
        // feed and half of a surrogate pair, which has no valid UTF-8 form. Whatever the first
        // read makes of them has to survive writing and reading again.
        QTest::newRow("odd port") << Document(Starts(), "\"port\": \"/dev/ttyÚ\\\"\\\\\\u0000\\n\\ud800\", ");
        // Years 0100 and 9999 are the ends tried here, and 2400 and 2028 are leap years. Three
        // equal starts, and starts out of order, are accepted too.
        QTest::newRow("calendar edges") << Document(
            "[\"0100-01-01T00:00:00\", \"9999-12-31T23:59:59\", \"2400-02-29T12:00:00\", \"2028-02-29T00:00:00\", "
            "\"2027-01-01T06:00:00\", \"2027-01-01T06:00:00\", \"2027-01-01T06:00:00\"]",
            "\"clock\": \"2026-12-15T14:02:11\", \"port\": \"/dev/ttyUSB0\", ");
    }

    // Accepted, written, read back: the same schedule, and the same text again.
    void canonical()
    {
        QFETCH(QByteArray, text);
        CSchedule first;
        CScheduleError error;
        QVERIFY2(ParseSchedule(text, first, error), qPrintable(ScheduleErrorText(error)));
        const QByteArray written = WriteSchedule(first);
        CSchedule second;
        QVERIFY2(ParseSchedule(written, second, error), qPrintable(ScheduleErrorText(error)));
        // The comparison is with the first schedule read, not with the input text, which may hold
        // extra keys or another layout.
        QVERIFY(second == first);
        QCOMPARE(WriteSchedule(second), written);
    }

    void writtenText()
    {
        CSchedule schedule;
        for (int slot = 0; slot < kSlotCount; ++slot)
            schedule.starts[slot] = {1, 1, 2027, 6 + slot, 0, 0};
        schedule.clock = DeviceTimestamp {15, 12, 2026, 14, 2, 11};
        schedule.port = "/dev/ttyUSB0";
        // The order of keys, the indent of four spaces and the final line feed are all part of the
        // format. A QJsonObject would sort the keys and put "clock" ahead of "format".
        const QByteArray expected = "{\n"
                                    "    \"format\": \"tiklo-schedule\",\n"
                                    "    \"version\": 1,\n"
                                    "    \"port\": \"/dev/ttyUSB0\",\n"
                                    "    \"clock\": \"2026-12-15T14:02:11\",\n"
                                    "    \"starts\": [\n"
                                    "        \"2027-01-01T06:00:00\",\n"
                                    "        \"2027-01-01T07:00:00\",\n"
                                    "        \"2027-01-01T08:00:00\",\n"
                                    "        \"2027-01-01T09:00:00\",\n"
                                    "        \"2027-01-01T10:00:00\",\n"
                                    "        \"2027-01-01T11:00:00\",\n"
                                    "        \"2027-01-01T12:00:00\"\n"
                                    "    ]\n"
                                    "}\n";
        QCOMPARE(WriteSchedule(schedule), expected);

        // What a unit reported that is no date: null, and its raw text.
        schedule.starts[4] = {31, 2, 2005, 10, 0, 0};
        schedule.clock = DecodeTimestamp("x1.12.2026 14:02:11");
        CScheduleRaw raw;
        raw.starts[4] = "31.02.2005 10:00:00";
        // The length counts every byte: 18 printable ones and the control byte at the end.
        raw.clock = std::string("x1.12.2026 14:02:1\x01", 19);
        const QByteArray withRaw = WriteSchedule(schedule, raw);
        QVERIFY(withRaw.contains("    \"clock\": null,\n"));
        // The null keeps its place between the 09:00 and 11:00 entries, so the later starts do not
        // move to another slot.
        QVERIFY(withRaw.contains("        \"2027-01-01T09:00:00\",\n        null,\n        \"2027-01-01T11:00:00\",\n"));
        // The control byte first becomes the visible text \x01, whose backslash JSON then doubles.
        // Slots are keyed by their index from 0, and those without raw text get no entry.
        QVERIFY(withRaw.endsWith("    ],\n"
                                 "    \"raw\": {\n"
                                 "        \"clock\": \"x1.12.2026 14:02:1\\\\x01\",\n"
                                 "        \"4\": \"31.02.2005 10:00:00\"\n"
                                 "    }\n"
                                 "}\n"));
        CSchedule back;
        CScheduleError error;
        // What was written for a unit with an invalid start cannot be loaded back: the reader
        // stops at the null and does not fall back on "raw". The null clock raises no error.
        QVERIFY(!ParseSchedule(withRaw, back, error));
        QCOMPARE(ScheduleErrorText(error), QStringLiteral("starts[4] (Start 5) je null, není platné datum a čas (RRRR-MM-DDTHH:MM:SS)"));
    }

    void saveAndLoad()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // One element more than there are starts: the last row is the clock.
        std::array<DeviceTimestamp, kSlotCount + 1> rows {};
        for (int row = 0; row <= kSlotCount; ++row)
            rows[row] = {row + 1, 3, 2027, row, 15, 0};
        const CSchedule schedule = ScheduleFromRows(rows, "/dev/ttyACM0");
        // Each row's day is its index plus 1, so a mixed-up row would show. The clock, at index 7,
        // must have day 8.
        QCOMPARE(schedule.clock->day, kSlotCount + 1);
        const QString path = dir.filePath(QStringLiteral("rozvrh.json"));
        CScheduleError error;
        QVERIFY2(SaveScheduleFile(path, schedule, error), qPrintable(ScheduleErrorText(error)));
        CSchedule loaded;
        QVERIFY2(LoadScheduleFile(path, loaded, error), qPrintable(ScheduleErrorText(error)));
        QVERIFY(loaded == schedule);

        const QString missing = dir.filePath(QStringLiteral("chybí.json"));
        QVERIFY(!LoadScheduleFile(missing, loaded, error));
        const QString openText = ScheduleErrorText(error);
        QVERIFY2(openText.startsWith(missing + QStringLiteral(": soubor nelze otevřít (")), qPrintable(openText));
        // Saving does not create the folders on the way to the file.
        QVERIFY(!SaveScheduleFile(dir.filePath(QStringLiteral("no/such/folder.json")), schedule, error));
        const QString saveText = ScheduleErrorText(error);
        QVERIFY2(saveText.contains(QStringLiteral("rozvrh nelze uložit")), qPrintable(saveText));
        QCOMPARE(error.kind, CScheduleError::Kind::CannotSave);
    }

    // A file that cannot be used is told why in our own words, not in the
    // system's (which may be another language than the program's).
    void fileCauseInOwnWords_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("name");  // in the temporary folder, which holds a folder "dir"
        QTest::addColumn<QString>("told");
        QTest::newRow("open: missing") << false << QStringLiteral("chybí.json")
                                       << QStringLiteral("soubor nelze otevřít (soubor nebo složka neexistuje)");
        QTest::newRow("open: a folder") << false << QStringLiteral("dir")
                                        << QStringLiteral("soubor nelze otevřít (je to složka)");
        QTest::newRow("save: no such folder") << true << QStringLiteral("no/such.json")
                                              << QStringLiteral("rozvrh nelze uložit (soubor nebo složka neexistuje)");
        QTest::newRow("save: a folder") << true << QStringLiteral("dir")
                                        << QStringLiteral("rozvrh nelze uložit (je to složka)");
    }
    void fileCauseInOwnWords()
    {
        QFETCH(bool, save);
        QFETCH(QString, name);
        QFETCH(QString, told);
        QTemporaryDir dir;
        // The folder is made anew for each row, so that "dir" exists both as something to open and
        // as something to save over.
        QVERIFY(dir.isValid() && QDir(dir.path()).mkdir(QStringLiteral("dir")));
        const QString path = dir.filePath(name);
        CScheduleError error;
        CSchedule schedule;
        // The same empty schedule serves as the source of a save and the target of a load; neither
        // call is meant to succeed.
        QVERIFY(!(save ? SaveScheduleFile(path, schedule, error) : LoadScheduleFile(path, schedule, error)));
        QCOMPARE(ScheduleErrorText(error), path + QStringLiteral(": ") + told);
    }

    // The usual causes of the C library's errors in our words; others in the
    // system's, never an empty text.
    void errnoWords_data()
    {
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("told");  // empty: the system's own text
        QTest::newRow("ENOENT") << ENOENT << QStringLiteral("soubor nebo složka neexistuje");
        QTest::newRow("EACCES") << EACCES << QStringLiteral("přístup odepřen");
        QTest::newRow("EPERM") << EPERM << QStringLiteral("přístup odepřen");
        QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("na disku není místo");
        QTest::newRow("EROFS") << EROFS << QStringLiteral("disk je jen pro čtení");
        // EXDEV stands for the errors without words of our own; the empty text makes the test take
        // its other branch.
        QTest::newRow("EXDEV") << EXDEV << QString();
    }
    void errnoWords()
    {
        QFETCH(int, err);
        QFETCH(QString, told);
        const QString words = ErrnoWords(err);
        // Two things are checked: the cause has no text of its own, and the words are still not
        // empty, so they come from the fallback.
        if (told.isEmpty())
            QVERIFY2(!words.isEmpty() && SystemCauseText(CauseOfErrno(err)).isEmpty(), qPrintable(words));
        else
            QCOMPARE(words, told);
        QCOMPARE(SystemErrorWords(err).isEmpty(), false);
    }
};

// No application object is created, so the code tested here has to work without one and without an
// event loop.
QTEST_APPLESS_MAIN(TestScheduleFile)
#include "test_schedule_file.moc"
