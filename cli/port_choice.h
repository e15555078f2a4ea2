#pragma once

// How tiklo-cli finds its port. Stand-ins, each self-contained, until the
// device layer offers the typed port text, the remembered port, the listing
// that leaves ports untouched and the cause lines; then these go.

#include "port_map.h"
#include "serial_link.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

struct CListedPort {
    CPortEntry entry;        // number as in the port dialog, device path, description
    std::string stablePath;  // a /dev/serial/by-id link to the same device; empty when none
};

// The machine's serial ports that can be opened now, numbered as in the port
// dialog. A port is only opened and locked to tell, never set up or written.
std::vector<CListedPort> ListUsablePorts();

// The device path `text` names: "com3" or "3" (port 3 of the machine's ports,
// numbered as in the port dialog), a name under /dev ("ttyUSB0") or a path.
// False with a Czech line in `error` when it names no port.
bool ResolvePortText(const QString& text, std::string& path, QString& error);

// The device path of the last port on which a unit answered, if any
// (QSettings "Tiklo"/"tiklo", key "port/last").
std::optional<std::string> RememberedPort();
// Remembers `path`; pseudo-terminals under /dev/pts are not remembered, as
// their numbers are soon reused by other terminals.
void RememberPort(const std::string& path);

// One Czech line saying why `link` could not open `path`.
QString OpenFailureText(const CSerialLink& link, const std::string& path);
