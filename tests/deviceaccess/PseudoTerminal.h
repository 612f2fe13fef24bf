#pragma once

#include <string>

// A character device that a test may open as often as it likes: the slave of a
// pseudo-terminal, standing in for a reader's hidraw node. The master stays open
// while the object lives, so the slave never hangs up.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The slave's path; empty when no pseudo-terminal could be made.
    const std::string& slave() const { return m_slave; }
    // A new descriptor (and open file description) of the slave, or -1.
    int openSlave() const;

private:
    int m_master = -1;
    std::string m_slave;
};
