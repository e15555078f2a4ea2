#include "display_check.h"

bool CheckDisplay()
{
    return true;
}
