/*
 * Judges from the environment, and from a trial connection to the local X server's socket, whether
 * a display can be used; names it cannot judge count as usable. Separately, a constructor and
 * destructor pair sets one environment variable and takes it back, m_chosen carrying between them
 * whether there is anything to undo.
 */
#include "display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Read by Qt's X11 backend when it connects.
const char* const kNoSharedImages = "QT_XCB_NO_MITSHM";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool ConnectUnixSocket(const std::string& path, bool abstract)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // Strictly less, so that a file path keeps a zero byte after it from the zeroed addr.
    if (path.size() + offset >= sizeof(addr.sun_path))
        return false;
    // An abstract name starts one byte later: the zero left in front is what marks it as abstract
    // on Linux.
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Counts only the bytes used: in an abstract name trailing zeros would be part of the name,
    // and no server would match.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    ::close(fd);
    return ok;
}

// False only when `display` names a local X server ("host" empty or "unix")
// that listens on neither its abstract nor its file socket. Remote and
// unusual names are left for the toolkit to judge.
bool LocalXServerAnswers(const std::string& display)
{
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos || display.front() == '/')
        return true;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return true;
    const std::string rest = display.substr(colon + 1);
    // The screen number is dropped: ":0.1" gives "0", so the socket is X0.
    const std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return true;
    const std::string socketPath = "/tmp/.X11-unix/X" + number;
    return ConnectUnixSocket(socketPath, true) || ConnectUnixSocket(socketPath, false);
}

}  // namespace

CDisplayCheck CheckDisplay()
{
    // With either set, Qt may not use X11 at all, so DISPLAY decides nothing.
    if (!Env("QT_QPA_PLATFORM").empty() || !Env("WAYLAND_DISPLAY").empty())
        return {};
    const std::string display = Env("DISPLAY");
    if (display.empty())
        return {CDisplayCheck::Problem::NotSet, {}};
    if (!LocalXServerAnswers(display))
        return {CDisplayCheck::Problem::NoAnswer, display};
    return {};
}

CImagesOverConnection::CImagesOverConnection()
{
    if (Env(kNoSharedImages).empty())
        m_chosen = ::setenv(kNoSharedImages, "1", 0) == 0;
}

CImagesOverConnection::~CImagesOverConnection()
{
    if (m_chosen)
        ::unsetenv(kNoSharedImages);
}
