/*
 * Checks how numbers and moments are written for a given locale, and which locale is chosen for a
 * language of the interface. Each _data slot fills a table, and Qt Test runs the slot of the same
 * name once for each row. Every call gets its QLocale as an argument, so the results do not hang
 * on the settings of the machine.
 */
#include "locale_text.h"

#include <QtTest>

// Figures and moments as each interface language writes them.
class TestLocaleText : public QObject {
    Q_OBJECT

private slots:
    void textLocale_data()
    {
        QTest::addColumn<QString>("ui");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Czech session") << "cs" << "cs_CZ" << "cs_CZ";
        QTest::newRow("no language") << "cs" << "C" << "cs_CZ";
        // The session's locale is kept only when its language is that of the texts. Otherwise the
        // language's own default is used: cs_CZ here, en_US for English in the last row.
        QTest::newRow("Slovak session, Czech texts") << "cs" << "sk_SK" << "cs_CZ";
        QTest::newRow("British session") << "en" << "en_GB" << "en_GB";
        QTest::newRow("German session, English texts") << "en" << "de_DE" << "en_US";
    }
    void textLocale()
    {
        QFETCH(QString, ui);
        QFETCH(QString, session);
        QFETCH(QString, expected);
        QCOMPARE(TextLocaleFor(ui, QLocale(session)).name(), expected);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("plain");
        // The underscore is needed, as `signed` is a keyword and QFETCH makes a variable of this
        // name.
        QTest::addColumn<QString>("signed_");
        QTest::newRow("cs tenths") << "cs_CZ" << 0.7 << 1 << "0,7" << "+0,7";
        QTest::newRow("en tenths") << "en_US" << 0.7 << 1 << "0.7" << "+0.7";
        QTest::newRow("cs negative") << "cs_CZ" << -4.16 << 1 << "-4,2" << "-4,2";
        // Rounded to nothing: no "-0".
        QTest::newRow("cs negative zero") << "cs_CZ" << -0.04 << 1 << "-0,0" << "+0,0";
        // -0.4 rounds to zero. DecimalText keeps the minus, while SignedText turns it into a plus.
        QTest::newRow("en negative zero ms") << "en_US" << -0.4 << 0 << "-0" << "+0";
        // No group separator in a figure read beside its unit.
        QTest::newRow("cs thousands") << "cs_CZ" << 5759.04 << 1 << "5759,0" << "+5759,0";
        QTest::newRow("en thousands") << "en_US" << 12345.0 << 0 << "12345" << "+12345";
    }
    void numbers()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, plain);
        QFETCH(QString, signed_);
        const QLocale l(locale);
        QCOMPARE(DecimalText(value, decimals, l), plain);
        QCOMPARE(SignedText(value, decimals, l), signed_);
    }

    void moments_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("seconds");
        QTest::addColumn<bool>("year");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cs") << "cs_CZ" << false << true << "02.01.27 16:24";
        QTest::newRow("cs without year") << "cs_CZ" << false << false << "02.01. 16:24";
        QTest::newRow("cs with seconds") << "cs_CZ" << true << true << "02.01.27 16:24:05";
        QTest::newRow("en") << "en_US" << false << true << "1/2/27 4:24 PM";
        QTest::newRow("en without year") << "en_US" << false << false << "1/2 4:24 PM";
        QTest::newRow("en with seconds") << "en_US" << true << true << "1/2/27 4:24:05 PM";
        // The language is that of en_US, but the day comes first and the clock has 24 hours: the
        // territory decides.
        QTest::newRow("en_GB without year") << "en_GB" << false << false << "02/01 16:24";
    }
    void moments()
    {
        QFETCH(QString, locale);
        QFETCH(bool, seconds);
        QFETCH(bool, year);
        QFETCH(QString, expected);
        // A one-digit day, month and second show the padding, day 2 and month 1 show the order,
        // and 16 h tells a 24-hour clock from a 12-hour one.
        const QDateTime at(QDate(2027, 1, 2), QTime(16, 24, 5));
        QCOMPARE(DateTimeText(at, {.seconds = seconds, .year = year}, QLocale(locale)), expected);
    }
};

QTEST_GUILESS_MAIN(TestLocaleText)
#include "test_locale_text.moc"
