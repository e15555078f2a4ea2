/*
 * Returns a default-constructed result; no display is probed here.
 */
#include "display_check.h"

CDisplayCheck CheckDisplay()
{
    return {};
}
