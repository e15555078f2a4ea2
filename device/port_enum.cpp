#include "port_map.h"

#include <QSerialPortInfo>

namespace {

// "product (manufacturer)", or whichever of the two says more when one
// already contains the other; empty when the driver tells neither.
std::string Describe(const QSerialPortInfo& info)
{
    const QString product = info.description().trimmed();
    const QString maker = info.manufacturer().trimmed();
    QString text;
    if (maker.isEmpty() || product.contains(maker, Qt::CaseInsensitive))
        text = product;
    else if (product.isEmpty() || maker.contains(product, Qt::CaseInsensitive))
        text = maker;
    else
        text = product + QStringLiteral(" (") + maker + QLatin1Char(')');
    return text.toStdString();
}

}  // namespace

std::vector<CPortEntry> EnumerateSystemPorts()
{
    std::vector<CPortEntry> ports;
    std::vector<bool> usb;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.push_back(CPortEntry {0, info.systemLocation().toStdString(), Describe(info)});
        usb.push_back(info.hasVendorIdentifier());
    }
    return SortSystemPorts(std::move(ports), usb);
}
