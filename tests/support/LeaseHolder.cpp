#include "LeaseHolder.h"

#include <csignal>
#include <fcntl.h>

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

} // namespace ryn::test
