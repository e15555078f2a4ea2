#include "system_text.h"

#include "language.h"

#include <QCoreApplication>

#include <cstring>

namespace {

class SystemText {
    Q_DECLARE_TR_FUNCTIONS(SystemText)

public:
    static QString Numbered(int err) { return tr("systémová chyba %1").arg(err); }
};

}  // namespace

QString SystemCauseText(SystemCause cause)
{
    switch (cause) {
    case SystemCause::Other:
        break;
    case SystemCause::NotFound:
        return SystemText::tr("soubor nebo složka neexistuje");
    case SystemCause::AccessDenied:
        return SystemText::tr("přístup odepřen");
    case SystemCause::InUse:
        return SystemText::tr("používá ho jiný program");
    case SystemCause::IsFolder:
        return SystemText::tr("je to složka");
    case SystemCause::DiskFull:
        return SystemText::tr("na disku není místo");
    case SystemCause::ReadOnly:
        return SystemText::tr("disk je jen pro čtení");
    }
    return {};
}

QString SystemErrorWords(int err)
{
    if (const QString words = SystemCauseText(CauseOfSystemError(err)); !words.isEmpty())
        return words;
    const std::string own = SystemErrorText(err, ProgramTranslations().Language().toStdString());
    return own.empty() ? SystemText::Numbered(err) : QString::fromStdString(own);
}

QString ErrnoWords(int err)
{
    if (const QString words = SystemCauseText(CauseOfErrno(err)); !words.isEmpty())
        return words;
#ifdef _WIN32
    // The C library of Windows has its texts in English alone.
    return SystemText::Numbered(err);
#else
    return QString::fromLocal8Bit(std::strerror(err));
#endif
}
