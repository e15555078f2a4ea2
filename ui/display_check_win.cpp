/*
 * Windows needs neither the check nor the setting, so nothing happens.
 */
#include "display_check.h"

CDisplayCheck CheckDisplay()
{
    return {};
}

CImagesOverConnection::CImagesOverConnection() = default;

CImagesOverConnection::~CImagesOverConnection() = default;
