#include "computer_clock.h"

#include "com_port.h"

#include <cwchar>
#include <string>

namespace {

// A REG_SZ value under the time service's parameters; empty when absent.
std::wstring TimeServiceParameter(const wchar_t* name)
{
    wchar_t value[512];
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters", name,
                       RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// Without administrator rights the time service tells neither when it last
// synchronised nor how far off the clock may be; its settings say whether
// it synchronises at all and from which server.
class CTimeServiceClock final : public CComputerClock {
public:
    ComputerClockStatus Status() override
    {
        ComputerClockStatus status;
        const std::wstring type = TimeServiceParameter(L"Type");
        if (::_wcsicmp(type.c_str(), L"NoSync") == 0) {
            status.sync = ComputerClockStatus::Sync::Unsynchronized;
            return status;
        }
        if (::_wcsicmp(type.c_str(), L"NTP") == 0 || ::_wcsicmp(type.c_str(), L"AllSync") == 0) {
            // "time.windows.com,0x9 other.example,0x1": the first server, flags dropped.
            std::wstring servers = TimeServiceParameter(L"NtpServer");
            servers = servers.substr(0, servers.find_first_of(L" ,"));
            status.source = Utf8(servers);
        }
        return status;
    }
};

}  // namespace

CComputerClock& CComputerClock::System()
{
    static CTimeServiceClock clock;
    return clock;
}
