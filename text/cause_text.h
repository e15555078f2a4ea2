#pragma once

#include "port_check.h"
#include "schedule_file.h"

#include <QString>

// The device layer's causes phrased for the user, in the language of the
// translations installed (Czech without any). Shared by the window and
// tiklo-cli. Only what the cause records is phrased: no device or file is
// looked at again.

// "Tento port nelze použít!": the first line of every refusal of a port.
QString PortRefusedText();

// The one line that tells why a port was refused; empty for a usable port.
// Access denied names the device's group or its owner as status.access
// recorded them (see CDeviceAccess); without either, it says no more.
QString PortCauseText(const CPortStatus& status);

// A link whose replies an adapter's latency timer holds back (that the
// program could not turn off): where the user lowers it, in one line.
QString HeldBackText();

// One line naming the problem and where it is, preceded by the file's name
// when there is one ("standardní vstup" for "-").
QString ScheduleErrorText(const CScheduleError& error);
