/*
 * Lets processes on one computer see which devices the others have open, through small files in a
 * shared directory. Each entry is named after the process and the device and holds the device
 * path; listing believes an entry only while its process runs and its port exists.
 */
#include "unit_registry.h"

#include "platform.h"
#include "port_system.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

std::string DefaultUnitRegistryDir()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return (fs::path(runtime) / "tiklo-units").string();
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error)
        return {};
    return (temp / "tiklo-units").string();
}

std::string CUnitRegistry::EntryName(const std::string& devicePath) const
{
    // The process and the device, a file name of letters and digits only.
    std::string name = std::to_string(CurrentProcessId()) + "-";
    // Process 4211 with "/dev/ttyUSB0" gives "4211-_dev_ttyUSB0". The cast is needed because
    // isalnum is undefined for negative char values.
    for (const char c : devicePath)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return (fs::path(m_dir) / name).string();
}

bool CUnitRegistry::Add(const std::string& devicePath)
{
    if (m_dir.empty())
        return false;
    std::error_code error;
    fs::create_directories(m_dir, error);
    std::ofstream file(EntryName(devicePath), std::ios::trunc);
    file << devicePath << '\n';
    file.close();
    // Checked after closing, so a failed flush counts as well as a failed open, which is also how
    // a directory that could not be made shows up.
    return !file.fail();
}

void CUnitRegistry::Remove(const std::string& devicePath)
{
    if (m_dir.empty())
        return;
    std::error_code error;
    fs::remove(EntryName(devicePath), error);
}

std::vector<std::string> CUnitRegistry::List() const
{
    std::vector<std::string> paths;
    std::error_code error;
    if (m_dir.empty() || !fs::is_directory(m_dir, error))
        return paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir, error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long long pid = std::strtoll(name.c_str(), &end, 10);
        // The name must start with a positive number followed directly by a dash. Entries of ended
        // processes are skipped, not deleted.
        if (end == name.c_str() || *end != '-' || pid <= 0 || !ProcessRunning(pid))
            continue;
        std::ifstream file(entry.path());
        std::string path;
        if (!std::getline(file, path) || path.empty() || !PortExists(path))
            continue;
        // Two processes may have entries for the same device; it is listed once.
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}
