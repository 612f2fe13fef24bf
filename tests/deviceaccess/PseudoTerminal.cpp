/*
 * Opens a pseudo-terminal master and keeps the slave's path only when grantpt, unlockpt and
 * ptsname_r all succeed; otherwise the path stays empty and openSlave gives -1.
 */
#include "PseudoTerminal.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0 &&
        ::ptsname_r(m_master, name, sizeof name) == 0)
        m_slave = name;
}

PseudoTerminal::~PseudoTerminal()
{
    if (m_master >= 0)
        ::close(m_master);
}

int PseudoTerminal::openSlave() const
{
    return m_slave.empty() ? -1 : ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}
