#include "port_check.h"

#include "port_system.h"

std::optional<CPortHolder> FindPortHolder(const std::string& path)
{
    const auto holders = FindPortHolders({path});
    if (holders.empty())
        return std::nullopt;
    return holders.begin()->second;
}

CPortStatus ResolvePortText(const PortText& typed, const CPortMap& map)
{
    CPortStatus status;
    switch (typed.kind) {
    case PortText::Kind::Empty:
        status.error = OpenError::NoDevice;
        break;
    case PortText::Kind::Number:
        if (const std::optional<CPortEntry> entry = map.Find(typed.number))
            status.path = entry->path;
        else
            status.error = OpenError::NoDevice;
        break;
    case PortText::Kind::Path:
        status.path = typed.path;
        break;
    case PortText::Kind::Refused:
        status.path = typed.path;
        status.error = OpenError::NotTerminal;
        break;
    }
    return status;
}

CDefaultPort DefaultPort(const std::vector<CPortEntry>& listed, const std::string& remembered)
{
    CDefaultPort choice;
    if (!remembered.empty() && PortExists(remembered)) {
        CPortStatus status;
        status.path = remembered;
        status.holder = FindPortHolder(remembered);
        if (!status.holder) {
            choice.path = remembered;
            return choice;
        }
        status.error = OpenError::InUse;
        choice.passedOver = std::move(status);
    }
    if (listed.size() == 1)
        choice.path = listed.front().path;
    return choice;
}

CPortStatus OpenPortForUse(CSerialLink& link, const std::string& path, int baud)
{
    CPortStatus status;
    status.path = path;
    status.holder = FindPortHolder(path);
    if (status.holder) {
        status.error = OpenError::InUse;
        return status;
    }
    if (!link.Open(path, baud)) {
        status.error = link.LastOpenError();
        status.err = link.LastOpenErrno();
    }
    return status;
}

std::string PortCauseLine(const CPortStatus& status)
{
    if (status.unitSilent && status.error == OpenError::None)
        return "Jednotka na portu neodpověděla.";
    switch (status.error) {
    case OpenError::None:
        break;
    case OpenError::AccessDenied:
        return AccessDeniedLine(status.path);
    case OpenError::InUse:
        if (status.holder)
            return "Port používá jiný program (" + status.holder->name + ", PID " +
                   std::to_string(status.holder->pid) + ").";
        return "Port používá jiný program.";
    case OpenError::NoDevice:
        return "Takové zařízení neexistuje.";
    case OpenError::NotTerminal:
        return "Zařízení není sériový port.";
    case OpenError::Other:
        if (status.err != 0)
            return "Port se nepodařilo otevřít (" + SystemErrorText(status.err) + ").";
        return "Port se nepodařilo otevřít.";
    }
    return {};
}
