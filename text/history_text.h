#pragma once

#include "history.h"

#include <QString>

#include <chrono>

// The clock's history phrased for the user, in the language of the
// translations installed. Shared by the window and tiklo-cli.

// One sentence: why the history at `path` is not being written (or read).
QString HistoryCauseText(const HistoryCause& cause, const QString& path);

// "+3 ms za 2 h 10 min od nastavení, tj. +0,4 ppm; 10 ms mimo kolem 16.12.
// 14:30": the offset gained since the last set, the time since, the rate,
// and when the unit will be `tolerance` off at that rate (local time, as DateTimeText writes it; the
// year only when it is not that of `measuredAt`), or that it is already.
QString DriftText(const ClockDrift& drift, std::chrono::sys_time<std::chrono::milliseconds> measuredAt,
                  std::chrono::milliseconds tolerance);

// "jiná jednotka, nebo byly hodiny změněny": a measurement that cannot be
// the clock of the unit last set on the port (MeasurementJudgement).
QString OtherUnitText();

// "2 h 10 min", "3 d 4 h", "45 s": a time span to its two largest units.
QString SpanText(std::chrono::milliseconds span);
