#include "port_check.h"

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

std::string SystemErrorText(int err)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                     nullptr);
    std::string utf8 = n > 0 && text ? Utf8(std::wstring(text, n)) : std::string();
    ::LocalFree(text);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
        utf8.pop_back();
    return utf8.empty() ? std::to_string(err) : utf8;
}
