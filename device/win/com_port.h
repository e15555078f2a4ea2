#pragma once

#include "serial_link.h"

#include <windows.h>

#include <string>

// The Windows side of the device layer; used only by device/win.

// UTF-16 of a UTF-8 string.
std::wstring WideText(const std::string& text);

// The name CreateFileW needs for a port: "\\.\COM12" for "COM12" or "com12"
// (ports above COM9 have no plain name); a path that already starts with
// "\\" as it is.
std::wstring ComDeviceName(const std::string& path);

// How a failed CreateFileW or GetCommState is shown to the user. A port held
// by another program fails with ERROR_ACCESS_DENIED (serial drivers open
// exclusively) or ERROR_SHARING_VIOLATION.
OpenError ErrorFromWin32(DWORD error);

// Opens `path` read-write for this process alone, changing none of the line's
// settings and writing nothing, and makes sure it is a serial port (a
// character device that has communication state). Returns
// INVALID_HANDLE_VALUE on failure, with `error` and `err` (GetLastError() of
// the failed step, 0 when none) set.
HANDLE OpenComPort(const std::string& path, OpenError& error, int& err);
