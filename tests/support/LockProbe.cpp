/*
 * Asks the kernel whether any open file description other than a fresh one holds a
 * write-conflicting lock on bytes 1 to 10 of a file, without taking a lock itself.
 */
#include "LockProbe.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace ryn::test {

std::optional<bool> lockRangeHeld(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    // A file that cannot be opened yields no answer.
    if (fd < 0)
        return std::nullopt;
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // Start 1 and length 10 cover bytes 1 through 10.
    range.l_start = 1;
    range.l_len = 10;
    // The new description holds no locks, so a lock held by this same process through another
    // description is reported too.
    const int rc = ::fcntl(fd, F_OFD_GETLK, &range);
    ::close(fd);
    if (rc != 0)
        return std::nullopt;
    // F_OFD_GETLK leaves l_type as F_UNLCK when nothing conflicts.
    return range.l_type != F_UNLCK;
}

} // namespace ryn::test
