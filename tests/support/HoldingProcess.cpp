/*
 * Forks a child that runs take and reports success as one byte on one pipe. The child then holds
 * on until the parent closes the other pipe. The constructor blocks until that byte arrives.
 * release closes the parent's end, which lets the child see end of file and exit, and then reaps
 * the child. The destructor calls release.
 */
#include "HoldingProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ryn::test {

HoldingProcess::HoldingProcess(const std::function<bool()>& take, const std::function<void(int releaseFd)>& keep)
{
    // toChild carries the release as end of file, and fromChild carries the result of take.
    // O_CLOEXEC keeps a program started with exec from inheriting the ends.
    int toChild[2], fromChild[2];
    // If a pipe cannot be made, the constructor returns with m_pid at -1 and holds() false.
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // Sends 1 when take succeeded, 0 otherwise.
        const char ok = take() ? 1 : 0;
        (void)::write(fromChild[1], &ok, 1);
        char c;
        // keep, or else the plain loop, returns only once the parent's end of toChild is closed.
        if (keep)
            keep(toChild[0]);
        else
            while (::read(toChild[0], &c, 1) > 0) {
            }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent keeps only the write end; closing it is the release signal.
    m_pipe = toChild[1];
    char ok = 0;
    // Blocks until the child writes its byte. If fork failed or the child died first, the read
    // gives no byte and holds() is false.
    m_holds = m_pid > 0 && ::read(fromChild[0], &ok, 1) == 1 && ok == 1;
    ::close(fromChild[0]);
}

HoldingProcess::~HoldingProcess()
{
    release();
}

void HoldingProcess::release()
{
    // Reset to -1, so a second call from the destructor after an explicit release does nothing.
    if (m_pipe >= 0)
        ::close(m_pipe);
    m_pipe = -1;
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_holds = false;
}

} // namespace ryn::test
