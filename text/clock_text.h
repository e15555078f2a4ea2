#pragma once

#include "computer_clock.h"

#include <QString>

#include <chrono>

// The computer's clock status phrased for the user; shared by the window and
// tiklo-cli.

// A warning when the computer's clock is not to be trusted to
// kComputerClockWarnAbove (not synchronised, or possibly further off), a
// note when nothing is known of it; empty when it is synchronised and close
// enough. One sentence.
QString ComputerClockNote(const ComputerClockStatus& status);

// One sentence in every case: ComputerClockNote, or that the clock is
// synchronised and how far off it may be at most.
QString ComputerClockLine(const ComputerClockStatus& status);

// "16 s", "350 ms", "0.8 ms": a bound as a reader takes it in, never shown
// smaller than it is.
QString ErrorBoundText(std::chrono::microseconds bound);

// "1 jednotka", "3 jednotky", "5 jednotek": a count of units.
QString UnitCountText(int n);
