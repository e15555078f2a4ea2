#pragma once

#include "port_check.h"
#include "schedule_file.h"

#include <QString>

// The device layer's causes phrased for the user, in the language of the
// translations installed (Czech without any). Shared by the window and
// tiklo-cli.

// "Tento port nelze použít!": the first line of every refusal of a port.
QString PortRefusedText();

// The one line that tells why a port was refused; empty for a usable port.
// Access denied names the device's group only when that group may read and
// write it (and is not root); otherwise it says the device is open to its
// owner alone.
QString PortCauseText(const CPortStatus& status);

// One line naming the problem and where it is, preceded by the file's name
// when there is one ("standardní vstup" for "-").
QString ScheduleErrorText(const CScheduleError& error);
