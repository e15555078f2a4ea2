/*
 * Finds out which process holds a port and who may open it, without opening the port.
 * FindPortHolders turns paths into targets known by device number, then walks the process
 * directories, and ScanProcess compares each process's open descriptors with them and fills in the
 * holders. Matching by device number finds a holder that opened the port under another name. A
 * process whose descriptors cannot be listed is passed over, so a port missing from the result may
 * still be held.
 */
#include "port_check.h"
#include "platform.h"

#include "port_system.h"
#include "unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) use these majors.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// One port asked about; the holder stays empty until a scan finds one.
struct Target {
    std::string path;
    dev_t device = 0;     // st_rdev
    dev_t filesystem = 0; // st_dev: tells devpts instances apart
    int ptyIndex = -1;    // N of /dev/pts/N, else -1
    std::optional<CPortHolder> holder;
};

// Owns a directory stream opened relative to another directory's descriptor. Below a process's
// directory this keeps all lookups on that same process, even if its number is reused meanwhile.
// Fd and Next may be called only when Valid.
class CDir {
public:
    CDir(int dirFd, const char* name)
    {
        const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            // On success the stream owns the descriptor and closedir closes it; only on failure
            // must it be closed here.
            m_dir = ::fdopendir(fd);
            if (!m_dir)
                ::close(fd);
        }
    }
    ~CDir()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    CDir(const CDir&) = delete;
    CDir& operator=(const CDir&) = delete;

    bool Valid() const { return m_dir != nullptr; }
    int Fd() const { return ::dirfd(m_dir); }
    const dirent* Next() { return ::readdir(m_dir); }

private:
    DIR* m_dir = nullptr;
};

bool IsPid(const char* name)
{
    // The loop below would accept an empty name.
    if (*name == '\0')
        return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

std::string ReadSmallFile(int dirFd, const char* name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[512];
    // A single read: anything beyond 512 bytes is cut off, and an error gives the same empty text
    // as an empty file.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The pty index in a master descriptor's fdinfo ("tty-index:\tN"), else -1.
int MasterIndex(int pidDirFd, const char* fdName)
{
    const std::string info = ReadSmallFile(pidDirFd, ("fdinfo/" + std::string(fdName)).c_str());
    const size_t at = info.find("tty-index:");
    if (at == std::string::npos)
        return -1;
    // atoi skips the tab, so "tty-index:\t3" gives 3.
    return std::atoi(info.c_str() + at + std::strlen("tty-index:"));
}

std::string CommandName(int pidDirFd)
{
    std::string name = ReadSmallFile(pidDirFd, "comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}

// Works in two passes, since the descriptor of a pseudo-terminal's master may be listed after that
// of its slave: first all matches and masters are gathered, then holders are named.
void ScanProcess(int procFd, const char* pidName, std::vector<Target>& targets)
{
    const CDir pidDir(procFd, pidName);
    if (!pidDir.Valid())
        return;
    CDir fdDir(pidDir.Fd(), "fd");
    if (!fdDir.Valid())
        return;  // gone, or not ours to inspect
    std::set<size_t> holds;
    std::set<int> masters;
    while (const dirent* entry = fdDir.Next()) {
        if (entry->d_name[0] == '.')
            continue;
        // Only a node under /dev is looked at closer: pipes, sockets, files
        // and anonymous descriptors are skipped without a stat.
        char link[16];
        // The link text is not zero-terminated and may be cut at 16 bytes, which is enough to
        // compare the first five.
        const ssize_t n = ::readlinkat(fdDir.Fd(), entry->d_name, link, sizeof link);
        if (n < 5 || std::memcmp(link, "/dev/", 5) != 0)
            continue;
        struct stat st {};
        // Flag 0 follows the link, so this describes the device that is open, not the link in the
        // fd directory.
        if (::fstatat(fdDir.Fd(), entry->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode))
            continue;
        if (IsPtyMultiplexer(st.st_rdev)) {
            masters.insert(MasterIndex(pidDir.Fd(), entry->d_name));
            continue;
        }
        for (size_t i = 0; i < targets.size(); ++i) {
            const Target& t = targets[i];
            // Pseudo-terminals of separate devpts instances can share a device number, so their
            // file system must match too. For other devices the number is enough, wherever the
            // node lies.
            if (st.st_rdev == t.device && (t.ptyIndex < 0 || st.st_dev == t.filesystem))
                holds.insert(i);
        }
    }
    for (size_t i : holds) {
        Target& t = targets[i];
        // The first process found remains the holder. One that has both ends of a pseudo-terminal
        // open does not count as holding its slave. An index of -1 among the masters matches
        // nothing, as ptyIndex is tested first.
        if (t.holder || (t.ptyIndex >= 0 && masters.count(t.ptyIndex)))
            continue;
        t.holder = CPortHolder {std::atoi(pidName), CommandName(pidDir.Fd())};
    }
}

// The name a getgrgid_r/getpwuid_r lookup gives for `id`, else the number.
template <typename Entry, typename Id>
std::string EntryName(Id id, int (*lookup)(Id, Entry*, char*, size_t, Entry**), char* Entry::*name)
{
    std::vector<char> buffer(4096);
    Entry entry {};
    Entry* found = nullptr;
    // An id without an entry is no error to these lookups: they return 0 and leave found null. An
    // entry too large for the buffer fails, and also ends up as the number.
    if (lookup(id, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::to_string(id);
    return found->*name;
}

}  // namespace

// The first rule that fits decides, and each needs both read and write permission. Mode 0660 with
// group dialout gives Group "dialout", and so does 0666; with group 0, mode 0666 gives Everyone
// and 0660 gives Owner.
CDeviceAccess DeviceAccess(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupMayUse && st.st_gid != 0)
        return {CDeviceAccess::Kind::Group, EntryName<group, gid_t>(st.st_gid, ::getgrgid_r, &group::gr_name)};
    if ((st.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH))
        return {CDeviceAccess::Kind::Everyone, {}};
    return {CDeviceAccess::Kind::Owner, EntryName<passwd, uid_t>(st.st_uid, ::getpwuid_r, &passwd::pw_name)};
}

std::map<std::string, CPortHolder> FindPortHolders(const std::vector<std::string>& paths,
                                                   const std::string& procRoot)
{
    std::vector<Target> targets;
    for (const std::string& path : paths) {
        struct stat st {};
        // A path that is missing or no character device is left out, and so never appears in the
        // result.
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        Target t;
        t.path = path;
        t.device = st.st_rdev;
        t.filesystem = st.st_dev;
        // Each major covers 256 terminals: major 137, minor 4 is (137 - 136) * 256 + 4 = 260, that
        // is /dev/pts/260.
        if (major(st.st_rdev) >= kPtySlaveMajorFirst && major(st.st_rdev) <= kPtySlaveMajorLast)
            t.ptyIndex = static_cast<int>((major(st.st_rdev) - kPtySlaveMajorFirst) * 256 + minor(st.st_rdev));
        targets.push_back(std::move(t));
    }
    std::map<std::string, CPortHolder> holders;
    // Without targets the walk through all processes is spared.
    if (targets.empty())
        return holders;

    CDir proc(AT_FDCWD, procRoot.c_str());
    if (!proc.Valid())
        return holders;
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = proc.Next()) {
        // This process is skipped, so a port it has open itself is not reported as held.
        if (IsPid(entry->d_name) && self != entry->d_name)
            ScanProcess(proc.Fd(), entry->d_name, targets);
    }
    for (const Target& t : targets) {
        if (t.holder)
            holders.emplace(t.path, *t.holder);
    }
    return holders;
}

long long CurrentProcessId()
{
    return ::getpid();
}

bool ProcessRunning(long long pid)
{
    // Signal 0 sends nothing and only checks. EPERM means that the process exists but may not be
    // signalled by this user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool PortExists(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link whose device is gone counts as missing.
    return ::stat(path.c_str(), &st) == 0;
}

SystemCause CauseOfSystemError(int err)
{
    return CauseOfErrno(err);
}

// Nothing of the system's tells a loop of new ports; /dev is watched instead.
CPortChangeSignal::CPortChangeSignal() = default;

CPortChangeSignal::~CPortChangeSignal() = default;

bool CPortChangeSignal::Rearm()
{
    // Agrees with Handle(), which stays kNone here.
    return false;
}

std::string SystemErrorText(int err, const std::string&)
{
    return std::strerror(err);
}
