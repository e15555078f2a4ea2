#include "port_list.h"

#include "port_check.h"

std::string PortEntryText(const CPortEntry& entry)
{
    std::string text = "com" + std::to_string(entry.number) + "  " + entry.path;
    if (!entry.description.empty())
        text += " — " + entry.description;
    return text;
}

std::vector<CPortEntry> CPortList::List()
{
    m_map.Refresh();
    std::vector<CPortEntry> candidates;
    std::vector<std::string> paths;
    for (CPortEntry& e : m_map.Entries()) {
        if (e.number >= 1 && e.number <= kMaxListedPort) {
            paths.push_back(e.path);
            candidates.push_back(std::move(e));
        }
    }
    const std::map<std::string, CPortHolder> holders = FindPortHolders(paths);

    std::map<std::string, bool> opened;
    std::vector<CPortEntry> listed;
    m_someHeld = false;
    for (CPortEntry& e : candidates) {
        if (holders.count(e.path)) {
            m_someHeld = true;
            continue;  // checked afresh once it is free again
        }
        const auto known = m_opened.find(e.path);
        const bool ok = known != m_opened.end() && known->second ? true : CheckPortOpens(e.path).Usable();
        opened[e.path] = ok;
        if (ok)
            listed.push_back(std::move(e));
    }
    m_opened = std::move(opened);
    return listed;
}
