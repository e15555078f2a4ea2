#pragma once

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
