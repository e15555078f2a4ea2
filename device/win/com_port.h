#pragma once

#include "serial_link.h"

#include <windows.h>

#include <string>

// The Windows side's own helpers; used only by device/win (and its tests).

// UTF-16 of a UTF-8 string, and back: the one conversion between the
// program's text and the system's wide-character calls.
std::wstring WideText(const std::string& text);
std::string Utf8(const std::wstring& wide);

// The name CreateFileW needs for a port: "\\.\COM12" for "COM12" or "com12"
// (ports above COM9 have no plain name); a path that already starts with
// "\\" as it is.
std::wstring ComDeviceName(const std::string& path);

// How a failed CreateFileW or GetCommState is shown to the user. A port held
// by another program fails with ERROR_ACCESS_DENIED (serial drivers open
// exclusively) or ERROR_SHARING_VIOLATION.
OpenError ErrorFromWin32(DWORD error);
