#pragma once

#include <string>

// Before the application object is made: whether a display can be used, so
// that the caller can say why in one line instead of the toolkit's abort.
// Always usable on Windows.
struct CDisplayCheck {
    enum class Problem {
        None,     // usable, or left for the toolkit to judge
        NotSet,   // no display is named (DISPLAY is not set)
        NoAnswer  // `display` names a local X server that does not listen
    };
    Problem problem = Problem::None;
    std::string display;
};
CDisplayCheck CheckDisplay();

// While it lives, the X11 connection the toolkit opens sends what windows
// show over the connection itself, not through shared memory (MIT-SHM), unless
// the user has chosen (QT_XCB_NO_MITSHM set). Through shared memory, a repaint
// of a place painted before waits first for an answer from the X server (a
// round trip that wakes two of the program's threads), to be sure the server
// has read the last picture; the clock row repaints once a second, a picture
// of a few kilobytes. Make it just before the application object and end it
// once that is made: the choice is not handed on to programs started later.
// Nothing on Windows.
class CImagesOverConnection {
public:
    CImagesOverConnection();
    ~CImagesOverConnection();
    CImagesOverConnection(const CImagesOverConnection&) = delete;
    CImagesOverConnection& operator=(const CImagesOverConnection&) = delete;

private:
    bool m_chosen = false;  // QT_XCB_NO_MITSHM set here, to be taken back
};
