// tiklo-cli: which port a command runs on, and the ports command.

#include "command_parts.h"

#include "port_check.h"
#include "port_list.h"
#include "port_text.h"
#include "schedule_file.h"
#include "unit_registry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace cli {

QString PortListText(const std::vector<CPortEntry>& ports)
{
    QStringList names;
    for (const CPortEntry& port : ports)
        names << QStringLiteral("com%1 (%2)").arg(port.number).arg(PathText(port.path));
    return names.join(QStringLiteral(", "));
}

// The device path of `port` (--port in any form the port dialog takes).
int ResolvePort(CPortMap& map, const QString& port, std::string& path, QString& error)
{
    map.Refresh();
    const PortText typed = ParsePortText(QFile::encodeName(port).toStdString());
    const CPortStatus status = ResolvePortText(typed, map);
    if (!status.Usable()) {
        // A port is named as the user knows it: by its number, by the
        // path given, or (for a text that names no port) as typed.
        QString name = port.trimmed();
        if (typed.kind == PortText::Kind::Number && typed.number != 0)
            name = QStringLiteral("com%1").arg(typed.number);
        else if (typed.kind != PortText::Kind::Number)
            name = PathText(typed.path);
        error = RefusalLine(name, status);
        return kExitPort;
    }
    path = status.path;
    return kExitOk;
}

// The device path to use: the one --port given, else the port the dialog
// would offer (DefaultPort).
int ChoosePort(const CCliRequest& request, std::string& path, QString& error)
{
    CPortMap& map = *request.portMap;
    if (!request.ports.isEmpty())
        return ResolvePort(map, request.ports.front(), path, error);
    // Listing opens every free port, so it is done only when the remembered
    // port will not do.
    const std::string remembered = request.portMemory.Load();
    CDefaultPort choice = DefaultPort({}, remembered);
    std::vector<CPortEntry> ports;
    if (choice.path.empty()) {
        ports = CPortList(map).List();
        choice = DefaultPort(ports, remembered);
    }
    if (!choice.path.empty()) {
        path = choice.path;
        return kExitOk;
    }
    if (ports.empty() && choice.passedOver) {
        error = RefusalLine(PathText(choice.passedOver->path), *choice.passedOver);
        return kExitPort;
    }
    if (ports.empty()) {
        error = CCli::tr("Žádný sériový port není k dispozici; zadejte port volbou --port.");
        return kExitPort;
    }
    error = CCli::tr("Zadejte port volbou --port; k dispozici jsou: %1.").arg(PortListText(ports));
    return kExitUsage;
}

int Ports(const CCliRequest& request, CliOutput& output)
{
    const std::vector<CPortEntry> ports = CPortList(*request.portMap).List();
    if (request.json) {
        QJsonArray list;
        for (const CPortEntry& port : ports) {
            const std::string stable = StableName(port.path);
            list.append(QJsonObject {
                {QStringLiteral("number"), port.number},
                {QStringLiteral("path"), PathText(port.path)},
                {QStringLiteral("description"), QString::fromStdString(port.description)},
                {QStringLiteral("stable_path"), stable == port.path ? QJsonValue() : QJsonValue(PathText(stable))},
            });
        }
        output.Json(list);
        return kExitOk;
    }
    if (ports.empty())
        output.Line(CCli::tr("Žádný sériový port není k dispozici; zapojte kabel jednotky."));
    for (const CPortEntry& port : ports) {
        QString line = QString::fromStdString(PortEntryText(port));
        if (const std::string stable = StableName(port.path); stable != port.path)
            line += QStringLiteral("  (%1)").arg(PathText(stable));
        output.Line(line);
    }
    return kExitOk;
}

}  // namespace cli
