#include "port_map.h"

#include "com_port.h"
#include "platform.h"
#include "port_system.h"

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>

namespace {

// The class of serial and parallel ports ({4D36E978-E325-11CE-BFC1-08002BE10318}).
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A string value of at most 255 characters, without its terminator.
std::wstring TrimmedValue(const wchar_t* data, DWORD bytes)
{
    // Registry sizes are in bytes and normally include the terminator: "COM3" arrives as 10 bytes,
    // so 5 characters, and the loop below takes the trailing zero off again.
    std::wstring value(data, bytes / sizeof(wchar_t));
    while (!value.empty() && (value.back() == L'\0' || std::iswspace(value.back())))
        value.pop_back();
    return value;
}

// n of "COMn" (any case), else 0.
int ComNumber(const std::wstring& name)
{
    // Four to seven characters leave room for one to four digits, so the sum below cannot
    // overflow: "com12" gives 12, while "COM" and "COM12345" give 0.
    if (name.size() < 4 || name.size() > 7 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
        return 0;
    int number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return 0;
        number = number * 10 + (name[i] - L'0');
    }
    return number;
}

// The device descriptions Windows keeps for the ports it knows ("USB Serial
// Port"), by COM number; empty where it has none (so under wine).
std::map<int, std::string> PortDescriptions()
{
    std::map<int, std::string> descriptions;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return descriptions;
    // The setup API checks cbSize and refuses the structure when it is not set.
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[256] = {};
        // One character is held back from the size offered, so the zeroed array still ends in a
        // terminator when a value fills the rest.
        DWORD bytes = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                                              &bytes) == ERROR_SUCCESS && type == REG_SZ;
        ::RegCloseKey(key);
        // The class also holds parallel ports: a name such as "LPT1" yields 0 and is skipped, as
        // is a device whose PortName is missing or not a string.
        const int number = named ? ComNumber(TrimmedValue(name, bytes)) : 0;
        if (number <= 0)
            continue;
        wchar_t text[256] = {};
        DWORD size = 0;
        if (::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(text),
                                                sizeof text - sizeof(wchar_t), &size))
            descriptions[number] = Utf8(TrimmedValue(text, size));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return descriptions;
}

// Every serial port the system has set up ("\Device\Serial0" = "COM1"), by
// number, without descriptions. Cheap: one registry key.
std::vector<CPortEntry> ListedPorts()
{
    std::vector<CPortEntry> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    // Values are addressed by index, so an unreadable or non-string value is skipped with
    // continue, which still moves on to the next index; only ERROR_NO_MORE_ITEMS ends the loop.
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        // Both lengths are set anew for each value, because RegEnumValueW overwrites them with the
        // lengths it found.
        DWORD nameLength = static_cast<DWORD>(std::size(valueName));
        wchar_t data[256] = {};
        DWORD bytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                       &bytes);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const int number = ComNumber(TrimmedValue(data, bytes));
        if (number > 0)
            ports.push_back(CPortEntry{number, "COM" + std::to_string(number), {}});
    }
    ::RegCloseKey(key);
    // Sorting comes first because std::unique drops only neighbours that are equal: 3, 1, 3
    // becomes 1, 3, 3 and then 1, 3.
    std::sort(ports.begin(), ports.end(), [](const CPortEntry& a, const CPortEntry& b) { return a.number < b.number; });
    ports.erase(std::unique(ports.begin(), ports.end(),
                            [](const CPortEntry& a, const CPortEntry& b) { return a.number == b.number; }),
                ports.end());
    return ports;
}

// Fills in descriptions by port number; a port without an entry in the device tree keeps its empty
// text. With no ports the device tree is not walked at all.
void Describe(std::vector<CPortEntry>& ports)
{
    if (ports.empty())
        return;
    const std::map<int, std::string> descriptions = PortDescriptions();
    for (CPortEntry& port : ports) {
        const auto described = descriptions.find(port.number);
        if (described != descriptions.end())
            port.description = described->second;
    }
}

}  // namespace

bool SystemPortsNumbered()
{
    return true;
}

std::vector<CPortEntry> EnumerateSystemPorts()
{
    std::vector<CPortEntry> ports = ListedPorts();
    Describe(ports);
    return ports;
}

std::string PortsStamp()
{
    // The port list is cheap to read; the descriptions, which take the whole
    // device tree to find, are asked for only when it changes.
    std::string stamp;
    for (const CPortEntry& port : ListedPorts())
        stamp += std::to_string(port.number) + ";";
    return stamp;
}

// The registry's device map holds the COM ports' list (SERIALCOMM, made with
// the first port); its whole tree is watched, so that the list's coming is
// told too.
CPortChangeSignal::CPortChangeSignal()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &key) != ERROR_SUCCESS)
        return;
    m_key = reinterpret_cast<std::intptr_t>(key);
    // Reset as a wait takes it, so that it tells each change once.
    const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr)
        return;
    m_event = reinterpret_cast<std::intptr_t>(event);
    Rearm();
}

CPortChangeSignal::~CPortChangeSignal()
{
    if (m_key != kNone)
        ::RegCloseKey(reinterpret_cast<HKEY>(m_key));  // ends the notification first
    if (m_event != kNone)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_event));
}

bool CPortChangeSignal::Rearm()
{
    if (m_key == kNone || m_event == kNone)
        return false;
    if (::RegNotifyChangeKeyValue(reinterpret_cast<HKEY>(m_key), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                  reinterpret_cast<HANDLE>(m_event), TRUE) == ERROR_SUCCESS)
        return true;
    ::CloseHandle(reinterpret_cast<HANDLE>(m_event));
    m_event = kNone;
    return false;
}
