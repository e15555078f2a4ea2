/*
 * Picks the locale for the interface's texts and writes numbers, dates and times with it.
 * TextLocale joins the loaded language with Qt's default locale, which CTranslations::Install may
 * set, so its answer can change once that has run. DateTimeText edits the locale's short patterns
 * before it formats with them.
 */
#include "locale_text.h"

#include "language.h"

#include <cmath>

QLocale TextLocaleFor(const QString& uiLanguage, const QLocale& session)
{
    const QLocale ui(uiLanguage);
    return session.language() == ui.language() ? session : ui;
}

QLocale TextLocale()
{
    return TextLocaleFor(ProgramTranslations().Language(), QLocale());
}

namespace {

QLocale Plain(QLocale locale)
{
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

QString DecimalText(double value, int decimals, const QLocale& locale)
{
    return Plain(locale).toString(value, 'f', decimals);
}

QString SignedText(double value, int decimals, const QLocale& locale)
{
    // With one decimal, -0.04 scales to -0.4 and rounds to zero, so the sign is chosen from the
    // figure shown, not from `value`.
    const double scale = std::pow(10.0, decimals);
    // Adding zero turns a negative zero positive.
    const double rounded = std::round(value * scale) / scale + 0.0;
    const QString digits = DecimalText(std::fabs(rounded), decimals, locale);
    return (rounded < 0.0 ? locale.negativeSign() : locale.positiveSign()) + digits;
}

namespace {

// The short date format without its year and the separator that joins it
// ("dd.MM.yy" → "dd.MM.", "M/d/yy" → "M/d", "yyyy-MM-dd" → "MM-dd"); a date
// written with dots keeps the dot after its last number.
QString WithoutYear(const QString& format)
{
    const qsizetype from = format.indexOf(u'y');
    if (from < 0)
        return format;
    qsizetype to = from;
    while (to < format.size() && format[to] == u'y')
        ++to;
    const auto separator = [](QChar c) { return !c.isLetter() && c != u'\''; };
    // The year stands last: in "dd.MM.yy" `start` steps back from 6 to 5, and the dot cut off
    // there is put back.
    if (to == format.size()) {
        qsizetype start = from;
        while (start > 0 && separator(format[start - 1]))
            --start;
        const bool dotted = format.mid(start, from - start).contains(u'.');
        return format.left(start) + (dotted ? QStringLiteral(".") : QString());
    }
    // The year stands first or in the middle: the separator after it goes too, the one before it
    // stays.
    while (to < format.size() && separator(format[to]))
        ++to;
    return format.left(from) + format.mid(to);
}

}  // namespace

QString DateTimeText(const QDateTime& at, DateTimeStyle style, const QLocale& locale)
{
    QString time = locale.timeFormat(QLocale::ShortFormat);
    if (style.seconds && !time.contains(u's')) {
        // The seconds go right behind the minutes, so "h:mm AP" becomes "h:mm:ss AP"; a pattern
        // without "mm" stays as it is.
        const qsizetype minutes = time.indexOf(QLatin1String("mm"));
        if (minutes >= 0)
            time.insert(minutes + 2, QLatin1String(":ss"));
    }
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    return locale.toString(at.date(), style.year ? date : WithoutYear(date)) + u' ' + locale.toString(at.time(), time);
}
