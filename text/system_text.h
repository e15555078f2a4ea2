#pragma once

#include "port_system.h"

#include <QString>

// A failed step of the system's, told to the user: the usual causes (no such
// file, access denied, in use, a folder, disk full, read-only) in the
// program's own words and language; any other cause in the system's own text
// where the system has it in the program's language, else by its number.

// The words for `cause`; empty for SystemCause::Other.
QString SystemCauseText(SystemCause cause);

// An error code of a failed step as the device layer records it (errno;
// GetLastError() on Windows).
QString SystemErrorWords(int err);

// A C library error (errno), on every system.
QString ErrnoWords(int err);
