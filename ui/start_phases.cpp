/*
 * Appends timed marks to a file that is opened at the first mark and then kept open.
 */
#include "start_phases.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

std::FILE* PhasesFile()
{
    // Runs once: an unset or empty variable, or a failed open, turns marks off for the whole run.
    static std::FILE* const file = [] {
        const char* path = std::getenv("TIKLO_PHASES");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    return file;
}

}  // namespace

void StartPhase(const char* name)
{
    std::FILE* file = PhasesFile();
    if (!file)
        return;
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(file, "%s %lld\n", name,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
    std::fflush(file);
}
