#include "LeaseHolder.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ryn::test {

LeaseHolder::LeaseHolder(const std::vector<std::string>& paths)
    : HoldingProcess([&paths] {
          ::signal(SIGIO, SIG_IGN); // the lease-break notice
          bool ok = true;
          for (const std::string& path : paths) {
              const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
              ok = ok && fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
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

} // namespace ryn::test
