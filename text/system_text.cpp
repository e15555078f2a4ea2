/*
 * Turns system error numbers into words, from the most specific source to the least. A number is
 * first mapped to a SystemCause, whose translated words win when it has any; otherwise the
 * system's own text or the bare number is used. The fixed texts all go through Words in the
 * context "SystemText".
 */
#include "system_text.h"

#include "language.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// The words in the program's language, also before the application object
// exists (the window program's command-line errors).
QString Words(const char* source)
{
    return QCoreApplication::instance() ? QCoreApplication::translate("SystemText", source)
                                        : ProgramTranslations().Translate("SystemText", source);
}

QString Numbered(int err)
{
    // QT_TRANSLATE_NOOP only marks the literal for extraction; the lookup happens in Words, and
    // the number goes into the translated text.
    return Words(QT_TRANSLATE_NOOP("SystemText", "systémová chyba %1")).arg(err);
}

}  // namespace

QString SystemCauseText(SystemCause cause)
{
    switch (cause) {
    // Ends in the empty text below, which tells the callers to look for words elsewhere.
    case SystemCause::Other:
        break;
    case SystemCause::NotFound:
        return Words(QT_TRANSLATE_NOOP("SystemText", "soubor nebo složka neexistuje"));
    case SystemCause::AccessDenied:
        return Words(QT_TRANSLATE_NOOP("SystemText", "přístup odepřen"));
    case SystemCause::InUse:
        return Words(QT_TRANSLATE_NOOP("SystemText", "používá ho jiný program"));
    case SystemCause::IsFolder:
        return Words(QT_TRANSLATE_NOOP("SystemText", "je to složka"));
    case SystemCause::DiskFull:
        return Words(QT_TRANSLATE_NOOP("SystemText", "na disku není místo"));
    case SystemCause::ReadOnly:
        return Words(QT_TRANSLATE_NOOP("SystemText", "disk je jen pro čtení"));
    }
    return {};
}

QString SystemErrorWords(int err)
{
    if (const QString words = SystemCauseText(CauseOfSystemError(err)); !words.isEmpty())
        return words;
    const std::string own = SystemErrorText(err, ProgramTranslations().Language().toStdString());
    return own.empty() ? Numbered(err) : QString::fromStdString(own);
}

QString ErrnoWords(int err)
{
    if (const QString words = SystemCauseText(CauseOfErrno(err)); !words.isEmpty())
        return words;
#ifdef _WIN32
    // The C library of Windows has its texts in English alone.
    return Numbered(err);
#else
    // The text is copied at once, since a later strerror call may overwrite its buffer.
    return QString::fromLocal8Bit(std::strerror(err));
#endif
}
