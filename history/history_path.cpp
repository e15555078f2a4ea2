#include "history_path.h"

#include <QStandardPaths>
#include <QString>

std::string HistoryFilePath()
{
    const QString given = qEnvironmentVariable("TIKLO_HISTORY");
    if (!given.isEmpty())
        return given.toStdString();
    // The window's own AppLocalDataLocation ("Tiklo"), named outright so that
    // tiklo-cli (another application name) finds the same file.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return (data + QStringLiteral("/Tiklo/history.sqlite")).toStdString();
}
