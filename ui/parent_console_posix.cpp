/*
 * Empty counterpart of the Windows version, so callers need no platform check.
 */
#include "parent_console.h"

void UseParentConsole() {}
