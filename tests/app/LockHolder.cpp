// Test helper: holds a lock file of the lock folder (ZIV_LOCK_DIR) in a process of
// its own. Prints "locked" once it holds the lock ("failed" otherwise) and keeps it
// until its standard input closes.

#include "deviceaccess/ResourceLock.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    ResourceLock lock(argv[1]);
    const bool locked = lock.lock_resource();
    std::printf("%s\n", locked ? "locked" : "failed");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return locked ? 0 : 1;
}
