#include "port_check.h"
#include "platform.h"

#include "com_port.h"
#include "port_system.h"

#include <windows.h>

#include <string>

namespace {

// "COM5" of "COM5", "\\.\COM5" or "\\?\COM5"; other paths as they are.
std::wstring DosName(const std::string& path)
{
    std::wstring name = WideText(path);
    if (name.rfind(L"\\\\.\\", 0) == 0 || name.rfind(L"\\\\?\\", 0) == 0)
        name.erase(0, 4);
    return name;
}

}  // namespace

// Windows cannot tell cheaply which process has a COM port open: an open
// shows the port in use (CheckPortOpens), without the other program's name.
std::map<std::string, CPortHolder> FindPortHolders(const std::vector<std::string>&, const std::string&)
{
    return {};
}

long long CurrentProcessId()
{
    return static_cast<long long>(::GetCurrentProcessId());
}

bool ProcessRunning(long long pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

bool PortExists(const std::string& path)
{
    wchar_t target[1024];
    return ::QueryDosDeviceW(DosName(path).c_str(), target, static_cast<DWORD>(std::size(target))) != 0;
}

// Who may use a COM port is not told by the system in a way worth showing.
CDeviceAccess DeviceAccess(const std::string&)
{
    return {};
}

SystemCause CauseOfSystemError(int err)
{
    switch (static_cast<DWORD>(err)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return SystemCause::NotFound;
    case ERROR_ACCESS_DENIED:
        return SystemCause::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return SystemCause::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return SystemCause::DiskFull;
    case ERROR_WRITE_PROTECT:
        return SystemCause::ReadOnly;
    default:
        return SystemCause::Other;
    }
}

std::string SystemErrorText(int err, const std::string& language)
{
    // Only in the language asked for: Windows' own language inside a
    // sentence of another reads worse than none.
    const WORD primary = language == "cs" ? LANG_CZECH : language == "en" ? LANG_ENGLISH : LANG_NEUTRAL;
    if (primary == LANG_NEUTRAL)
        return {};
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(err), MAKELANGID(primary, SUBLANG_DEFAULT),
                                     reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8 = n > 0 && text ? Utf8(std::wstring(text, n)) : std::string();
    ::LocalFree(text);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
        utf8.pop_back();
    return utf8;
}
