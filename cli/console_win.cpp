/*
 * Switches console output to UTF-8 while an object lives, then restores the earlier code page.
 */
#include "console_win.h"

#include <windows.h>

CUtf8Console::CUtf8Console()
{
    const UINT before = ::GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        m_previous = before;
}

CUtf8Console::~CUtf8Console()
{
    if (m_previous != 0)
        ::SetConsoleOutputCP(m_previous);
}
