#pragma once

#include "port_check.h"
#include "port_map.h"

#include <future>
#include <map>
#include <set>
#include <string>
#include <utility>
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
    // The system's consoles (`consoles`) are never listed, nor opened.
    explicit CPortList(CPortMap& map, ConsoleSource consoles = SystemConsoleSource())
        : m_map(map), m_consoles(std::move(consoles))
    {
    }

    // Refreshes the map from its source, then returns the listed ports, by number.
    std::vector<CPortEntry> List();
    // Starts the next List's look at the ports the map has now (who holds
    // them, whether they open) on a thread of its own and returns at once,
    // so that a program can build its window meanwhile. The next List waits
    // for that look and takes what it found, unless the map then has other
    // ports. The map is not touched from that thread; the list's end waits
    // for a look not taken.
    void LookAhead();
    // The last List left a port out because another program held it: only
    // asking again tells when it is free.
    bool SomeHeld() const { return m_someHeld; }

private:
    // What one look at some ports found.
    struct Look {
        std::vector<std::string> paths;      // the ports looked at
        std::set<std::string> held;          // another program holds them
        std::map<std::string, bool> opened;  // path of a free port -> it opened
    };
    // The ports of the map that are offered (numbers 1..kMaxListedPort).
    std::vector<CPortEntry> Candidates() const;
    // Looks at `paths`; a port in `known` as opened is not opened again.
    static Look LookAt(std::vector<std::string> paths, std::map<std::string, bool> known);

    CPortMap& m_map;
    ConsoleSource m_consoles;
    bool m_someHeld = false;
    std::map<std::string, bool> m_opened;  // path -> the last check opened it
    std::future<Look> m_ahead;             // started by LookAhead, not taken yet
};
