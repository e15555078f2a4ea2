#include "port_map.h"

#include <QSerialPortInfo>

#include <sys/stat.h>

#include <ctime>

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

std::vector<CPortEntry> CSystemPortSource::operator()()
{
    // Every new serial port adds a node to /dev, and udev adds the by-id names
    // once it knows the adapter: while neither folder changed, nothing did.
    std::vector<timespec> stamps;
    for (const char* dir : {"/dev", "/dev/serial/by-id"}) {
        struct stat st {};
        stamps.push_back(::stat(dir, &st) == 0 ? st.st_mtim : timespec {});
    }
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (!m_ports || !std::equal(stamps.begin(), stamps.end(), m_stamps.begin(), m_stamps.end(), same)) {
        m_ports = EnumerateSystemPorts();
        m_stamps = std::move(stamps);
    }
    return *m_ports;
}

bool SystemPortsNumbered()
{
    return false;
}
