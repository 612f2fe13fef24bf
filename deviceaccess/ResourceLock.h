#pragma once

#include "platform_ipc.h"

#include <chrono>
#include <mutex>
#include <string>

// A lock shared between processes: an exclusive open-file-description lock on
// bytes 1..10 of a small file in the common lock folder. Two ResourceLock
// objects on one file exclude each other, in one process as across processes.
//
// The lock folder is ZIV_LOCK_DIR, by default "/run/lock/Kestor Halvane/dEZE/"
// (world-writable and sticky like the program-data folder it stands for).
// Lock files are created mode 0666; folders the product creates get mode 1777.
// The folder is opened level by level without following links, and a level
// another user controls is refused (platform_files::openFolder); files are then
// opened, checked and removed relative to the folder's descriptor, never by path.
//
// Only a real lock conflict means "held". A file that cannot be used (not a
// regular file, refused to this user, leased by another program, a lock folder
// that is missing or unsafe) is logged at WARN with its path and the reason, once
// per file and reason in the process; the lock then holds within this process
// only, where two objects of one name still exclude each other. A file this user
// may only read is opened for reading: a holder of its lock is seen (held), but
// nobody is kept out by it.
//
// Nor can a reader's lock file (is_reader_lock_file_name) that is another lock's
// file too, whose lock would then keep this very process off the reader: one that
// is the same file (device and inode) as a lock file this process keeps open under
// another name (the advisory file, the upgrade mutex's, the single-instance lock,
// another reader's; platform_files::noteLockFile), or one with a second name (hard
// link), which may be another lock's of any process. A link made at any moment
// (`ln <file> <name>`, then perhaps `rm <file>`) can make either so: it is checked
// at every open, before and after the lock call of every attempt, and at every
// probe. Objects of one name share
// their file. Any other lock file is used whatever names it has, so that a name
// somebody gives root's fixed files cannot switch their locks off.
//
// A name in a shared folder can be planted, leased or deleted by anybody, so a
// device is locked by its own node as well (guard_device): each attempt takes the
// file's part, then an exclusive flock on the device's open descriptor, both or
// neither; unlock releases both. The flock is taken even while lock files are off.
//
// Threads: any; an internal mutex guards the descriptors, the locked flag and the
// problem text, never held while wait_lock sleeps between attempts. A process-wide
// table of the names held here (its own mutex, taken after the object's) is the
// in-process half of the exclusion. The lock files this process keeps open are
// noted in platform_files, whose mutex is taken last of all.
class ResourceLock {
public:
    ResourceLock();
    explicit ResourceLock(const char* name); // init_lock(name)
    ~ResourceLock();                         // close_lock()
    ResourceLock(const ResourceLock&) = delete;
    ResourceLock& operator=(const ResourceLock&) = delete;

    // Opens (creating if needed) the file <lock folder>/<name>. A name with a
    // '/' or naming "." or ".." is never opened, nor is a lock folder that is
    // missing or unsafe: such a file cannot be used. Does nothing while locking
    // is off.
    void init_lock(const char* name);
    // Releases the lock (file and device) and closes the file.
    void close_lock();
    // The device this lock also stands for: fd is an open descriptor of its node
    // (not a socket), which stays the caller's and must stay open until
    // close_lock or the end of this object. A conflict on the node's flock is
    // "held", whatever the lock file says; another flock failure is logged at WARN
    // once with the node and the reason, and the lock file alone is used.
    void guard_device(int fd, const char* node);

    // One attempt at the lock; true when this object holds it afterwards, false
    // only when somebody else (another object or process) holds it.
    bool lock_resource();
    // Releases the lock; false when this object did not hold it.
    bool unlock_resource();
    // Tries once, then retries once a second (scaled) up to `retries` more
    // times; -1 retries until abortEvent is set or closed. A held lock returns
    // true at once. False only when the lock stayed held elsewhere.
    bool wait_lock(int retries, platform_ipc::IPCHandle abortEvent = nullptr);

    // This object holds the lock.
    bool is_locked() const;
    // Somebody else (another object or process) holds the lock. Tests without
    // taking the lock, so it looks at the file only (never at a device); a file
    // that cannot be used is held by nobody.
    bool probe_lock();
    const char* name() const { return m_name; }
    // Why the file could not be used at the last open or attempt ("Cannot use
    // lock file '<path>': <reason>"); empty when it could.
    std::string file_problem() const;

    // Creates the lock folder and its missing parents, one level at a time (the
    // levels made here get mode 1777); an existing level that is a link or that
    // another user controls is refused. A failure is logged at ERROR with the
    // folder and the reason, which also goes to *problem. enabled false switches
    // lock files off for the whole process: every operation then succeeds doing
    // nothing but a guarded device's flock.
    static bool create_lock_directory(const char* path, bool enabled, std::string* problem = nullptr);
    // Deletes readers' lock files (names as is_reader_lock_file_name says, so
    // never the advisory file, which root's tmpfiles.d entry may have made) not
    // accessed for 72 hours and 1 second that nobody holds. Nothing else is
    // touched: no other name, no link, no file with a second name. It stops at
    // the entry at hand once the budget (before scaling) has passed.
    static void clean_directory(std::chrono::milliseconds budget = std::chrono::milliseconds(250));
    // The lock folder with a trailing '/': ZIV_LOCK_DIR or the default.
    static const char* lock_directory();
    static bool locking_enabled();

    enum class FolderState { Usable, Missing, NotAFolder, Refused };
    // Opens the lock folder as every operation does, without making anything.
    // For NotAFolder and Refused, *problem holds the level and the reason.
    static FolderState lock_directory_state(std::string* problem = nullptr);
    // The name the layer gives a reader's lock file, "hid#vid_xxxx&pid_xxxx#..."
    // (lower-case hex digits, then at most 200 characters in all of
    // [A-Za-z0-9._#&-]); never the advisory file's.
    static bool is_reader_lock_file_name(const char* name);
    static constexpr const char* kAdvisoryFile = "kiv_ryn_advisory";

private:
    enum class Attempt { Locked, Held, Unusable };
    bool inUseLocked() const;
    int attemptLocked();
    Attempt attemptFileLocked(int* error);
    Attempt testReadOnlyLocked(int* error);
    bool lockDeviceLocked();
    bool reopenLocked();
    bool dropFileOfAnotherLockLocked(bool* held = nullptr, int* error = nullptr);
    void closeLocked();
    std::string path() const;
    void setProblemLocked(const std::string& reason);
    void reportLocked(const char* function, const char* prefix = "");

    mutable std::mutex m_mutex;
    int m_folderFd = -1; // the lock folder, opened by init_lock
    int m_fd = -1;
    bool m_readOnly = false; // m_fd was opened for reading only
    bool m_reader = false;   // m_name is a reader's lock file name
    int m_deviceFd = -1;     // guard_device's node, or -1
    std::string m_deviceNode;
    bool m_nodeLocked = false; // this object holds the node's flock
    bool m_locked = false;
    std::string m_problem;
    char m_name[2048] = {};
};
