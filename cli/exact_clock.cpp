/*
 * Sets or measures the unit's clock over a channel and packs the outcome into plain result
 * structs, with remaining offsets in milliseconds and failures as one Czech line. Both entry
 * points set ok only after a successful measurement, so callers must test it before using the
 * numbers.
 */
#include "exact_clock.h"

#include "clock_sync.h"

#include <chrono>

namespace {

const char* const kExchangeFailedText = "Chyba při komunikaci: jednotka neodpověděla nebo odpověděla chybně.";
const char* const kNoTickText =
    "Odchylku hodin jednotky se nepodařilo změřit: jednotka nehlásí platný, běžící čas.";

// Keeps the fraction and the sign: -2750 µs gives -2.75.
double Ms(std::chrono::microseconds us)
{
    return static_cast<double>(us.count()) / 1000.0;
}

QString MeasurementError(ClockOffsetMeasurement::Status status)
{
    return QString::fromUtf8(status == ClockOffsetMeasurement::Status::ExchangeFailed ? kExchangeFailedText
                                                                                     : kNoTickText);
}

}  // namespace

CClockSyncResult SyncUnitClock(CByteChannel& channel)
{
    CClockSyncResult result;
    std::optional<std::chrono::seconds> before;
    if (!SyncClockAtStartup(channel, before)) {
        result.error = QString::fromUtf8(kExchangeFailedText);
        return result;
    }
    // A unit that reported no valid time before the set differed by an
    // unknown amount; it is set all the same, and 0 is reported.
    result.offsetBeforeSeconds = before ? before->count() : 0;
    // Measured after the set, to report what remains. If this fails, ok stays false although the
    // clock has been set and offsetBeforeSeconds is already filled in.
    const ClockOffsetMeasurement after = MeasureClockOffset(channel);
    if (after.status != ClockOffsetMeasurement::Status::Measured) {
        result.error = MeasurementError(after.status);
        return result;
    }
    result.ok = true;
    result.offsetAfterMs = Ms(after.offset);
    result.uncertaintyMs = Ms(after.uncertainty);
    return result;
}

COffsetResult MeasureUnitOffset(CByteChannel& channel)
{
    COffsetResult result;
    const ClockOffsetMeasurement m = MeasureClockOffset(channel);
    // On failure the numbers keep their initial 0, which must not be read as a perfect match.
    if (m.status != ClockOffsetMeasurement::Status::Measured) {
        result.error = MeasurementError(m.status);
        return result;
    }
    result.ok = true;
    result.offsetMs = Ms(m.offset);
    result.uncertaintyMs = Ms(m.uncertainty);
    return result;
}
