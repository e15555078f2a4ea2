#include "serial_link.h"

#include "platform.h"

// What the POSIX and the Windows link share; the rest is in device/posix and device/win.

CSerialLink::CSerialLink() = default;

CSerialLink::~CSerialLink() = default;

bool CSerialLink::Fail(OpenError error, int err)
{
    m_openError = error;
    m_openErrno = err;
    return false;
}

bool CSerialLink::Opened(CPortHandle&& port, const std::string& path, int baud)
{
    m_port = std::make_unique<CPortState>(std::move(port), baud);
    m_path = path;
    m_openError = OpenError::None;
    m_openErrno = 0;
    return true;
}

LowLatency CSerialLink::LowLatencyState() const
{
    return m_port ? m_port->lowLatency : LowLatency::Refused;
}

bool CSerialLink::Close()
{
    m_port.reset();
    m_path.clear();
    return true;
}
