#pragma once

#include <string>

// Where the clock's history is kept: the file the environment variable
// TIKLO_HISTORY names when it is set and not empty (tests, CI), otherwise
// history.sqlite in Tiklo's folder of the user's data
// (~/.local/share/Tiklo on Linux, %LOCALAPPDATA%\Tiklo on Windows), the same
// for the window and tiklo-cli. UTF-8; empty when the system names no data
// folder.
std::string HistoryFilePath();
