/*
 * Asks Windows, through Qt and the Win32 API, for the display language and the program's own path.
 */
#include "language.h"
#include "language_system.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <iterator>

#include <windows.h>

QString SystemLocaleName()
{
    // The language the user chose for Windows' own texts.
    return QLocale::system().uiLanguages().value(0);
}

QString RunningProgramDir()
{
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    // A result as long as the buffer means the path was cut short, so it is dropped like a
    // failure.
    if (length == 0 || length >= std::size(path))
        return {};
    return QFileInfo(QString::fromWCharArray(path, static_cast<int>(length))).absolutePath();
}

QString TranslationsDir(const QString& programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/translations"));
}
