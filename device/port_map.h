#pragma once

#include <optional>
#include <string>
#include <vector>

// One numbered port as the user sees it ("com3") with the device behind it.
struct CPortEntry {
    int number = 0;           // 1-based
    std::string path;         // device path, e.g. /dev/ttyUSB0
    std::string description;  // human text for the port list; may be empty
};

// Maps the 1-based port numbers of the user interface to device paths.
//
// Numbers 1..k are the machine's serial ports as last set by SetSystemPorts or
// Refresh, in the order of SortSystemPorts: USB adapters (ttyUSB, ttyACM, ...,
// anything with a USB vendor id) first, then the other ports, each group in
// natural order of the path (ttyS2 before ttyS10). Paths registered at run
// time follow as k+1, k+2, ... in registration order. Not thread-safe: used
// from the user-interface thread only.
class CPortMap {
public:
    // The process-wide map; starts empty until the application calls Refresh.
    static CPortMap& Global();

    // Re-reads the machine's serial ports (QSerialPortInfo).
    void Refresh();
    // Replaces the machine's ports (already in the order wanted).
    void SetSystemPorts(std::vector<CPortEntry> ports);
    // Forgets every registered path.
    void ClearRegistered();

    // Registers an extra device path and returns its number. A path already
    // known (also through a symlink to the same device) keeps its number.
    int Register(const std::string& path, const std::string& description = {});

    std::optional<CPortEntry> Find(int number) const;
    std::vector<CPortEntry> Entries() const;

private:
    std::vector<CPortEntry> m_system;
    std::vector<CPortEntry> m_registered;
};

// Stable order for the machine's ports, as described at CPortMap.
// `usb[i]` tells whether ports[i] is a USB device. Renumbers the result.
std::vector<CPortEntry> SortSystemPorts(std::vector<CPortEntry> ports, const std::vector<bool>& usb);

// The machine's serial ports found by QSerialPortInfo, sorted and numbered.
std::vector<CPortEntry> EnumerateSystemPorts();
