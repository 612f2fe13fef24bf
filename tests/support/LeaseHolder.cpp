#include "LeaseHolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ryn::test {
namespace {

// The holder's state, in the forked child only.
const int kMaxFiles = 16;
int g_leased[kMaxFiles]; // -1: lost for good
int g_count = 0;
int g_breakNotices = -1; // a signalfd for SIGIO, the kernel's notice that a lease began to break

int64_t nowMs()
{
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Takes every lease anew: a pending break ends, and the new lease has no break
// time running. An open for writing still in place (one that waited for the
// break, which the unlock lets in) refuses the new lease.
void renewLeases()
{
    for (int i = 0; i < g_count; ++i) {
        if (g_leased[i] < 0)
            continue;
        ::fcntl(g_leased[i], F_SETLEASE, F_UNLCK);
        if (::fcntl(g_leased[i], F_SETLEASE, F_RDLCK) != 0) {
            ::close(g_leased[i]);
            g_leased[i] = -1;
        }
    }
}

// Until the release: once a lease began to break, renews the leases after
// renewAfterMs, well before the kernel would drop them, and late enough that an
// open refused at once has let go of the file.
void keepLeases(int releaseFd, int renewAfterMs)
{
    int64_t renewAt = -1;
    for (;;) {
        const int timeout = renewAt < 0 ? -1 : int(std::max<int64_t>(0, renewAt - nowMs()));
        struct pollfd fds[2] = {{releaseFd, POLLIN, 0}, {g_breakNotices, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        char c;
        if (fds[0].revents && ::read(releaseFd, &c, 1) <= 0)
            return;
        struct signalfd_siginfo notice;
        if ((fds[1].revents & POLLIN) && ::read(g_breakNotices, &notice, sizeof notice) > 0 && renewAt < 0)
            renewAt = nowMs() + renewAfterMs;
        if (renewAt >= 0 && nowMs() >= renewAt) {
            renewLeases();
            renewAt = -1;
        }
    }
}

} // namespace

LeaseHolder::LeaseHolder(const std::vector<std::string>& paths)
    : HoldingProcess(
          [&paths] {
              if (paths.size() > size_t(kMaxFiles))
                  return false;
              // The notices are read from a descriptor, not taken by a handler.
              sigset_t notices;
              sigemptyset(&notices);
              sigaddset(&notices, SIGIO);
              if (::sigprocmask(SIG_BLOCK, &notices, nullptr) != 0)
                  return false;
              g_breakNotices = ::signalfd(-1, &notices, SFD_CLOEXEC);
              bool ok = g_breakNotices >= 0;
              for (const std::string& path : paths) {
                  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
                  ok = ok && fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
                  g_leased[g_count++] = fd;
              }
              return ok;
          },
          [renewAfterMs = leaseBreakSeconds() * 500](int releaseFd) { keepLeases(releaseFd, renewAfterMs); })
{
}

bool leaseStands(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EWOULDBLOCK;
}

int leaseBreakSeconds()
{
    int seconds = 0;
    if (std::ifstream("/proc/sys/fs/lease-break-time") >> seconds)
        return seconds;
    return 45; // the kernel's default
}

} // namespace ryn::test
