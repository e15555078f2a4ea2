#pragma once

#include <string>

// What the shared port code asks of the system; one implementation per
// platform (device/posix, device/win).

// Whether something exists at `path` (a device path, or a COM port's name).
bool PortExists(const std::string& path);

// The system's text for an error code of a failed step (errno;
// GetLastError() on Windows), in UTF-8.
std::string SystemErrorText(int err);
