/*
 * Takes the locale from the environment and finds the program's directories on disk.
 */
#include "language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString SessionLocaleName()
{
    // The first one not empty wins, so LC_ALL overrides LANG.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString TranslationsDir(const QString& programDir)
{
    // "/usr/bin" gives "/usr/share/tiklo/translations".
    return QDir::cleanPath(programDir + QStringLiteral("/../share/tiklo/translations"));
}

QString ProgramDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Resolves the link to the running executable, then takes its directory.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}
