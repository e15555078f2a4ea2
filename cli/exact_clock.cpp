#include "exact_clock.h"

// Not available yet: these wait for the device layer's set-on-the-edge and
// offset measurement, and until then fail without sending anything.

CClockSyncResult SyncUnitClock(CByteChannel& /*channel*/)
{
    CClockSyncResult result;
    result.error = QStringLiteral("Nastavení hodin na hranu sekundy zatím není k dispozici.");
    return result;
}

COffsetResult MeasureUnitOffset(CByteChannel& /*channel*/)
{
    COffsetResult result;
    result.error = QStringLiteral("Měření odchylky hodin zatím není k dispozici.");
    return result;
}
