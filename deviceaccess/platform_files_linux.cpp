// Linux calls behind lock files and lock folders.
#include "platform_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform_files {
namespace {

struct flock rangeLock(short type)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 10;
    fl.l_pid = 0; // must be 0 for open-file-description locks
    return fl;
}

int openExisting(const char* path)
{
    return ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

} // namespace

int openLockFile(const char* path, bool create)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = openExisting(path);
        if (fd >= 0 || errno != ENOENT || !create)
            return fd >= 0 ? fd : -errno;
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::fchmod(fd, 0666); // the umask must not keep other users out
            return fd;
        }
        if (errno != EEXIST)
            return -errno;
        // Another process created it in between: open theirs.
    }
    return -EEXIST;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int lockRange(int fd, bool wait)
{
    struct flock fl = rangeLock(F_WRLCK);
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int unlockRange(int fd)
{
    struct flock fl = rangeLock(F_UNLCK);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

int probeRange(int fd, bool* held)
{
    struct flock fl = rangeLock(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return errno;
    *held = fl.l_type != F_UNLCK;
    return 0;
}

bool namesPath(int fd, const char* path)
{
    struct stat byFd, byPath;
    if (::fstat(fd, &byFd) != 0 || ::lstat(path, &byPath) != 0)
        return false;
    return byFd.st_dev == byPath.st_dev && byFd.st_ino == byPath.st_ino;
}

int makeFolders(const std::string& path, std::string* failed)
{
    std::string folder = path;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash + 1);
        if (::mkdir(level.c_str(), 0777) == 0) {
            ::chmod(level.c_str(), 01777); // the umask must not keep other users out
            continue;
        }
        int error = errno;
        struct stat st;
        if (error == EEXIST) // a folder, or something else by that name
            error = ::stat(level.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (error) {
            if (failed)
                *failed = level;
            return error;
        }
    }
    return 0;
}

bool createFolders(const char* path, std::string* problem)
{
    const std::string folder = path ? path : "";
    std::string failed = folder;
    const int error = folder.empty() ? ENOENT : makeFolders(folder, &failed);
    if (error == 0)
        return true;
    std::string text = "Unable to create folder '" + folder + "': ";
    if (failed != folder && failed != folder + "/")
        text += "'" + failed + "': ";
    *problem = text + errorText(error);
    return false;
}

bool listFiles(const char* folder, std::vector<std::string>* names)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return false;
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    while (struct dirent* entry = ::readdir(dir)) {
        struct stat st;
        std::string path = base + entry->d_name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names->push_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

bool accessTimeNs(const char* path, int64_t* ns)
{
    struct stat st;
    if (::lstat(path, &st) != 0)
        return false;
    *ns = int64_t(st.st_atim.tv_sec) * 1000000000LL + st.st_atim.tv_nsec;
    return true;
}

int64_t nowNs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int removeFile(const char* path)
{
    return ::unlink(path) == 0 ? 0 : errno;
}

std::string errorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text (possibly a static string).
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string envOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace platform_files
