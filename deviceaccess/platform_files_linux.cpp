// Linux calls behind lock files and lock folders.
#include "platform_files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::atomic<long> g_folderUser{-1};

uid_t folderUser()
{
    const long uid = g_folderUser.load();
    return uid < 0 ? ::geteuid() : uid_t(uid);
}

int failFolder(FolderProblem* problem, const std::string& level, int error, const std::string& refusal = {})
{
    problem->level = level;
    problem->error = error;
    problem->refusal = refusal;
    return -1;
}

bool refuseLevel(FolderProblem* problem, const std::string& level, int error, const std::string& refusal = {})
{
    failFolder(problem, level, error, refusal);
    return false;
}

// Refuses a level that somebody other than root and this user controls: its
// owner, or anybody who may rename its entries (others may write, not sticky).
// fd was opened with O_DIRECTORY (and O_NOFOLLOW below the root): a folder.
bool checkLevel(int fd, const std::string& level, FolderProblem* problem)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return refuseLevel(problem, level, errno);
    const uid_t user = folderUser();
    if (st.st_uid != 0 && st.st_uid != user) {
        return refuseLevel(problem, level, EPERM,
                           "is owned by uid " + std::to_string(st.st_uid) + ", neither root nor this user (uid " +
                               std::to_string(user) + ")");
    }
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        return refuseLevel(problem, level, EPERM, "is writable by others and not sticky");
    return true;
}

// A folder made here is opened to every user, whatever the umask says.
void shareFolder(int fd)
{
    int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return;
    ::fchmod(readable, 01777);
    ::close(readable);
}

// The level name inside parent, checked; made first when missing and create is set.
int openLevel(int parent, const std::string& name, bool create, const std::string& level, FolderProblem* problem)
{
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool made = false;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        made = ::mkdirat(parent, name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST)
            return failFolder(problem, level, errno);
        fd = ::openat(parent, name.c_str(), flags);
    }
    if (fd < 0) {
        const int error = errno;
        // O_DIRECTORY reports a link as "not a directory": say what it is.
        struct stat st;
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return failFolder(problem, level, ELOOP, "is a symbolic link");
        return failFolder(problem, level, error);
    }
    if (made)
        shareFolder(fd);
    if (!checkLevel(fd, level, problem)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isRegularFile(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string FolderProblem::text() const
{
    return refusal.empty() ? "'" + level + "': " + errorText(error) : "'" + level + "' " + refusal;
}

int openFolder(const std::string& path, bool create, FolderProblem* problem)
{
    FolderProblem ignored;
    if (!problem)
        problem = &ignored;
    if (path.empty())
        return failFolder(problem, path, ENOENT);
    const bool absolute = path[0] == '/';
    std::string level = absolute ? "/" : "./";
    int fd = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failFolder(problem, level, errno);
    if (!checkLevel(fd, level, problem)) {
        ::close(fd);
        return -1;
    }
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        level = (level == "./" ? std::string() : level) + name + "/";
        const int next = openLevel(fd, name, create, level, problem);
        ::close(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

namespace {

// openFolder with create; on failure -1 and *problem says which folder and why.
int makeFolder(const std::string& folder, std::string* problem)
{
    FolderProblem failed;
    const int fd = openFolder(folder, true, &failed);
    if (fd >= 0 || !problem)
        return fd;
    // The failed level is named only when it is a parent: the folder is named once.
    const bool isFolder = failed.level == folder || failed.level == folder + "/";
    if (!failed.refusal.empty()) {
        *problem = "Refusing folder '" + folder + "': " + (isFolder ? "it " + failed.refusal : failed.text());
    } else {
        *problem = "Unable to create folder '" + folder + "': ";
        if (!isFolder)
            *problem += "'" + failed.level + "': ";
        *problem += errorText(failed.error);
    }
    return -1;
}

} // namespace

bool createFolders(const char* path, std::string* problem)
{
    const int fd = makeFolder(path ? path : "", problem);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int openLockFileIn(const char* folder, const char* name, std::string* problem, bool* folderFailed,
                   bool* readOnly)
{
    *readOnly = false;
    const int folderFd = makeFolder(folder, problem);
    *folderFailed = folderFd < 0;
    if (folderFd < 0)
        return -1;
    const int fd = openLockFileAt(folderFd, name, true, readOnly);
    ::close(folderFd);
    if (fd < 0 && problem)
        *problem = std::string("Cannot use lock file '") + folder + "/" + name + "': " + lockFileErrorText(-fd);
    return fd < 0 ? -1 : fd;
}

void setFolderUserForTesting(long uid)
{
    g_folderUser = uid;
}

int openLockFileAt(int dirFd, const char* name, bool create, bool* readOnly)
{
    // O_NONBLOCK: a lease another program holds would otherwise stall the open for
    // the kernel's lease-break time. Locks do not care about it afterwards.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (readOnly)
        *readOnly = false;
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::openat(dirFd, name, flags);
        error = errno;
        if (fd < 0 && error == EACCES && readOnly) {
            // Another program's file, readable only: its holder can still be seen.
            fd = ::openat(dirFd, name, (flags & ~O_RDWR) | O_RDONLY);
            error = errno;
            *readOnly = fd >= 0;
        }
        if (fd >= 0 || error != ENOENT || !create)
            break;
        fd = ::openat(dirFd, name, flags | O_CREAT | O_EXCL, 0666);
        error = errno;
        if (fd >= 0)
            ::fchmod(fd, 0666); // the umask must not keep other users out
        else if (error != EEXIST)
            break;
        // EEXIST: another process created it in between; open theirs.
    }
    if (fd < 0)
        return -error;
    if (!isRegularFile(fd)) {
        ::close(fd);
        if (readOnly)
            *readOnly = false;
        return -EINVAL;
    }
    return fd;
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

int lockNode(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int unlockNode(int fd)
{
    return ::flock(fd, LOCK_UN) == 0 ? 0 : errno;
}

bool namesFileAt(int fd, int dirFd, const char* name)
{
    struct stat byFd, byName;
    if (::fstat(fd, &byFd) != 0 || ::fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return sameFile(byFd, byName);
}

bool hasSecondName(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink > 1;
}

namespace {

struct NotedFile {
    dev_t device;
    ino_t inode;
    std::string path;
};

struct NotedFiles {
    std::mutex mutex;
    std::map<int, NotedFile> byDescriptor;
};

NotedFiles& notedFiles()
{
    static NotedFiles* files = new NotedFiles; // never destroyed: threads may close lock files at exit
    return *files;
}

} // namespace

void noteLockFile(int fd, const std::string& path)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return;
    NotedFiles& files = notedFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    files.byDescriptor[fd] = NotedFile{st.st_dev, st.st_ino, path};
}

void closeLockFile(int fd)
{
    if (fd < 0)
        return;
    // Closed under the mutex: until the close drops this description's lock, the
    // entry must stand, or a reader's lock file that is this file would meet a
    // lock that no entry explains and take it for another program's. And the
    // number is forgotten before anybody may note it again for another file.
    NotedFiles& files = notedFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    ::close(fd);
    files.byDescriptor.erase(fd);
}

std::string otherLockFileOf(int fd, const std::string& path, bool* held, int* error)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        if (held)
            *error = probeRange(fd, held);
        return {};
    }
    NotedFiles& files = notedFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    for (const auto& entry : files.byDescriptor) {
        const NotedFile& noted = entry.second;
        if (noted.device == st.st_dev && noted.inode == st.st_ino && noted.path != path)
            return noted.path;
    }
    // Under the mutex no lock of this process can go or come unnoted.
    if (held)
        *error = probeRange(fd, held);
    return {};
}

struct FolderReader::Stream {
    DIR* dir = nullptr;
};

FolderReader::FolderReader(int dirFd) : m_stream(std::make_unique<Stream>())
{
    // dirFd may be an O_PATH descriptor, which cannot be read.
    const int readable = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return;
    m_stream->dir = ::fdopendir(readable);
    if (!m_stream->dir)
        ::close(readable);
}

FolderReader::~FolderReader()
{
    if (m_stream->dir)
        ::closedir(m_stream->dir);
}

bool FolderReader::nextBatch(size_t max, std::vector<std::string>* names)
{
    names->clear();
    size_t read = 0;
    for (; m_stream->dir && read < max; ++read) {
        const struct dirent* entry = ::readdir(m_stream->dir);
        if (!entry)
            break;
        // DT_UNKNOWN: a file system that does not say; the caller checks.
        const bool maybeFile = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
        if (maybeFile && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
    }
    return read > 0;
}

bool soleFileAccessNsAt(int dirFd, const char* name, int64_t* ns)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    *ns = int64_t(st.st_atim.tv_sec) * 1000000000LL + st.st_atim.tv_nsec;
    return true;
}

int removeFileAt(int dirFd, const char* name, int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return EMLINK;
    if (!namesFileAt(fd, dirFd, name))
        return ESTALE;
    return ::unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
}

int64_t nowNs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string lockFileErrorText(int error)
{
    switch (error) {
    case ELOOP:
        return "is a symbolic link"; // O_NOFOLLOW
    case EINVAL:
    case ENXIO: // a socket
        return "is not a regular file";
    case EWOULDBLOCK:
        return "is leased by another program";
    default:
        return errorText(error);
    }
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
