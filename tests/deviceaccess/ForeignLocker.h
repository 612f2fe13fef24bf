#pragma once

#include <string>
#include <sys/types.h>

// Another process that holds the lock range (bytes 1..10, open-file-description
// lock) of one file until it is released or destroyed. The child uses raw
// system calls only, so it shares nothing with the layer under test.
class ForeignLocker {
public:
    explicit ForeignLocker(const std::string& path);
    ~ForeignLocker();
    bool holds() const { return m_holds; }
    void release();

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
    bool m_holds = false;
};

// The number of open descriptors of this process.
int openDescriptorCount();
