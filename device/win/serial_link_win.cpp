#include "serial_link.h"

#include "com_port.h"
#include "platform.h"

#include <algorithm>
#include <climits>
#include <cstdint>

// Reads are bounded with COMMTIMEOUTS and polled with ClearCommError, never
// with WaitCommEvent: wine cannot wait for a character on a pseudo-terminal.

namespace {

constexpr DWORD kWriteLimitMs = 1000;

HANDLE Handle(const CPortHandle& port)
{
    return reinterpret_cast<HANDLE>(port.Get());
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

void ClosePortHandle(std::intptr_t handle) noexcept
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

CPortHandle OpenExclusive(const std::string& path, OpenError& error, int& err)
{
    const auto fail = [&](OpenError e, DWORD n) {
        error = e;
        err = static_cast<int>(n);
        return CPortHandle();
    };
    if (path.empty())
        return fail(OpenError::NoDevice, 0);
    // No sharing: while open, nobody else can open the port.
    CPortHandle port(reinterpret_cast<std::intptr_t>(::CreateFileW(ComDeviceName(path).c_str(),
                                                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!port.Valid()) {
        const DWORD e = ::GetLastError();
        return fail(ErrorFromWin32(e), e);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(Handle(port)) != FILE_TYPE_CHAR || !::GetCommState(Handle(port), &dcb))
        return fail(OpenError::NotTerminal, 0);
    error = OpenError::None;
    err = 0;
    return port;
}

// A COM port tells what it is only once opened (OpenExclusive checks it).
bool KnownNoTerminal(const std::string&)
{
    return false;
}

bool CSerialLink::Open(const std::string& path, int baud)
{
    if (m_port)
        return true;
    if (baud <= 0)
        return Fail(OpenError::Other, ERROR_INVALID_PARAMETER);

    OpenError error = OpenError::None;
    int openErr = 0;
    CPortHandle port = OpenExclusive(path, error, openErr);
    if (!port.Valid())
        return Fail(error, openErr);
    const HANDLE h = Handle(port);
    // The port closes as `port` goes; GetLastError() is taken before that.
    const auto failClosing = [&](OpenError e) { return Fail(e, static_cast<int>(::GetLastError())); };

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

    return Opened(std::move(port), path, baud);
}

CSerialLink::CPortState::~CPortState() = default;

namespace {

// Errors by which a COM port tells that its device has gone (a USB adapter
// pulled): the driver removed it, or no longer takes the handle's requests.
bool DeviceGoneError(DWORD e)
{
    switch (e) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

}  // namespace

int CSerialLink::Send(const void* data, int length)
{
    if (!m_port || length <= 0 || data == nullptr)
        return 0;
    // One write, bounded by the write timeouts: a second plus the line time.
    DWORD written = 0;
    if (!::WriteFile(Handle(m_port->handle), data, static_cast<DWORD>(length), &written, nullptr) &&
        DeviceGoneError(::GetLastError()))
        m_port->lost = true;
    return length;
}

int CSerialLink::BytesWaiting()
{
    if (!m_port)
        return 0;
    const int peeked = m_port->peeked >= 0 ? 1 : 0;
    const int queued = QueuedBytes(Handle(m_port->handle));
    if (queued < 0)
        return peeked;
    return queued + peeked;
}

int CSerialLink::Read(void* buffer, int limit)
{
    if (!m_port || limit <= 0 || buffer == nullptr)
        return 0;
    const HANDLE h = Handle(m_port->handle);
    auto* bytes = static_cast<unsigned char*>(buffer);
    int got = 0;
    if (m_port->peeked >= 0) {
        bytes[got++] = static_cast<unsigned char>(m_port->peeked);
        m_port->peeked = -1;
    }
    const int queued = QueuedBytes(h);
    const int n = std::min(limit - got, std::max(queued, 0));
    if (n > 0) {
        // As much as is queued: returns at once.
        DWORD read = 0;
        if (::ReadFile(h, bytes + got, static_cast<DWORD>(n), &read, nullptr))
            got += static_cast<int>(read);
        else if (DeviceGoneError(::GetLastError()))
            m_port->lost = true;
    }
    return got;
}

int CSerialLink::WatchDescriptor() const
{
    return -1;  // the watch asks the port in turn
}

CByteChannel::WaitResult CSerialLink::WaitReadable(std::chrono::nanoseconds timeout)
{
    if (!m_port || m_port->lost)
        return WaitResult::Gone;
    if (m_port->peeked >= 0)
        return WaitResult::Readable;
    const HANDLE h = Handle(m_port->handle);
    const int queued = QueuedBytes(h);
    if (queued < 0) {
        m_port->lost = true;
        return WaitResult::Gone;
    }
    if (queued > 0)
        return WaitResult::Readable;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    if (ms <= 0)
        return WaitResult::TimedOut;
    // Waits in the driver for the first byte, which is kept for Read.
    if (!SetReadWait(h, static_cast<DWORD>(std::min<long long>(ms, MAXDWORD - 1)), PerByteMs(m_port->baud)))
        return WaitResult::Gone;
    unsigned char byte = 0;
    DWORD read = 0;
    if (!::ReadFile(h, &byte, 1, &read, nullptr)) {
        if (DeviceGoneError(::GetLastError()) || QueuedBytes(h) < 0) {
            m_port->lost = true;
            return WaitResult::Gone;
        }
        return WaitResult::TimedOut;
    }
    if (read == 0)
        return WaitResult::TimedOut;
    m_port->peeked = byte;
    return WaitResult::Readable;
}
