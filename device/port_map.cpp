#include "port_map.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <string_view>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Natural order: runs of digits compare by value ("ttyS2" < "ttyS10"), the
// rest byte by byte. Equal by that order, plain order decides ("ttyS01" vs
// "ttyS1"), so the result is a strict weak order on distinct paths.
bool NaturalLess(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei]))
                ++ei;
            while (ej < b.size() && IsDigit(b[ej]))
                ++ej;
            std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
            da.remove_prefix(std::min(da.find_first_not_of('0'), da.size()));
            db.remove_prefix(std::min(db.find_first_not_of('0'), db.size()));
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

// The device a path stands for; a path that cannot be resolved stands for itself.
std::string Canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

void Renumber(std::vector<CPortEntry>& entries, int first)
{
    for (CPortEntry& e : entries)
        e.number = first++;
}

}  // namespace

CPortMap& CPortMap::Global()
{
    static CPortMap map;
    return map;
}

void CPortMap::Refresh()
{
    SetSystemPorts(EnumerateSystemPorts());
}

void CPortMap::SetSystemPorts(std::vector<CPortEntry> ports)
{
    m_system = std::move(ports);
    Renumber(m_system, 1);
    Renumber(m_registered, static_cast<int>(m_system.size()) + 1);
}

void CPortMap::ClearRegistered()
{
    m_registered.clear();
}

int CPortMap::Register(const std::string& path, const std::string& description)
{
    const std::string device = Canonical(path);
    for (const auto* list : {&m_system, &m_registered}) {
        for (const CPortEntry& e : *list) {
            if (e.path == path || Canonical(e.path) == device)
                return e.number;
        }
    }
    const int number = static_cast<int>(m_system.size() + m_registered.size()) + 1;
    m_registered.push_back(CPortEntry {number, path, description});
    return number;
}

std::optional<CPortEntry> CPortMap::Find(int number) const
{
    const int systemCount = static_cast<int>(m_system.size());
    if (number >= 1 && number <= systemCount)
        return m_system[static_cast<size_t>(number - 1)];
    const int index = number - systemCount - 1;
    if (index >= 0 && index < static_cast<int>(m_registered.size()))
        return m_registered[static_cast<size_t>(index)];
    return std::nullopt;
}

std::vector<CPortEntry> CPortMap::Entries() const
{
    std::vector<CPortEntry> all = m_system;
    all.insert(all.end(), m_registered.begin(), m_registered.end());
    return all;
}

std::vector<CPortEntry> SortSystemPorts(std::vector<CPortEntry> ports, const std::vector<bool>& usb)
{
    std::vector<size_t> order(ports.size());
    std::iota(order.begin(), order.end(), size_t {0});
    const auto isUsb = [&usb](size_t i) { return i < usb.size() && usb[i]; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (isUsb(a) != isUsb(b))
            return isUsb(a);
        return NaturalLess(ports[a].path, ports[b].path);
    });
    std::vector<CPortEntry> sorted;
    sorted.reserve(ports.size());
    for (size_t i : order)
        sorted.push_back(std::move(ports[i]));
    Renumber(sorted, 1);
    return sorted;
}
