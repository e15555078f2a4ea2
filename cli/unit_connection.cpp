// tiklo-cli: the connection to one unit, and the probe.

#include "command_parts.h"

#include "cause_text.h"
#include "clock_sync.h"
#include "device_protocol.h"
#include "port_check.h"
#include "serial_link.h"
#include "unit_jobs.h"
#include "unit_link.h"

#include <QJsonObject>

namespace cli {

QString Wire(const std::string& bytes)
{
    return QString::fromStdString(EscapeWireBytes(bytes));
}

// "PORT: Tento port nelze použít! CAUSE", the port dialog's refusal in one line.
QString RefusalLine(const QString& port, const CPortStatus& status)
{
    return CCli::tr("%1: %2 %3").arg(port, PortRefusedText(), PortCauseText(status));
}

QString RowLabel(int slot)
{
    return slot < kSlotCount ? CCli::tr("Start %1:").arg(slot + 1) : CCli::tr("Aktuální čas:");
}

// Connects `unit` to `run.path`, remembering the port when one unit is used.
bool Connect(const CCliRequest& request, CUnitConnection& unit, UnitRun& run)
{
    QString error;
    const bool several = request.Several();
    run.rc = unit.Connect(run.path, several ? nullptr : &request.portMemory, error, &run.silent);
    if (run.rc != kExitOk)
        run.Fail(run.rc, error);
    return run.rc == kExitOk;
}

void CUnitConnection::TellHeldBack(UnitRun& run) const
{
    if (m_unit.State().delay.HeldBack() && m_unit.Serial().LowLatencyState() != LowLatency::Set)
        run.output.Note(HeldBackText());
}

void Probe(const CCliRequest& request, UnitRun& run)
{
    CUnitConnection unit(request.trace);
    if (!Connect(request, unit, run))
        return;
    if (request.json)
        run.output.Json(QJsonObject {{QStringLiteral("port"), PathText(unit.Path())}, {QStringLiteral("answered"), true}});
    else
        run.output.Line(CCli::tr("Jednotka na portu %1 odpovídá.").arg(PathText(unit.Path())));
}

}  // namespace cli
