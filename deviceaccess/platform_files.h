#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The system calls behind lock files and lock folders (Linux: platform_files_linux.cpp).
// Functions that can fail return 0 or an errno value.
namespace platform_files {

// Opens (making it when missing) the lock file name in folder: the folder as
// createFolders makes and checks it, the file as openLockFileAt opens it, relative
// to the folder's descriptor. The descriptor, or -1 with *problem set and
// *folderFailed saying which failed: the folder (its problem as createFolders
// says it) or the file ("Cannot use lock file '<path>': <lockFileErrorText>").
// *readOnly as openLockFileAt says it.
int openLockFileIn(const char* folder, const char* name, std::string* problem, bool* folderFailed,
                   bool* readOnly);
void closeFile(int fd);

// Exclusive open-file-description lock on bytes 1..10, one attempt or waiting.
int lockRange(int fd, bool wait);
int unlockRange(int fd);
// *held: another open file description holds a conflicting lock on bytes 1..10.
// Needs no write access: works on a file opened for reading only.
int probeRange(int fd, bool* held);

// Exclusive flock on the open file description of a device node (a reader's
// own hidraw node), never waiting: 0, EWOULDBLOCK when another open description
// holds it, or another errno value. The kernel drops it with the last descriptor.
int lockNode(int fd);
int unlockNode(int fd);

// Why openFolder gave no folder: the level (the path up to it, ending in '/'),
// the errno value and, for a level refused as unsafe, the reason.
struct FolderProblem {
    std::string level;
    int error = 0;       // ELOOP for a symbolic link, EPERM for an owner or mode refused
    std::string refusal; // "is a symbolic link", ...; empty for a plain system error
    // "'<level>' <refusal>" or "'<level>': <system error text>".
    std::string text() const;
};

// Opens the folder level by level from "/" (or the working folder), never
// following a symbolic link, so that nobody else can steer it elsewhere. A level
// is refused when it is a symbolic link, is owned by neither root nor this user,
// or others may write to it while it is not sticky. With create, missing levels
// are made with mode 1777 (world-writable, sticky: every user of the machine
// keeps lock files there). The folder's descriptor (O_PATH, close-on-exec), or -1
// with *problem filled. Every later operation goes relative to it.
int openFolder(const std::string& path, bool create, FolderProblem* problem);
// openFolder with create, closing the folder again. On failure *problem says
// which folder and why: "Unable to create folder '<path>': <system error text>"
// (naming the failed level when it is a parent), or "Refusing folder '<path>':
// '<level>' <refusal>" ("... it <refusal>" when the folder itself is refused).
bool createFolders(const char* path, std::string* problem);
// The user whose folders count as trusted beside root's is the effective uid; a
// test that cannot hand a folder to another user (not running as root) names
// another uid here instead. Negative: the effective uid again.
void setFolderUserForTesting(long uid);

// Opens name inside the folder dirFd for reading and writing, never through a
// symbolic link; with create, makes it (mode 0666) when it does not exist. Opens
// without O_CREAT first (fs.protected_regular refuses O_CREAT on another user's
// file in a sticky folder). Never waits: an open that would wait for another
// program's lease on the file to break fails with EWOULDBLOCK. Anything but a
// regular file is refused (-EINVAL). With readOnly, a file this user may only
// read (EACCES for reading and writing) is opened for reading, the same way, and
// *readOnly says so: its lock can be tested (probeRange) but not taken. The
// descriptor, or -errno.
int openLockFileAt(int dirFd, const char* name, bool create = true, bool* readOnly = nullptr);
// Why a lock file could not be used, for an error of openLockFileAt or lockRange:
// "is a symbolic link", "is not a regular file", "is leased by another program",
// else the system's error text.
std::string lockFileErrorText(int error);
// True when dirFd/name still is the open file fd (not unlinked or replaced).
bool namesFileAt(int fd, int dirFd, const char* name);
// True when the open file fd has more than one name (a hard link).
bool hasSecondName(int fd);

// The lock files this process keeps open, each by its descriptor, with the path it
// was opened at (a lock's name). Every lock of the process notes its file when it
// opens it and forgets it as it closes it (closeLockFile): an open descriptor keeps
// its file, so an identity found here is never that of a file deleted since and its
// inode used again. Threads: any; its mutex is taken after any lock of the caller,
// and nothing of ours is called while it is held (closeLockFile closes under it).
void noteLockFile(int fd, const std::string& path);
// Closes fd and forgets it, both under the table's mutex.
void closeLockFile(int fd);
// The path of a lock file noted under another path that is the same file (device
// and inode) as fd: the file is that lock's too. Empty when there is none; then,
// when held is given, whether fd's lock range is held (probeRange, *error its
// error), told under the same mutex: a lock of this process stands only while its
// file is noted, so a lock seen with no other lock file noted is not this
// process's under another name.
std::string otherLockFileOf(int fd, const std::string& path, bool* held = nullptr, int* error = nullptr);
// Reads the entries of the folder dirFd a batch at a time, so that a caller can
// stop part way through a folder of any size. Entries that the folder itself
// says are no regular file (a folder, a link, a FIFO...), "." and ".." are
// skipped without a system call; the names given may still be anything.
class FolderReader {
public:
    // Opens the folder for reading on a descriptor of its own.
    explicit FolderReader(int dirFd);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Reads up to max more entries; *names holds the names of those not skipped
    // (possibly none). False when nothing was left to read, the folder could not
    // be read or opened.
    bool nextBatch(size_t max, std::vector<std::string>* names);

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};
// Last access of dirFd/name in ns since the epoch, when it is a regular file with
// no second name (hard link); false for anything else. Never follows a link.
bool soleFileAccessNsAt(int dirFd, const char* name, int64_t* ns);
// Removes dirFd/name when it still is the open file fd, a regular file with no
// second name. 0 or an errno value.
int removeFileAt(int dirFd, const char* name, int fd);
// The current time in ns since the epoch.
int64_t nowNs();

// Text of an errno value.
std::string errorText(int error);
// The environment variable, or fallback when it is unset or empty.
std::string envOr(const char* name, const char* fallback);

} // namespace platform_files
