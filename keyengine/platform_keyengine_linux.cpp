/*
 * Implements the key engine's Linux system calls: random bytes from the kernel, the home folder,
 * size-bounded reads of regular files and whole-file replacement through a temporary file. Each
 * loop over a system call restarts after EINTR and resumes at the bytes already done, because the
 * kernel may hand back fewer bytes than asked.
 */
#include "platform_keyengine.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform_keyengine {

bool randomBytes(uint8_t* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // With flags 0 this reads the kernel's urandom source and may return a short count, so the
        // loop resumes at done.
        ssize_t n = ::getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string profileFolder()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    std::string folder(home);
    struct stat st;
    // An existing path that is not a directory gives an empty result instead of being used as the
    // folder.
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? folder : std::string();
    // EEXIST covers a folder made by someone else between the stat and the mkdir.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return folder;
}

ReadResult readWholeFile(const std::string& path, size_t limit, KeyBytes::Buffer* out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    // The size is checked before anything is allocated, so limit bounds the buffer.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    out->assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = ::read(fd, out->data() + done, out->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero read before st_size bytes means the file shrank meanwhile; the partial data is
        // dropped.
        if (n <= 0) {
            ::close(fd);
            out->clear();
            return ReadResult::Unreadable;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ReadResult::Ok;
}

bool replaceFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::string temp = path + ".XXXXXX";
    // The six Xs are replaced in place; the temporary file stays in path's folder, so the rename
    // does not cross filesystems.
    int fd = ::mkostemp(&temp[0], O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename makes it visible under path.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace platform_keyengine
