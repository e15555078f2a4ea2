// tiklo-cli writes its Czech text as UTF-8; a Windows console shows it so only
// when told. Nothing to call: set when the program starts.

#include <windows.h>

namespace {

[[maybe_unused]] const bool g_utf8Console = ::SetConsoleOutputCP(CP_UTF8) != 0;

}  // namespace
