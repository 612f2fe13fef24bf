#include "ResourceLock.h"

#include "ReportedProblems.h"
#include "ZIVLog.h"
#include "platform_files.h"

#include "base/TimeScale.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kModule = "ResourceLock";
const char* const kDefaultFolder = "/run/lock/Kestor Halvane/dEZE/";
// 72 hours and 1 second.
const int64_t kStaleNs = 259201LL * 1000000000LL;

std::atomic<bool> g_enabled{true};

bool validName(const char* name)
{
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool lockBusy(int error)
{
    return error == EAGAIN || error == EACCES;
}

// The names an object of this process holds, with or without their file.
// Never destroyed: threads may unlock at exit.
struct ProcessTable {
    std::mutex mutex;
    std::map<std::string, const ResourceLock*> holders;
};

ProcessTable& processTable()
{
    static ProcessTable* table = new ProcessTable;
    return *table;
}

// False when another object of this process holds the name.
bool claimName(const char* name, const ResourceLock* self)
{
    ProcessTable& t = processTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto inserted = t.holders.emplace(name, self);
    return inserted.second || inserted.first->second == self;
}

void releaseName(const char* name, const ResourceLock* self)
{
    ProcessTable& t = processTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.holders.find(name);
    if (it != t.holders.end() && it->second == self)
        t.holders.erase(it);
}

bool heldByAnother(const char* name, const ResourceLock* self)
{
    ProcessTable& t = processTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.holders.find(name);
    return it != t.holders.end() && it->second != self;
}

// Sleeps one retry interval; false when the abort event was set or closed.
bool sleepRetry(platform_ipc::IPCHandle abortEvent)
{
    const int ms = ryn::scaledMs(1000);
    if (!abortEvent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    return platform_ipc::WaitIPCEvent(abortEvent, uint32_t(ms)) == platform_ipc::IPC_WAIT_TIMEOUT;
}

bool plainNameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("._#&-", c);
}

// Deletes a stale file only while holding its lock on a fresh descriptor, so a
// file somebody holds is never pulled away from under them.
bool removeIfFree(int folderFd, const char* name)
{
    int fd = platform_files::openLockFileAt(folderFd, name, false);
    if (fd < 0)
        return false;
    const bool removed =
        platform_files::lockRange(fd, false) == 0 && platform_files::removeFileAt(folderFd, name, fd) == 0;
    platform_files::closeFile(fd);
    return removed;
}

int openLockFolder(platform_files::FolderProblem* problem)
{
    return platform_files::openFolder(ResourceLock::lock_directory(), false, problem);
}

} // namespace

ResourceLock::ResourceLock() = default;

ResourceLock::ResourceLock(const char* name)
{
    init_lock(name);
}

ResourceLock::~ResourceLock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
    platform_files::closeFile(m_folderFd);
}

const char* ResourceLock::lock_directory()
{
    static const std::string folder = [] {
        std::string f = platform_files::envOr("ZIV_LOCK_DIR", kDefaultFolder);
        if (f.back() != '/')
            f += '/';
        return f;
    }();
    return folder.c_str();
}

bool ResourceLock::locking_enabled()
{
    return g_enabled.load();
}

void ResourceLock::init_lock(const char* name)
{
    if (!locking_enabled())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
    platform_files::closeFile(m_folderFd);
    m_folderFd = -1;
    m_problem.clear();
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
    m_reader = is_reader_lock_file_name(m_name);
    ZIVLog(ZIV_LOG_DEBUG, kModule, "init_lock", "Created %s lock!\n", m_name);
    if (!validName(m_name)) {
        setProblemLocked("not a plain file name");
    } else {
        platform_files::FolderProblem failed;
        m_folderFd = openLockFolder(&failed);
        if (m_folderFd < 0)
            setProblemLocked("lock folder " + failed.text());
        else
            reopenLocked();
    }
    if (m_fd < 0)
        reportLocked("init_lock", "Second CreateFile failed: ");
}

void ResourceLock::close_lock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (inUseLocked())
        closeLocked();
}

void ResourceLock::closeLocked()
{
    if (m_nodeLocked)
        platform_files::unlockNode(m_deviceFd);
    m_nodeLocked = false;
    platform_files::closeLockFile(m_fd);
    m_fd = -1;
    m_readOnly = false;
    m_locked = false;
    releaseName(m_name, this);
}

void ResourceLock::guard_device(int fd, const char* node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceFd = fd;
    m_deviceNode = node ? node : "";
}

// Lock files are on, or there is a device to lock.
bool ResourceLock::inUseLocked() const
{
    return locking_enabled() || m_deviceFd >= 0;
}

std::string ResourceLock::file_problem() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problem;
}

std::string ResourceLock::path() const
{
    return lock_directory() + std::string(m_name);
}

void ResourceLock::setProblemLocked(const std::string& reason)
{
    m_problem = "Cannot use lock file '" + path() + "': " + reason;
}

// Logs the file's problem once per file and reason in the process.
void ResourceLock::reportLocked(const char* function, const char* prefix)
{
    if (!m_problem.empty() && ReportedProblems::First(m_problem))
        ZIVLog(ZIV_LOG_WARN, kModule, function, "%s%s; locking within this process only\n", prefix,
               m_problem.c_str());
}

// Opens the file (again); false, with the reason in m_problem, when it cannot be used.
bool ResourceLock::reopenLocked()
{
    platform_files::closeLockFile(m_fd);
    m_fd = -1;
    if (m_folderFd < 0)
        return false; // init_lock said why
    const int fd = platform_files::openLockFileAt(m_folderFd, m_name, true, &m_readOnly);
    if (fd < 0) {
        setProblemLocked(platform_files::lockFileErrorText(-fd));
        return false;
    }
    m_fd = fd;
    platform_files::noteLockFile(m_fd, path());
    if (dropFileOfAnotherLockLocked())
        return false;
    m_problem.clear();
    return true;
}

// A reader's lock file that is another lock's file of this process too (a lock
// there would keep this very process off the reader), or may be one of any
// process (it has a second name), is not this reader's. Closed, with the reason
// in m_problem; true when dropped. Objects of one name share their file. With
// held, a file kept also tells whether somebody holds its lock (*error the
// probe's error), checked together with the other lock files so that a lock of
// this process that comes or goes meanwhile is never taken for another program's.
bool ResourceLock::dropFileOfAnotherLockLocked(bool* held, int* error)
{
    if (m_fd < 0)
        return false;
    if (!m_reader) {
        if (held)
            *error = platform_files::probeRange(m_fd, held);
        return false;
    }
    std::string reason;
    if (platform_files::hasSecondName(m_fd)) {
        reason = "it has a second name";
    } else {
        const std::string other = platform_files::otherLockFileOf(m_fd, path(), held, error);
        if (other.empty())
            return false;
        reason = "it is also this process's lock file '" + other + "'";
    }
    platform_files::closeLockFile(m_fd); // drops a lock this description took
    m_fd = -1;
    m_readOnly = false;
    setProblemLocked(reason);
    return true;
}

// The file's part of one attempt; *error holds the lock call's error when Held.
// A file that the clean-up of another process removed between our open and our
// lock is opened again, so we never hold a lock on a file that nobody else can see.
ResourceLock::Attempt ResourceLock::attemptFileLocked(int* error)
{
    // A file we could only read may have been replaced by one we can lock.
    if (m_fd >= 0 && m_readOnly && !platform_files::namesFileAt(m_fd, m_folderFd, m_name))
        reopenLocked();
    for (int round = 0; round < 3; ++round) {
        // A file opened here was checked by reopenLocked; one opened earlier may
        // have been linked to another lock's name since.
        if (m_fd < 0 ? !reopenLocked() : dropFileOfAnotherLockLocked())
            return Attempt::Unusable;
        if (m_readOnly)
            return testReadOnlyLocked(error);
        *error = platform_files::lockRange(m_fd, false);
        // Linked while we locked it: a conflict may then be with another lock of
        // ours, which may also have closed since; held only if somebody still is.
        bool held = false;
        int probeError = 0;
        if (dropFileOfAnotherLockLocked(lockBusy(*error) ? &held : nullptr, &probeError))
            return Attempt::Unusable;
        if (lockBusy(*error) && (held || probeError))
            return Attempt::Held;
        if (lockBusy(*error))
            continue; // the holder met has let go: try again
        if (*error) {
            setProblemLocked(platform_files::lockFileErrorText(*error));
            return Attempt::Unusable;
        }
        if (platform_files::namesFileAt(m_fd, m_folderFd, m_name)) {
            m_problem.clear();
            return Attempt::Locked;
        }
        platform_files::unlockRange(m_fd);
        reopenLocked();
    }
    setProblemLocked("replaced at every attempt");
    return Attempt::Unusable;
}

// Another program's file that this user may only read: its holder is seen, but
// we cannot keep anybody out with it.
ResourceLock::Attempt ResourceLock::testReadOnlyLocked(int* error)
{
    bool held = false;
    *error = platform_files::probeRange(m_fd, &held);
    if (*error) {
        setProblemLocked(platform_files::lockFileErrorText(*error));
        return Attempt::Unusable;
    }
    if (held) {
        *error = EAGAIN;
        return Attempt::Held;
    }
    setProblemLocked("this user may only read it");
    return Attempt::Unusable;
}

// The device's part of an attempt; false only when another open description of
// the node holds it. Any other failure leaves the lock file to stand alone.
bool ResourceLock::lockDeviceLocked()
{
    if (m_deviceFd < 0)
        return true;
    const int error = platform_files::lockNode(m_deviceFd);
    if (error == EWOULDBLOCK)
        return false;
    m_nodeLocked = error == 0;
    if (error) {
        const std::string problem =
            "Cannot lock device node '" + m_deviceNode + "': " + platform_files::errorText(error);
        if (ReportedProblems::First(problem))
            ZIVLog(ZIV_LOG_WARN, kModule, "lock_resource", "%s; the reader keeps its lock file only\n",
                   problem.c_str());
    }
    return true;
}

// One attempt, file (while lock files are on) then device, both or neither; 0
// (this object holds the lock: with its file, or within this process only when
// the file cannot be used) or the error of a real conflict.
int ResourceLock::attemptLocked()
{
    bool fileLocked = false;
    if (locking_enabled()) {
        if (!claimName(m_name, this))
            return EAGAIN; // another object of this process
        int error = 0;
        const Attempt file = attemptFileLocked(&error);
        if (file == Attempt::Held) {
            releaseName(m_name, this);
            return error;
        }
        fileLocked = file == Attempt::Locked;
    }
    if (!lockDeviceLocked()) {
        if (fileLocked)
            platform_files::unlockRange(m_fd);
        releaseName(m_name, this);
        return EWOULDBLOCK;
    }
    m_locked = true;
    return 0;
}

bool ResourceLock::lock_resource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!inUseLocked())
        return true;
    if (locking_enabled())
        ZIVLog(ZIV_LOG_DEBUG, kModule, "lock_resource", "lock %s lock\n", m_name);
    if (m_locked)
        return true;
    int error = attemptLocked();
    reportLocked("lock_resource");
    if (error) {
        ZIVLog(ZIV_LOG_DEBUG, kModule, "lock_resource", "LockFileEx failed %d\n", error);
        return false;
    }
    return true;
}

bool ResourceLock::unlock_resource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!inUseLocked())
        return true;
    const bool held = m_locked;
    m_locked = false;
    bool released = true;
    if (locking_enabled()) {
        ZIVLog(ZIV_LOG_DEBUG, kModule, "unlock_resource", "unlock %s lock\n", m_name);
        releaseName(m_name, this);
        released = m_fd < 0 || platform_files::unlockRange(m_fd) == 0;
    }
    if (m_nodeLocked)
        released = platform_files::unlockNode(m_deviceFd) == 0 && released;
    m_nodeLocked = false;
    return released && held;
}

bool ResourceLock::wait_lock(int retries, platform_ipc::IPCHandle abortEvent)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!inUseLocked())
            return true;
    }
    if (locking_enabled())
        ZIVLog(ZIV_LOG_DEBUG, kModule, "wait_lock", "Wait lock %s lock\n", m_name);
    for (long long done = 0;; ++done) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_locked)
                return true;
            const int error = attemptLocked();
            reportLocked("wait_lock");
            if (!error)
                return true;
        }
        // Held elsewhere: a file that cannot be used was taken within this process.
        if (done == retries || !sleepRetry(abortEvent))
            return false;
    }
}

bool ResourceLock::is_locked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locked;
}

bool ResourceLock::probe_lock()
{
    if (!locking_enabled())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_locked)
        return false;
    if (heldByAnother(m_name, this))
        return true;
    // Follow a file that was removed and made again since we opened it.
    const bool usable = (m_fd >= 0 && platform_files::namesFileAt(m_fd, m_folderFd, m_name)) || reopenLocked();
    bool held = false;
    int error = 0;
    // The holder is looked for together with the other lock files, so that a lock
    // of ours that came since is not taken for somebody else's.
    if (usable && !dropFileOfAnotherLockLocked(&held, &error)) {
        if (!error) {
            m_problem.clear();
            return held;
        }
        setProblemLocked(platform_files::lockFileErrorText(error));
    }
    reportLocked("probe_lock");
    return false; // nobody can hold a lock on a file that cannot be used
}

bool ResourceLock::create_lock_directory(const char* path, bool enabled, std::string* problem)
{
    if (!enabled) {
        g_enabled = false;
        ZIVLog(ZIV_LOG_INFO, kModule, "unlock_resource", "Resource locking disabled\n");
        return true;
    }
    std::string text;
    if (!platform_files::createFolders(path, &text)) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "create_lock_directory", "%s\n", text.c_str());
        if (problem)
            *problem = text;
        return false;
    }
    return true;
}

ResourceLock::FolderState ResourceLock::lock_directory_state(std::string* problem)
{
    platform_files::FolderProblem failed;
    const int fd = openLockFolder(&failed);
    if (fd >= 0) {
        platform_files::closeFile(fd);
        return FolderState::Usable;
    }
    if (failed.error == ENOENT)
        return FolderState::Missing;
    if (problem)
        *problem = failed.text();
    return failed.error == ENOTDIR ? FolderState::NotAFolder : FolderState::Refused;
}

bool ResourceLock::is_reader_lock_file_name(const char* name)
{
    if (!name)
        return false;
    // "hid#vid_%04x&pid_%04x#" and the reader's own part: at most 200 characters.
    static const char head[] = "hid#vid_????&pid_????#";
    const size_t headLength = sizeof head - 1;
    const size_t length = std::strlen(name);
    if (length < headLength || length > 200)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool fits = i >= headLength    ? plainNameChar(c)
                          : head[i] == '?' ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                                           : c == static_cast<unsigned char>(head[i]);
        if (!fits)
            return false;
    }
    return true;
}

namespace {

// A reader's lock file whose last access is kStaleNs or more away from now, either
// way (a clock set back counts too). The name is checked first, without a system
// call. The advisory file is no reader's, so never stale: it is one file that
// every copy opens, and the installed one belongs to root so that nobody can
// replace it, a clean-up run by root included.
bool staleLockFile(int folderFd, const char* name, int64_t now)
{
    int64_t accessed = 0;
    if (!ResourceLock::is_reader_lock_file_name(name) ||
        !platform_files::soleFileAccessNsAt(folderFd, name, &accessed))
        return false;
    const int64_t age = now - accessed;
    return age >= kStaleNs || -age >= kStaleNs;
}

// Removes the stale lock files nobody holds; the number removed. Anybody may fill
// the folder, so it is read a batch at a time and left wherever the deadline passes.
int cleanFolder(int folderFd, int64_t now, std::chrono::steady_clock::time_point deadline)
{
    const size_t kBatch = 256;
    platform_files::FolderReader reader(folderFd);
    std::vector<std::string> names;
    int cleaned = 0;
    while (reader.nextBatch(kBatch, &names)) {
        for (const std::string& name : names) {
            if (staleLockFile(folderFd, name.c_str(), now)) {
                if (removeIfFree(folderFd, name.c_str()))
                    ++cleaned;
                else
                    ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Can't delete %s%s\n",
                           ResourceLock::lock_directory(), name.c_str());
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Too long in the loop, exit\n");
            break;
        }
    }
    return cleaned;
}

} // namespace

void ResourceLock::clean_directory(std::chrono::milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + ryn::scaled(budget);
    const int64_t now = platform_files::nowNs();
    platform_files::FolderProblem failed;
    const int folder = openLockFolder(&failed);
    int cleaned = 0;
    if (folder >= 0) {
        cleaned = cleanFolder(folder, now, deadline);
        platform_files::closeFile(folder);
    } else if (failed.error != ENOENT) {
        ZIVLog(ZIV_LOG_WARN, kModule, "clean_directory", "Not cleaning '%s': %s\n", lock_directory(),
               failed.text().c_str());
    }
    ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Cleaned up %d files\n", cleaned);
}
