/*
 * Keeps every known port in one vector of slots, so that a number stays with its path while the
 * port comes and goes. Refresh takes a list from the source and hands it to UpdateSystemPorts,
 * which flips presence flags and adds slots, while SetSystemPorts rebuilds the vector and numbers
 * it afresh. Find and Entries show only slots that are present or registered. After each change
 * m_next lies above every number held, so it can be given without a search.
 */
#include "port_map.h"

#include "platform.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <numeric>
#include <string_view>
#include <system_error>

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
            // Without leading zeros the longer run is the larger number, so no conversion can
            // overflow: "2" against "10" is settled by length 1 < 2. A run of zeros only gives
            // npos, which min caps to the run's length, as remove_prefix must not go past the end.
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
    // What is left is compared, not the whole lengths, since zero padding may have made equal
    // numbers differ in length. "ttyS" has nothing left against "ttyS1" and sorts first.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

// The device a path stands for; a path that cannot be resolved stands for itself.
std::string Canonical(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

bool ContainsNoCase(const std::string& text, const std::string& part)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           }) != text.end();
}

void Renumber(std::vector<CPortEntry>& entries, int first)
{
    for (CPortEntry& e : entries)
        e.number = first++;
}

}  // namespace

std::vector<CPortEntry> CSystemPortSource::operator()()
{
    // The stamp is taken before the ports are read: a change during the reading then differs from
    // the stored stamp and causes another reading on the next call.
    std::string stamp = PortsStamp();
    if (!m_ports || stamp != m_stamp) {
        m_ports = EnumerateSystemPorts();
        m_stamp = std::move(stamp);
    }
    return *m_ports;
}

void CPortMap::Refresh()
{
    // The default source is stored in the map, not made for each call, so the list it caches lasts
    // from one Refresh to the next.
    if (!m_source)
        m_source = CSystemPortSource();
    UpdateSystemPorts(m_source());
}

void CPortMap::SetSource(Source source)
{
    m_source = std::move(source);
}

void CPortMap::SetSystemPorts(std::vector<CPortEntry> ports)
{
    std::vector<Slot> slots;
    for (CPortEntry& e : ports)
        slots.push_back(Slot {std::move(e), true, false});
    // Fixed before registered paths are appended, so that each of them is checked against the
    // machine's ports alone.
    const size_t system = slots.size();
    for (Slot& slot : m_slots) {
        const auto samePath = [&slot](const Slot& s) { return s.entry.path == slot.entry.path; };
        // A registered path that the machine also lists merges into the machine's slot. A slot
        // that is neither registered nor in the new list is dropped, and its number with it.
        if (slot.registered && std::none_of(slots.begin(), slots.begin() + system, samePath))
            slots.push_back(Slot {std::move(slot.entry), false, true});
    }
    m_slots = std::move(slots);
    m_next = 1;
    // With ports 3 and 7 from the machine, m_next becomes 8 and the registered paths take 8, 9 and
    // so on.
    if (m_ownNumbers) {
        // The machine's numbers stand; registered paths follow the highest.
        for (size_t i = 0; i < system; ++i)
            m_next = std::max(m_next, m_slots[i].entry.number + 1);
        for (size_t i = system; i < m_slots.size(); ++i)
            m_slots[i].entry.number = m_next++;
        return;
    }
    for (Slot& slot : m_slots)
        slot.entry.number = m_next++;
}

void CPortMap::UpdateSystemPorts(const std::vector<CPortEntry>& ports)
{
    // Everything counts as gone until the list below names it; slots not named stay in the vector
    // to hold their numbers.
    for (Slot& slot : m_slots)
        slot.present = false;
    for (const CPortEntry& e : ports) {
        Slot* slot = FindSlot(e.path);
        if (!slot) {
            // The port's own number is used only if no slot has it, even one of a vanished port;
            // otherwise the next free number serves.
            int number = m_next;
            if (m_ownNumbers && e.number > 0 && !NumberGiven(e.number))
                number = e.number;
            // With m_next at 4, a port numbered 9 moves it to 10, while one numbered 2 leaves it
            // at 4.
            m_next = std::max(m_next, number + 1);
            m_slots.push_back(Slot {CPortEntry {number, e.path, {}}, false, false});
            // Taken after push_back, which may move the whole vector.
            slot = &m_slots.back();
        }
        slot->present = true;
        // An empty description from the machine does not wipe out the one a registered path was
        // given.
        if (!e.description.empty() || !slot->registered)
            slot->entry.description = e.description;
    }
}

void CPortMap::ClearRegistered()
{
    // Presence alone decides here, so a registered path that the machine lists now keeps its slot
    // and number.
    std::erase_if(m_slots, [](const Slot& slot) { return !slot.present; });
    for (Slot& slot : m_slots)
        slot.registered = false;
    // Numbers above the highest one left become free again: if 1 and 2 stay and 3 and 4 go, the
    // next is 3.
    m_next = 1;
    for (const Slot& slot : m_slots)
        m_next = std::max(m_next, slot.entry.number + 1);
}

bool CPortMap::NumberGiven(int number) const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [number](const Slot& s) { return s.entry.number == number; });
}

CPortMap::Slot* CPortMap::FindSlot(const std::string& path)
{
    // The path as written is tried first: it needs no file system access and also finds a port
    // whose device is gone. Only then are links resolved, for the given path and for each slot.
    for (Slot& slot : m_slots) {
        if (slot.entry.path == path)
            return &slot;
    }
    const std::string device = Canonical(path);
    for (Slot& slot : m_slots) {
        if (Canonical(slot.entry.path) == device)
            return &slot;
    }
    return nullptr;
}

int CPortMap::Register(const std::string& path, const std::string& description)
{
    if (Slot* slot = FindSlot(path)) {
        // The mark keeps the port findable under the same number after the machine stops listing
        // it.
        slot->registered = true;
        return slot->entry.number;
    }
    m_slots.push_back(Slot {CPortEntry {m_next++, path, description}, false, true});
    return m_slots.back().entry.number;
}

std::optional<CPortEntry> CPortMap::Find(int number) const
{
    for (const Slot& slot : m_slots) {
        if (slot.entry.number == number && (slot.present || slot.registered))
            return slot.entry;
    }
    return std::nullopt;
}

std::vector<CPortEntry> CPortMap::Entries() const
{
    std::vector<CPortEntry> all;
    for (const Slot& slot : m_slots) {
        if (slot.present || slot.registered)
            all.push_back(slot.entry);
    }
    // Slots lie in the order they were added; where ports carry their own numbers, 2 may have come
    // after 5.
    std::sort(all.begin(), all.end(), [](const CPortEntry& a, const CPortEntry& b) { return a.number < b.number; });
    return all;
}

bool SameDevice(const std::string& a, const std::string& b)
{
    return a == b || Canonical(a) == Canonical(b);
}

std::vector<CPortEntry> SortSystemPorts(std::vector<CPortEntry> ports, const std::vector<bool>& usb)
{
    // Indices are sorted instead of entries, because usb refers to the original positions. An
    // index beyond the end of usb counts as not USB.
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

std::string DescribePort(const std::string& product, const std::string& maker)
{
    // "Foo Adapter" by "FOO" stays "Foo Adapter", and "Adapter" by "Foo" becomes "Adapter (Foo)".
    // With both empty the empty product is returned.
    if (maker.empty() || ContainsNoCase(product, maker))
        return product;
    if (product.empty() || ContainsNoCase(maker, product))
        return maker;
    return product + " (" + maker + ")";
}
