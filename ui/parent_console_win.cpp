/*
 * Attaches to the parent's console and reopens on it only the streams that led nowhere.
 */
#include "parent_console.h"

#include <cstdio>

#include <windows.h>

namespace {

bool LeadsSomewhere(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void UseParentConsole()
{
    // Both are judged before attaching, so the answers describe the handles the program was
    // started with.
    const bool out = LeadsSomewhere(STD_OUTPUT_HANDLE);
    const bool err = LeadsSomewhere(STD_ERROR_HANDLE);
    // Without a parent console attaching fails and the streams stay untouched.
    if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        (void)std::freopen("CONOUT$", "w", stdout);
    if (!err)
        (void)std::freopen("CONOUT$", "w", stderr);
    // The texts are UTF-8, as in tiklo-cli.
    ::SetConsoleOutputCP(CP_UTF8);
}
