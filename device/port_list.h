#pragma once

#include "port_map.h"

#include <map>
#include <string>
#include <vector>

// Ports 1..16 are offered to the user.
inline constexpr int kMaxListedPort = 16;

// How a listed port is shown: "com3  /dev/ttyUSB0 — description" (the
// description part only when there is one).
std::string PortEntryText(const CPortEntry& entry);

// The ports a user may choose from, kept up to date between calls.
//
// A port is listed when no other program holds it (FindPortHolders) and it
// opened and locked when last checked (CheckPortOpens). Listing never sets a
// port up and never writes to it. Opening a port also raises and, on close,
// drops its modem lines, so a port is opened only when it first shows up free,
// and again on later calls only while its last check failed; a port found held
// is checked afresh once it is free again. Not thread-safe.
class CPortList {
public:
    explicit CPortList(CPortMap& map) : m_map(map) {}

    // Refreshes the map from its source, then returns the listed ports, by number.
    std::vector<CPortEntry> List();
    // The last List left a port out because another program held it: only
    // asking again tells when it is free.
    bool SomeHeld() const { return m_someHeld; }

private:
    CPortMap& m_map;
    bool m_someHeld = false;
    std::map<std::string, bool> m_opened;  // path -> the last check opened it
};
