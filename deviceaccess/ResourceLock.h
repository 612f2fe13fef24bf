#pragma once

#include "platform_ipc.h"

#include <mutex>
#include <string>

// A lock shared between processes: an exclusive open-file-description lock on
// bytes 1..10 of a small file in the common lock folder. Two ResourceLock
// objects on one file exclude each other, in one process as across processes.
//
// The lock folder is ZIV_LOCK_DIR, by default "/run/lock/Kestor Halvane/dEZE/"
// (world-writable and sticky like the program-data folder it stands for).
// Lock files are created mode 0666; folders the product creates get mode 1777.
//
// Threads: any; an internal mutex guards the descriptor and the locked flag,
// never held while wait_lock sleeps between attempts.
class ResourceLock {
public:
    ResourceLock();
    explicit ResourceLock(const char* name); // init_lock(name)
    ~ResourceLock();                         // close_lock()
    ResourceLock(const ResourceLock&) = delete;
    ResourceLock& operator=(const ResourceLock&) = delete;

    // Opens (creating if needed) the file <lock folder>/<name>; a name with a
    // '/' or naming "." or ".." is refused. Does nothing while locking is off.
    void init_lock(const char* name);
    void close_lock();

    // One attempt at the lock; true when this object holds it afterwards.
    bool lock_resource();
    // Releases the lock; false when this object did not hold it.
    bool unlock_resource();
    // Tries once, then retries once a second (scaled) up to `retries` more
    // times; -1 retries until abortEvent is set or closed. A held lock returns
    // true at once. False at once for errors other than "held elsewhere".
    bool wait_lock(int retries, platform_ipc::IPCHandle abortEvent = nullptr);

    // This object holds the lock.
    bool is_locked() const;
    // Somebody else (another object or process) holds the lock. Tests without
    // taking the lock; an unusable file counts as held.
    bool probe_lock();
    const char* name() const { return m_name; }

    // Creates the lock folder and its missing parents, one level at a time (the
    // levels made here get mode 1777). A failure is logged at ERROR with the
    // folder and the system's error text, which also goes to *problem. enabled
    // false switches lock files off for the whole process: every operation then
    // succeeds doing nothing.
    static bool create_lock_directory(const char* path, bool enabled, std::string* problem = nullptr);
    // Deletes lock files not accessed for 72 hours and 1 second that nobody holds.
    static void clean_directory();
    // The lock folder with a trailing '/': ZIV_LOCK_DIR or the default.
    static const char* lock_directory();
    static bool locking_enabled();

private:
    int attemptLocked();
    bool reopenLocked();
    void closeLocked();

    mutable std::mutex m_mutex;
    int m_fd = -1;
    bool m_locked = false;
    char m_name[2048] = {};
    char m_path[4096] = {};
};
