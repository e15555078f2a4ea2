#pragma once

#include <QString>

// The system's side of language.h, one file per system.

// The locale of the user's texts when no locale variable is set: none on
// Linux, Windows' display language ("cs-CZ") on Windows.
QString SystemLocaleName();

// The directory of the running program, asked of the system (for the time
// before an application object exists).
QString RunningProgramDir();
