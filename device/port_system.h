#pragma once

#include <string>

// What the shared port code asks of the system; one implementation per
// platform (device/posix, device/win).

// Whether something exists at `path` (a device path, or a COM port's name).
bool PortExists(const std::string& path);

// The one line for OpenError::AccessDenied on `path` (UTF-8).
std::string AccessDeniedLine(const std::string& path);

// The system's text for an error code of the failed step (errno;
// GetLastError() on Windows).
std::string SystemErrorText(int err);
