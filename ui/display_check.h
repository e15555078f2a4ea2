#pragma once

// Before the application object is made: tells on stderr, in one line, when
// no display can be used, instead of the toolkit's abort. Returns false when
// the program must not go on. Always true on Windows.
bool CheckDisplay();
