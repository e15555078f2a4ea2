#include "language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <iterator>

#include <windows.h>

QString SessionLocaleName()
{
    // A variable set by hand (or by a test) still decides; Windows itself
    // sets none of them.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    // The language the user chose for Windows' own texts ("cs-CZ").
    return QLocale::system().uiLanguages().value(0);
}

QString TranslationsDir(const QString& programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/translations"));
}

QString ProgramDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (length == 0 || length >= std::size(path))
        return {};
    return QFileInfo(QString::fromWCharArray(path, static_cast<int>(length))).absolutePath();
}
