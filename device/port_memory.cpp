#include "port_memory.h"

#include <QFile>
#include <QSettings>

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

const QString kKey = QStringLiteral("port/last");

std::unique_ptr<QSettings> Open(const std::string& file)
{
    if (file.empty())
        return std::make_unique<QSettings>(QStringLiteral("Tiklo"), QStringLiteral("tiklo"));
    return std::make_unique<QSettings>(QFile::decodeName(file.c_str()), QSettings::IniFormat);
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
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
    struct stat st {};
    if (::lstat(devicePath.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return devicePath;
    const std::string device = RealPath(devicePath);
    DIR* dir = ::opendir(byIdDir.c_str());
    if (!dir)
        return devicePath;
    std::string stable = devicePath;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string candidate = byIdDir + "/" + entry->d_name;
        if (RealPath(candidate) == device) {
            stable = candidate;
            break;
        }
    }
    ::closedir(dir);
    return stable;
}
