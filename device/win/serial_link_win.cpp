#include "serial_link.h"

#include "com_port.h"

#include <algorithm>
#include <climits>
#include <cstdint>

// Reads are bounded with COMMTIMEOUTS and polled with ClearCommError, never
// with WaitCommEvent: wine cannot wait for a character on a pseudo-terminal.

namespace {

constexpr DWORD kWriteLimitMs = 1000;

HANDLE Handle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

// Bytes in the driver's input queue; -1 when the device is gone.
int QueuedBytes(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(h, &errors, &stat))
        return -1;
    return static_cast<int>(std::min<DWORD>(stat.cbInQue, INT_MAX));
}

// Read timeouts for one wait of `ms` milliseconds: ReadFile returns at once
// with what is queued, else with the first byte that comes, else after `ms`.
bool SetReadWait(HANDLE h, DWORD ms, DWORD perByteWriteMs)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = std::clamp<DWORD>(ms, 1, MAXDWORD - 1);
    // A whole write: the line time of its bytes plus a second.
    timeouts.WriteTotalTimeoutMultiplier = perByteWriteMs;
    timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
    return ::SetCommTimeouts(h, &timeouts) != 0;
}

DWORD PerByteMs(int baud)
{
    return static_cast<DWORD>((10 * 1000 + baud - 1) / baud);
}

}  // namespace

std::wstring WideText(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::wstring ComDeviceName(const std::string& path)
{
    const std::wstring name = WideText(path);
    if (name.rfind(L"\\\\", 0) == 0)
        return name;
    return L"\\\\.\\" + name;
}

OpenError ErrorFromWin32(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
        return OpenError::NoDevice;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return OpenError::InUse;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE:
        return OpenError::NotTerminal;
    default:
        return OpenError::Other;
    }
}

HANDLE OpenComPort(const std::string& path, OpenError& error, int& err)
{
    const auto fail = [&](OpenError e, DWORD n) {
        error = e;
        err = static_cast<int>(n);
        return INVALID_HANDLE_VALUE;
    };
    if (path.empty())
        return fail(OpenError::NoDevice, 0);
    // No sharing: while open, nobody else can open the port.
    const HANDLE h = ::CreateFileW(ComDeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        return fail(ErrorFromWin32(e), e);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &dcb)) {
        ::CloseHandle(h);
        return fail(OpenError::NotTerminal, 0);
    }
    error = OpenError::None;
    err = 0;
    return h;
}

// A COM port tells what it is only once opened (OpenComPort checks it).
bool KnownNoTerminal(const std::string&)
{
    return false;
}

bool CSerialLink::Open(const std::string& path, int baud)
{
    if (m_bOpened)
        return true;
    if (baud <= 0)
        return Fail(OpenError::Other, ERROR_INVALID_PARAMETER);

    OpenError error = OpenError::None;
    int openErr = 0;
    const HANDLE h = OpenComPort(path, error, openErr);
    if (h == INVALID_HANDLE_VALUE)
        return Fail(error, openErr);
    const auto failClosing = [&](OpenError e) {
        const DWORD n = ::GetLastError();
        ::CloseHandle(h);
        return Fail(e, static_cast<int>(n));
    };

    // 8N1 at `baud`, no flow control of either kind, modem lines raised.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb))
        return failClosing(OpenError::Other);
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(h, &dcb))
        return failClosing(OpenError::Other);
    if (!SetReadWait(h, 1, PerByteMs(baud)))
        return failClosing(OpenError::Other);
    // Whatever arrived before this open (a late reply to an earlier program
    // or probe) belongs to no exchange of this session.
    ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);

    return Opened(reinterpret_cast<std::intptr_t>(h), path, baud);
}

void CSerialLink::ReleaseHandle()
{
    ::CloseHandle(Handle(m_hComm));
    m_hComm = kNoHandle;
}

int CSerialLink::Send(const void* data, int length)
{
    if (!m_bOpened || m_hComm == kNoHandle || length <= 0 || data == nullptr)
        return 0;
    // One write, bounded by the write timeouts: a second plus the line time.
    DWORD written = 0;
    ::WriteFile(Handle(m_hComm), data, static_cast<DWORD>(length), &written, nullptr);
    return length;
}

int CSerialLink::BytesWaiting()
{
    if (!m_bOpened || m_hComm == kNoHandle)
        return 0;
    const int queued = QueuedBytes(Handle(m_hComm));
    if (queued < 0)
        return m_peeked >= 0 ? 1 : 0;
    return queued + (m_peeked >= 0 ? 1 : 0);
}

int CSerialLink::Read(void* buffer, int limit)
{
    if (!m_bOpened || m_hComm == kNoHandle || limit <= 0 || buffer == nullptr)
        return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int got = 0;
    if (m_peeked >= 0) {
        bytes[got++] = static_cast<unsigned char>(m_peeked);
        m_peeked = -1;
    }
    const int queued = QueuedBytes(Handle(m_hComm));
    const int n = std::min(limit - got, std::max(queued, 0));
    if (n > 0) {
        // As much as is queued: returns at once.
        DWORD read = 0;
        if (::ReadFile(Handle(m_hComm), bytes + got, static_cast<DWORD>(n), &read, nullptr))
            got += static_cast<int>(read);
    }
    return got;
}

CByteChannel::WaitResult CSerialLink::WaitReadable(std::chrono::nanoseconds timeout)
{
    if (!m_bOpened || m_hComm == kNoHandle)
        return WaitResult::Gone;
    if (m_peeked >= 0)
        return WaitResult::Readable;
    const HANDLE h = Handle(m_hComm);
    const int queued = QueuedBytes(h);
    if (queued < 0)
        return WaitResult::Gone;
    if (queued > 0)
        return WaitResult::Readable;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    if (ms <= 0)
        return WaitResult::TimedOut;
    // Waits in the driver for the first byte, which is kept for Read.
    if (!SetReadWait(h, static_cast<DWORD>(std::min<long long>(ms, MAXDWORD - 1)), PerByteMs(m_baud)))
        return WaitResult::Gone;
    unsigned char byte = 0;
    DWORD read = 0;
    if (!::ReadFile(h, &byte, 1, &read, nullptr))
        return QueuedBytes(h) < 0 ? WaitResult::Gone : WaitResult::TimedOut;
    if (read == 0)
        return WaitResult::TimedOut;
    m_peeked = byte;
    return WaitResult::Readable;
}
