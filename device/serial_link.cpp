#include "serial_link.h"

// What the POSIX and the Windows link share; the rest is in device/posix and device/win.

CSerialLink::~CSerialLink()
{
    Close();
}

bool CSerialLink::Fail(OpenError error, int err)
{
    m_openError = error;
    m_openErrno = err;
    return false;
}

bool CSerialLink::Opened(std::intptr_t handle, const std::string& path, int baud)
{
    m_hComm = handle;
    m_peeked = -1;
    m_path = path;
    m_baud = baud;
    m_bOpened = true;
    m_openError = OpenError::None;
    m_openErrno = 0;
    return true;
}

bool CSerialLink::Close()
{
    if (!m_bOpened || m_hComm == kNoHandle)
        return true;
    ReleaseHandle();
    m_bOpened = false;
    m_peeked = -1;
    m_path.clear();
    return true;
}

bool CSerialLink::WriteByte(unsigned char b)
{
    Send(&b, 1);
    return true;
}
