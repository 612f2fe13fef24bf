/*
 * Creates a file lock owned by another process and gives process-level helpers: counting this
 * process's open descriptors and dropping its capabilities.
 */
#include "ForeignLocker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ForeignLocker::ForeignLocker(const std::string& path)
    : HoldingProcess([&path] {
          int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
          struct flock fl;
          std::memset(&fl, 0, sizeof fl);
          fl.l_type = F_WRLCK;
          fl.l_whence = SEEK_SET;
          fl.l_start = 1;
          fl.l_len = 10;
          // An open-file-description lock set without waiting succeeds only if no other
          // description holds an overlapping range, and that result is what holds() reports.
          return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
      })
{
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (struct dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
        --count; // the listing's own descriptor
    }
    return count;
}

bool dropCapabilities()
{
    // Version 3 with pid 0 targets the calling thread, and the zeroed data empties its effective,
    // permitted and inheritable sets.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}
