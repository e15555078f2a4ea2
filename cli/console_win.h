#pragma once

// Windows only. While it lives, the console shows tiklo-cli's UTF-8 text as
// such, which a Windows console does only when told: its output code page is
// set to UTF-8, and the one it had is set back when this dies. Made first
// thing in main. (A terminal elsewhere shows UTF-8 by its own setting.)
class CUtf8Console {
public:
    CUtf8Console();
    ~CUtf8Console();
    CUtf8Console(const CUtf8Console&) = delete;
    CUtf8Console& operator=(const CUtf8Console&) = delete;

private:
    unsigned m_previous = 0;  // the code page to set back; 0 when none was changed
};
