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
