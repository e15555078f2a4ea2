#pragma once

#include <string>

// Two questions to the system that callers outside device/ ask too; each
// system answers them in its own files (see device/platform.h).

// Whether something exists at `path` (a device path, or a COM port's name).
bool PortExists(const std::string& path);

// The system's text for an error code of a failed step (errno;
// GetLastError() on Windows), in UTF-8.
std::string SystemErrorText(int err);
