#pragma once

#include <functional>
#include <sys/types.h>

namespace ryn::test {

// Another process that takes hold of something (a lock, a lease) and keeps it
// until it is released or destroyed. take runs in the forked child, which shares
// nothing with the code under test: it must use raw system calls only, and
// returns whether it got hold. keep, when given, then runs in the child in place
// of the plain wait for the release: it returns once releaseFd reads end of file.
class HoldingProcess
{
public:
    explicit HoldingProcess(const std::function<bool()>& take,
                            const std::function<void(int releaseFd)>& keep = {});
    ~HoldingProcess();
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;
    bool holds() const { return m_holds; }
    void release();

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
    bool m_holds = false;
};

} // namespace ryn::test
