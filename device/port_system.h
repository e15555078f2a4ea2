#pragma once

#include <cstdint>
#include <string>

// Two questions to the system that callers outside device/ ask too; each
// system answers them in its own files (see device/platform.h).

// Whether something exists at `path` (a device path, or a COM port's name).
bool PortExists(const std::string& path);

// The few kinds of a failed file or device step that a user can act on, so
// that they are told in the program's own words; Other for the rest, which
// only the system's own text can tell.
enum class SystemCause { Other, NotFound, AccessDenied, InUse, IsFolder, DiskFull, ReadOnly };

// The kind of a C library error (errno), the same on every system.
SystemCause CauseOfErrno(int err);

// The kind of an error code of a failed step: errno, GetLastError() on
// Windows.
SystemCause CauseOfSystemError(int err);

// The system's own text for such a code, in UTF-8 and in `language` (ISO 639,
// "cs", "en") where the system has it; empty where it has not. POSIX: the C
// library's text, in the session's language whatever `language` says.
std::string SystemErrorText(int err, const std::string& language);

// Tells that the machine's list of ports may have changed, where the system
// has a notification a waiting loop can use. Windows: an event signalled when
// the registry's list of COM ports changes. Handle() is that event (a HANDLE
// as an integer), or kNone where the system has none (POSIX, whose callers
// watch /dev instead) or it could not be set up. After each signal, Rearm()
// before the list is read again, so that no change goes untold. Made and
// rearmed on the thread whose loop waits for it.
class CPortChangeSignal {
public:
    static constexpr std::intptr_t kNone = -1;

    CPortChangeSignal();
    ~CPortChangeSignal();
    CPortChangeSignal(const CPortChangeSignal&) = delete;
    CPortChangeSignal& operator=(const CPortChangeSignal&) = delete;

    std::intptr_t Handle() const { return m_event; }
    // False when the signal could not be armed again (Handle() is then kNone).
    bool Rearm();

private:
    [[maybe_unused]] std::intptr_t m_key = kNone;  // the key watched (Windows)
    std::intptr_t m_event = kNone;
};
