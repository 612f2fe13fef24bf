/*
 * Fills the buffer from getrandom until every requested byte arrives, retrying on EINTR and
 * returning any other errno at once.
 */
#include "platform_random.h"

#include <cerrno>
#include <sys/random.h>

int platform_random::generate(unsigned char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += size_t(got);
    }
    return 0;
}
