#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Numbers, dates and times in Tiklo's own texts, written as the interface's
// language writes them: "0,7" and "16.12.26 14:30" in Czech, "0.7" and
// "12/16/26 2:30 PM" in English. Every text that shows a figure or a moment
// to a reader goes through these; JSON and the wire keep their own formats.

// The locale of the interface's texts: the session's own when it is in the
// interface's language (an English interface in an en_GB session writes
// British dates), else that language's usual one (an English interface in a
// German session writes no German dates between English words).
QLocale TextLocale();
QLocale TextLocaleFor(const QString& uiLanguage, const QLocale& session);

// `value` with `decimals` places and the locale's decimal separator, no
// group separators: "0,7", "1234,5".
QString DecimalText(double value, int decimals, const QLocale& locale = TextLocale());

// The same with its sign always: "+0,4", "-3". Rounded first, so that a
// value that rounds to nothing is "+0", never "-0".
QString SignedText(double value, int decimals, const QLocale& locale = TextLocale());

// A local moment in the locale's short format ("16.12.26 14:30"); with
// `seconds`, the time keeps its seconds ("16.12.26 14:30:05"); without
// `year`, the date leaves its year out ("16.12. 14:30", "12/16 2:30 PM").
struct DateTimeStyle {
    bool seconds = false;
    bool year = true;
};
QString DateTimeText(const QDateTime& at, DateTimeStyle style = {}, const QLocale& locale = TextLocale());
