/*
 * Finds the path of the port to use, checks whether it can be used, and reports a refusal as a
 * CPortStatus that says why. Typed text or a remembered port gives the path; connecting then runs
 * the checks that open nothing, opens the link, probes for a unit and stores the port last. No
 * state is kept here between calls.
 */
#include "port_check.h"

#include "device_protocol.h"
#include "platform.h"
#include "port_system.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

std::optional<CPortHolder> FindPortHolder(const std::string& path)
{
    const auto holders = FindPortHolders({path});
    if (holders.empty())
        return std::nullopt;
    // One path went in, so the first entry is the only one.
    return holders.begin()->second;
}

CPortStatus ResolvePortText(const PortText& typed, const CPortMap& map, bool systemNumbered)
{
    CPortStatus status;
    switch (typed.kind) {
    case PortText::Kind::Empty:
        status.error = OpenError::NoDevice;
        break;
    case PortText::Kind::Number:
        // The map goes before the system's numbering: a listed 7 gives its entry's path, an
        // unlisted 7 gives "COM7" only with `systemNumbered`, and an unlisted 0 is NoDevice either
        // way.
        if (const std::optional<CPortEntry> entry = map.Find(typed.number))
            status.path = entry->path;
        else if (systemNumbered && typed.number >= 1)
            status.path = "COM" + std::to_string(typed.number);
        else
            status.error = OpenError::NoDevice;
        break;
    case PortText::Kind::Path: {
        // With an error code absolute() returns an empty path on failure instead of reporting by
        // exception; the text is then kept as typed.
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(typed.path, ignored);
        status.path = absolute.empty() ? typed.path : absolute.string();
        break;
    }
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
    // Reached also after a held port was passed over, so `path` and `passedOver` may both be set.
    // With none or several listed, `path` stays empty.
    if (listed.size() == 1)
        choice.path = listed.front().path;
    return choice;
}

SystemCause CauseOfErrno(int err)
{
    switch (err) {
    case ENOENT:
        return SystemCause::NotFound;
    case EACCES:
    case EPERM:
        return SystemCause::AccessDenied;
    case EBUSY:
    case ETXTBSY:
        return SystemCause::InUse;
    case EISDIR:
        return SystemCause::IsFolder;
    case ENOSPC:
#ifdef EDQUOT
    // Not every system defines EDQUOT; where it exists, a used-up quota counts as a full disk.
    case EDQUOT:
#endif
        return SystemCause::DiskFull;
    case EROFS:
        return SystemCause::ReadOnly;
    default:
        return SystemCause::Other;
    }
}

CPortStatus CheckPortOpens(const std::string& path)
{
    CPortStatus status;
    status.path = path;
    const CPortHandle port = OpenExclusive(path, status.error, status.err);
    if (status.error == OpenError::AccessDenied)
        status.access = DeviceAccess(path);
    return status;
}

ConsoleSource SystemConsoleSource()
{
    return [] { return SystemConsoles(); };
}

bool IsConsole(const std::string& path, const std::vector<std::string>& consoles)
{
    return std::any_of(consoles.begin(), consoles.end(),
                       [&path](const std::string& console) { return SameDevice(path, console); });
}

CPortStatus OpenPortForUse(CSerialLink& link, const std::string& path, int baud, const ConsoleSource& consoles)
{
    CPortStatus status;
    status.path = path;
    if (KnownNoTerminal(path)) {
        status.error = OpenError::NotTerminal;
        return status;
    }
    // An empty `consoles` function skips this check.
    if (consoles && IsConsole(path, consoles())) {
        status.error = OpenError::Console;
        return status;
    }
    // A program that takes the port between this look and the open is met by link.Open instead;
    // the error then comes without a holder.
    status.holder = FindPortHolder(path);
    if (status.holder) {
        status.error = OpenError::InUse;
        return status;
    }
    if (!link.Open(path, baud)) {
        status.error = link.LastOpenError();
        status.err = link.LastOpenErrno();
        if (status.error == OpenError::AccessDenied)
            status.access = DeviceAccess(path);
    }
    return status;
}

CPortStatus ConnectUnit(CSerialLink& link, const std::string& path, const CPortMemory* memory,
                        CByteChannel* probeVia, CWaitClock& clock, const ConsoleSource& consoles)
{
    CPortStatus status = OpenPortForUse(link, path, kBaudRate, consoles);
    if (!status.Usable())
        return status;
    if (!ProbeOpenedUnit(probeVia ? *probeVia : link, clock)) {
        // `error` stays None here, so `unitSilent` alone makes Usable() false.
        status.unitSilent = true;
        link.Close();
        return status;
    }
    // Stored only after the probe, so a port without an answering unit never replaces the
    // remembered one.
    if (memory)
        memory->Store(path);
    return status;
}
