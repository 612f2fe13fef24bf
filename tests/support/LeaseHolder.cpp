#include "LeaseHolder.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace ryn::test {
namespace {

// The holder's state, in the forked child only, where signal handlers use it.
const int kMaxFiles = 16;
int g_leased[kMaxFiles]; // -1: lost for good
int g_count = 0;
unsigned g_renewAfter = 0; // seconds
volatile sig_atomic_t g_renewPending = 0;

// Takes every lease anew: a pending break ends, and the new lease has no break
// time running. An open for writing still in place (one that waited for the
// break, which the unlock lets in) refuses the new lease.
void renewLeases(int)
{
    g_renewPending = 0;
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

// A lease began to break (the kernel's notice): renewed well before the kernel
// would drop it, and late enough that an open refused at once has let go of the
// file.
void breakBegan(int)
{
    if (g_renewPending)
        return;
    g_renewPending = 1;
    if (g_renewAfter == 0)
        renewLeases(0);
    else
        ::alarm(g_renewAfter);
}

bool handle(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART; // the child's wait for its release goes on
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGIO);
    sigaddset(&action.sa_mask, SIGALRM);
    return ::sigaction(signal, &action, nullptr) == 0;
}

} // namespace

LeaseHolder::LeaseHolder(const std::vector<std::string>& paths)
    : HoldingProcess([&paths, renewAfter = unsigned(leaseBreakSeconds() / 2)] {
          if (paths.size() > size_t(kMaxFiles))
              return false;
          g_renewAfter = renewAfter;
          bool ok = handle(SIGIO, breakBegan) && handle(SIGALRM, renewLeases);
          for (const std::string& path : paths) {
              const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
              ok = ok && fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
              g_leased[g_count++] = fd;
          }
          return ok;
      })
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
