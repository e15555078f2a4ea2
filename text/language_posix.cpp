/*
 * Finds the program's folder through the link /proc/self/exe, with symbolic links resolved, and
 * the translations relative to that folder.
 */
#include "language.h"
#include "language_system.h"

#include <QDir>
#include <QFileInfo>

QString SystemLocaleName()
{
    return {};
}

QString RunningProgramDir()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString TranslationsDir(const QString& programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../share/tiklo/translations"));
}
