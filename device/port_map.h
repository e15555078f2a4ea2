#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One numbered port as the user sees it ("com3") with the device behind it.
struct CPortEntry {
    int number = 0;           // 1-based
    std::string path;         // device path, e.g. /dev/ttyUSB0
    std::string description;  // human text for the port list; may be empty
};

// Whether the machine's ports are numbered by the system itself (Windows: the
// COM number), rather than counted by the map.
bool SystemPortsNumbered();

// Maps the 1-based port numbers of the user interface to device paths.
//
// SetSystemPorts starts a numbering: the machine's ports take 1..k in the
// order given (that of SortSystemPorts: USB adapters (ttyUSB, ttyACM, ...,
// anything with a USB vendor id) first, then the other ports, each group in
// natural order of the path, ttyS2 before ttyS10), and registered paths
// follow. From then on numbers stay with their path for the run: Refresh and
// UpdateSystemPorts give a port that appears the next number not yet given,
// and a port that vanishes is no longer found but keeps its number for when
// it comes back. Register gives a new path the next number too. Not
// thread-safe: used from the user-interface thread only.
//
// Where the machine's ports have numbers of their own (Windows: COM5 is port
// 5; see SystemPortsNumbered), those numbers are kept instead, and registered
// paths take numbers above the highest of them.
class CPortMap {
public:
    CPortMap() = default;
    // `ownNumbers`: the machine's ports keep the numbers their entries carry.
    explicit CPortMap(bool ownNumbers) : m_ownNumbers(ownNumbers) {}

    // Where Refresh finds the machine's ports, sorted and numbered from 1.
    using Source = std::function<std::vector<CPortEntry>()>;

    // Re-reads the machine's ports from the source (by default
    // CSystemPortSource) and follows them as UpdateSystemPorts does.
    void Refresh();
    // Replaces the source; an empty function restores the default.
    void SetSource(Source source);
    // Replaces the machine's ports (already in the order wanted) and
    // renumbers everything as described above.
    void SetSystemPorts(std::vector<CPortEntry> ports);
    // Follows the machine's ports within a run (see above); their order
    // decides only among ports that are new.
    void UpdateSystemPorts(const std::vector<CPortEntry>& ports);
    // Forgets every registered path, and the numbers of ports that are gone.
    void ClearRegistered();

    // Registers an extra device path and returns its number. A path already
    // known (also through a symlink to the same device) keeps its number.
    int Register(const std::string& path, const std::string& description = {});

    std::optional<CPortEntry> Find(int number) const;
    // Every port that can be found, by number.
    std::vector<CPortEntry> Entries() const;

private:
    struct Slot {
        CPortEntry entry;
        bool present = false;     // listed by the machine now
        bool registered = false;  // registered at run time
    };
    Slot* FindSlot(const std::string& path);
    bool NumberGiven(int number) const;

    std::vector<Slot> m_slots;  // by number
    int m_next = 1;
    bool m_ownNumbers = SystemPortsNumbered();
    Source m_source;
};

// Whether two paths lead to the same file (symbolic links followed); paths
// that cannot be resolved compare as written.
bool SameDevice(const std::string& a, const std::string& b);

// Stable order for the machine's ports, as described at CPortMap.
// `usb[i]` tells whether ports[i] is a USB device. Renumbers the result.
std::vector<CPortEntry> SortSystemPorts(std::vector<CPortEntry> ports, const std::vector<bool>& usb);

// A port's description from what its driver tells: "product (maker)", or
// whichever of the two says more when one already contains the other (case
// aside); empty when the driver tells neither.
std::string DescribePort(const std::string& product, const std::string& maker);

// The machine's serial ports, sorted and numbered: on Linux the entries of
// /sys/class/tty with a device behind them (8250-type ports only where the
// driver knows a chip), described by their USB device's product and maker,
// numbered by SortSystemPorts; on Windows the COM ports in the registry, by
// their own numbers.
std::vector<CPortEntry> EnumerateSystemPorts();

// EnumerateSystemPorts, asked again only when the machine's ports may have
// changed since the last call (POSIX: /dev or /dev/serial/by-id has changed;
// Windows: the COM ports listed have, whose descriptions take the whole device
// tree to find); the port map's default source.
class CSystemPortSource {
public:
    std::vector<CPortEntry> operator()();

private:
    std::optional<std::vector<CPortEntry>> m_ports;
    std::string m_stamp;  // the system's mark of its ports when m_ports was read
};
