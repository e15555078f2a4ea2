#pragma once

// Marks of the program's start, for measuring where it goes: when the
// environment variable TIKLO_PHASES names a file, each StartPhase appends a
// line "NAME MICROSECONDS" to it, the time on the system's monotonic clock
// (CLOCK_MONOTONIC on Linux), so that a benchmark that started the program can
// tell each phase's end from its own clock. Without the variable a mark costs
// one test of a flag read at the first mark. Used from the window's thread.
void StartPhase(const char* name);
