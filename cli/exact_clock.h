#pragma once

// The unit's clock to the millisecond, for "sync" and "offset". Both run on a
// channel whose unit has already answered the probe, and keep every exchange
// within its 2-second limit.

#include "byte_channel.h"

#include <QString>

#include <cstdint>

struct CClockSyncResult {
    bool ok = false;
    QString error;                      // one Czech line when !ok
    std::int64_t offsetBeforeSeconds = 0;  // unit - computer before the set, whole seconds
    double offsetAfterMs = 0;           // unit - computer measured after the set
    double uncertaintyMs = 0;           // of offsetAfterMs
};

struct COffsetResult {
    bool ok = false;
    QString error;  // one Czech line when !ok
    double offsetMs = 0;  // unit - computer
    double uncertaintyMs = 0;
};

// Reads the unit's clock, sets it from the computer's on the second's edge
// and measures the offset that remains.
CClockSyncResult SyncUnitClock(CByteChannel& channel);

// Measures the unit's clock against the computer's; writes nothing.
COffsetResult MeasureUnitOffset(CByteChannel& channel);
