/*
 * Keeps one device path between runs in a settings store. Store() passes the path through
 * StableName() before writing, so a replugged adapter can be found again, and Load() reads back
 * what was written. Each call opens its own QSettings object; only the stored value links them.
 */
#include "port_memory.h"

#include <QFile>
#include <QSettings>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

const QString kKey = QStringLiteral("port/last");

std::unique_ptr<QSettings> Open(const std::string& file)
{
    if (file.empty())
        return std::make_unique<QSettings>(QStringLiteral("Tiklo"), QStringLiteral("tiklo"));
    return std::make_unique<QSettings>(QFile::decodeName(file.c_str()), QSettings::IniFormat);
}

std::string RealPath(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? std::string() : resolved.string();
}

}  // namespace

std::string CPortMemory::Load() const
{
    return QFile::encodeName(Open(m_file)->value(kKey).toString()).toStdString();
}

void CPortMemory::Store(const std::string& devicePath) const
{
    const auto settings = Open(m_file);
    settings->setValue(kKey, QFile::decodeName(StableName(devicePath).c_str()));
    settings->sync();
}

std::string StableName(const std::string& devicePath, const std::string& byIdDir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // symlink_status() looks at the link itself, where status() would follow it and hide that the
    // path is a link.
    const fs::file_status status = fs::symlink_status(devicePath, error);
    if (error || !fs::exists(status) || fs::is_symlink(status))
        return devicePath;
    const std::string device = RealPath(devicePath);
    for (fs::directory_iterator it(byIdDir, error), end; !error && it != end; it.increment(error)) {
        const fs::path& candidate = it->path();
        // Both sides are fully resolved: an entry linking to "../../ttyUSB0" matches the device
        // "/dev/ttyUSB0".
        if (candidate.filename().string().front() != '.' && RealPath(candidate) == device)
            return candidate.string();
    }
    return devicePath;
}
