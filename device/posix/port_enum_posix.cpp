#include "port_map.h"

#include "platform.h"
#include "unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <string>

namespace {

const char* const kTtyClass = "/sys/class/tty";

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The first line of a small sysfs file, trimmed; empty when there is none.
std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    line.erase(std::find_if_not(line.rbegin(), line.rend(), space).base(), line.end());
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), space));
    return line;
}

// The USB device a tty hangs on: the nearest directory above its sysfs device
// that carries a vendor id; empty when it is no USB device.
std::string UsbDeviceDir(const std::string& name)
{
    char resolved[PATH_MAX] = {};
    const std::string device = std::string(kTtyClass) + "/" + name + "/device";
    if (!::realpath(device.c_str(), resolved))
        return {};
    std::string dir = resolved;
    while (dir.size() > 1 && dir.rfind("/sys/devices", 0) == 0) {
        if (Exists(dir + "/idVendor"))
            return dir;
        dir.erase(dir.rfind('/'));
    }
    return {};
}

// An 8250-type port the kernel reserves whether or not there is a chip
// behind it: usable only when the driver knows the chip (TIOCGSERIAL).
bool Serial8250Present(const std::string& path)
{
    const CUniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    serial_struct serial {};
    return fd.Get() >= 0 && ::ioctl(fd.Get(), TIOCGSERIAL, &serial) == 0 && serial.type != PORT_UNKNOWN;
}

}  // namespace

std::vector<CPortEntry> EnumerateSystemPorts()
{
    // The tty class holds every virtual console and pseudo-terminal too;
    // only an entry with a device behind it can be a serial port, and
    // nothing more is asked of the others.
    std::vector<CPortEntry> ports;
    std::vector<bool> usb;
    DIR* dir = ::opendir(kTtyClass);
    if (!dir)
        return {};
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string entry = std::string(kTtyClass) + "/" + name;
        struct stat st {};
        if (::lstat((entry + "/device").c_str(), &st) != 0)
            continue;
        const std::string path = "/dev/" + name;
        if (!Exists(path))
            continue;
        if (name.rfind("ttyS", 0) == 0 && !Serial8250Present(path))
            continue;
        const std::string usbDir = UsbDeviceDir(name);
        std::string description;
        if (!usbDir.empty())
            description = DescribePort(ReadLine(usbDir + "/product"), ReadLine(usbDir + "/manufacturer"));
        ports.push_back(CPortEntry {0, path, description});
        usb.push_back(!usbDir.empty());
    }
    ::closedir(dir);
    return SortSystemPorts(std::move(ports), usb);
}

std::string PortsStamp()
{
    std::string stamp;
    for (const char* dir : {"/dev", "/dev/serial/by-id"}) {
        struct stat st {};
        const timespec changed = ::stat(dir, &st) == 0 ? st.st_mtim : timespec {};
        stamp += std::to_string(changed.tv_sec) + "." + std::to_string(changed.tv_nsec) + ";";
    }
    return stamp;
}

bool SystemPortsNumbered()
{
    return false;
}
