#pragma once

#include "byte_channel.h"
#include "port_map.h"
#include "port_memory.h"
#include "port_text.h"
#include "serial_link.h"
#include "wait_clock.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A process that has a port's device open.
struct CPortHolder {
    int pid = 0;
    std::string name;  // the process's command name (/proc/<pid>/comm)
};

// Other programs that have the devices at `paths` open, found by device
// number in every /proc/<pid>/fd as fuser does; keyed by the path as given,
// naming the holder with the lowest pid. Not counted: this process (its own
// links lock the port), processes that may not be inspected, and for a
// pseudo-terminal a process that holds its master side (the far end of the
// line, such as the simulated unit, which also keeps the terminal side open).
// Reads /proc only; touches no device. `procRoot` is for tests.
std::map<std::string, CPortHolder> FindPortHolders(const std::vector<std::string>& paths,
                                                   const std::string& procRoot = "/proc");
std::optional<CPortHolder> FindPortHolder(const std::string& path);

// The devices the kernel uses as its console ("/dev/ttyS0" for a serial
// console), which are never a unit's port. POSIX: the names in /proc/consoles
// and in /sys/class/tty/console/active, read under `root` (for tests); none
// on Windows. Reads those files only.
std::vector<std::string> SystemConsoles(const std::string& root = "");
// Where the consoles come from: SystemConsoles() by default, a list of its own
// in a test.
using ConsoleSource = std::function<std::vector<std::string>()>;
ConsoleSource SystemConsoleSource();
// Whether `path` is one of `consoles` (symbolic links followed).
bool IsConsole(const std::string& path, const std::vector<std::string>& consoles);

// Who may use a device, for telling why access to it was denied: the
// members of its group `name`, when that group may read and write it and is
// not root; else everyone, or only its owner `name`. Unknown when the device
// could not be looked at, and always on Windows.
struct CDeviceAccess {
    enum class Kind { Unknown, Group, Everyone, Owner };
    Kind kind = Kind::Unknown;
    std::string name;  // the group's or the owner's name (a number when it has none)
};

// Whether a port can be used, and if not, why: all that telling the user
// needs, recorded when the port was refused.
struct CPortStatus {
    OpenError error = OpenError::None;
    int err = 0;                        // errno of the failed step, 0 when none
    std::string path;                   // the device looked at
    std::optional<CPortHolder> holder;  // with InUse: the other program, when known
    CDeviceAccess access;               // with AccessDenied: who may use the device
    bool unitSilent = false;            // it opened, but no unit answered

    bool Usable() const { return error == OpenError::None && !unitSilent; }
};

// The device a typed port names, before anything is opened: a number's
// device in `map`, a path made absolute, and a refused text as NotTerminal.
// A number the map lacks is NoDevice, except where the system numbers the
// ports itself (`systemNumbered`, Windows: COM7 is 7): then it is tried by
// name ("COM7"), as some virtual and Bluetooth port drivers list no ports,
// and only a failing open tells that it does not exist. Only the map is
// looked at; status.path is the device's path, empty when there is none.
CPortStatus ResolvePortText(const PortText& typed, const CPortMap& map, bool systemNumbered = SystemPortsNumbered());

// The port to take when none is typed, as the port dialog preselects it and
// tiklo-cli uses it: the remembered port while it exists and no other program
// has it open (a pseudo-terminal's name, for one, may by now belong to
// somebody's terminal), else the only port listed.
struct CDefaultPort {
    std::string path;                     // empty: nothing to take
    std::optional<CPortStatus> passedOver;  // the remembered port, when another program held it
};
CDefaultPort DefaultPort(const std::vector<CPortEntry>& listed, const std::string& remembered);

// For listing: whether `path` opens for this process alone, checked by
// opening it as a link would and closing it again at once. Nothing is set or
// written.
CPortStatus CheckPortOpens(const std::string& path);

// For use: opens `link` on `path` at `baud` unless it is known to be no
// terminal without opening it (NotTerminal, before anything else is looked at),
// it is one of the system's consoles (Console), or another program holds the
// port (FindPortHolder), in which case the port is not opened at all. On
// failure the link stays closed.
CPortStatus OpenPortForUse(CSerialLink& link, const std::string& path, int baud,
                           const ConsoleSource& consoles = SystemConsoleSource());

// Who may use the device at `path`, looked at when an open of it was denied
// (OpenPortForUse, CheckPortOpens record it in CPortStatus::access).
CDeviceAccess DeviceAccess(const std::string& path);

// Connecting to a unit, as the port dialog and tiklo-cli do it: opens `link`
// on `path` for use (OpenPortForUse), checks that a unit answers
// (ProbeOpenedUnit: a greeting is let end first; through `probeVia` when
// given: a channel over `link`, such as a traced one, with its waits on
// `clock`) and then remembers the port in `memory` when
// given. The link stays open only when a unit answered; status.unitSilent
// tells a port that opened but did not answer.
CPortStatus ConnectUnit(CSerialLink& link, const std::string& path, const CPortMemory* memory,
                        CByteChannel* probeVia = nullptr, CWaitClock& clock = CWaitClock::Monotonic(),
                        const ConsoleSource& consoles = SystemConsoleSource());
