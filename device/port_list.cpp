/*
 * Lists the candidate ports that open and that no other program holds. LookAhead can do the slow
 * look on another thread; List takes that result when it covers the same paths, else looks itself.
 * What opened is carried from one look to the next in `m_opened`.
 */
#include "port_list.h"

#include "port_check.h"

#include <optional>
#include <system_error>
#include <utility>

std::string PortEntryText(const CPortEntry& entry)
{
    std::string text = "com" + std::to_string(entry.number) + "  " + entry.path;
    if (!entry.description.empty())
        text += " — " + entry.description;
    return text;
}

std::vector<CPortEntry> CPortList::Candidates() const
{
    std::vector<CPortEntry> candidates;
    const std::vector<std::string> consoles = m_consoles ? m_consoles() : std::vector<std::string>{};
    for (CPortEntry& e : m_map.Entries()) {
        if (e.number >= 1 && e.number <= kMaxListedPort && !IsConsole(e.path, consoles))
            candidates.push_back(std::move(e));
    }
    return candidates;
}

CPortList::Look CPortList::LookAt(std::vector<std::string> paths, std::map<std::string, bool> known)
{
    // Works on its own copies alone, so it can run beside the list's thread.
    Look look;
    look.paths = std::move(paths);
    const std::map<std::string, CPortHolder> holders = FindPortHolders(look.paths);
    for (const std::string& path : look.paths) {
        if (holders.count(path)) {
            look.held.insert(path);
            continue;  // checked afresh once it is free again
        }
        const auto found = known.find(path);
        // Only an earlier success spares the open; a port that failed is tried again at each look.
        look.opened[path] = (found != known.end() && found->second) || CheckPortOpens(path).Usable();
    }
    return look;
}

void CPortList::LookAhead()
{
    // One look at a time: the earlier result has not been collected yet.
    if (m_ahead.valid())
        return;
    std::vector<std::string> paths;
    for (const CPortEntry& e : Candidates())
        paths.push_back(e.path);
    try {
        m_ahead = std::async(std::launch::async, &CPortList::LookAt, std::move(paths), m_opened);
    } catch (const std::system_error&) {
        // No thread to spare: the next List looks itself.
    }
}

std::vector<CPortEntry> CPortList::List()
{
    m_map.Refresh();
    std::vector<CPortEntry> candidates = Candidates();
    std::vector<std::string> paths;
    for (const CPortEntry& e : candidates)
        paths.push_back(e.path);
    std::optional<Look> look;
    if (m_ahead.valid()) {
        // Waits for a look still running and empties `m_ahead`, so LookAhead can start another.
        Look ahead = m_ahead.get();
        if (ahead.paths == paths)
            look = std::move(ahead);
    }
    if (!look)
        look = LookAt(std::move(paths), m_opened);

    std::vector<CPortEntry> listed;
    m_someHeld = !look->held.empty();
    for (CPortEntry& e : candidates) {
        const auto opened = look->opened.find(e.path);
        if (opened != look->opened.end() && opened->second)
            listed.push_back(std::move(e));
    }
    // Replaced as a whole, which forgets ports now gone or held.
    m_opened = std::move(look->opened);
    return listed;
}
