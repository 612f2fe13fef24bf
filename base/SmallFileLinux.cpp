/*
 * Reads at most limit bytes in chunks of up to 4096, retrying reads cut short by a signal; any
 * open or read failure gives nothing, never a partial text.
 */
#include "SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ryn {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit)
{
    // O_NONBLOCK keeps a FIFO put at path from making the open or a read wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        // Asks only for what remains up to limit, so text never grows past it.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace ryn
