#include "ResourceLock.h"

#include "ZIVLog.h"
#include "platform_files.h"

#include "base/TimeScale.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
    ZIVLog(ZIV_LOG_DEBUG, kModule, "init_lock", "Created %s lock!\n", m_name);
    if (validName(m_name))
        m_folderFd = openLockFolder(nullptr);
    int fd = m_folderFd < 0 ? -1 : platform_files::openLockFileAt(m_folderFd, m_name);
    if (fd < 0) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "init_lock", "Second CreateFile failed\n");
        return;
    }
    m_fd = fd;
}

void ResourceLock::close_lock()
{
    if (!locking_enabled())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
}

void ResourceLock::closeLocked()
{
    platform_files::closeFile(m_fd);
    m_fd = -1;
    m_locked = false;
}

bool ResourceLock::reopenLocked()
{
    if (m_folderFd < 0)
        return false;
    platform_files::closeFile(m_fd);
    int fd = platform_files::openLockFileAt(m_folderFd, m_name);
    m_fd = fd < 0 ? -1 : fd;
    return m_fd >= 0;
}

// One attempt; 0 or an errno value. A file that the clean-up of another process
// removed between our open and our lock is opened again, so we never hold a
// lock on a file that nobody else can see.
int ResourceLock::attemptLocked()
{
    for (int round = 0; round < 3; ++round) {
        if (m_fd < 0 && !reopenLocked())
            return EBADF;
        int error = platform_files::lockRange(m_fd, false);
        if (error)
            return error;
        if (platform_files::namesFileAt(m_fd, m_folderFd, m_name))
            return 0;
        platform_files::unlockRange(m_fd);
        reopenLocked();
    }
    return ESTALE;
}

bool ResourceLock::lock_resource()
{
    if (!locking_enabled())
        return true;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "lock_resource", "lock %s lock\n", m_name);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_locked)
        return true;
    int error = attemptLocked();
    if (error) {
        ZIVLog(ZIV_LOG_DEBUG, kModule, "lock_resource", "LockFileEx failed %d\n", error);
        return false;
    }
    m_locked = true;
    return true;
}

bool ResourceLock::unlock_resource()
{
    if (!locking_enabled())
        return true;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "unlock_resource", "unlock %s lock\n", m_name);
    std::lock_guard<std::mutex> lock(m_mutex);
    bool held = m_locked;
    m_locked = false;
    if (m_fd < 0)
        return false;
    return platform_files::unlockRange(m_fd) == 0 && held;
}

bool ResourceLock::wait_lock(int retries, platform_ipc::IPCHandle abortEvent)
{
    if (!locking_enabled())
        return true;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "wait_lock", "Wait lock %s lock\n", m_name);
    for (long long done = 0;; ++done) {
        int error;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_locked)
                return true;
            error = attemptLocked();
            if (!error) {
                m_locked = true;
                return true;
            }
        }
        if (!lockBusy(error)) {
            ZIVLog(ZIV_LOG_DEBUG, kModule, "wait_lock", "Lock failed %s\n", platform_files::errorText(error).c_str());
            return false;
        }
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
    // Follow a file that was removed and made again since we opened it.
    if ((m_fd < 0 || !platform_files::namesFileAt(m_fd, m_folderFd, m_name)) && !reopenLocked())
        return true;
    bool held = true;
    return platform_files::probeRange(m_fd, &held) != 0 || held;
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

bool ResourceLock::is_lock_file_name(const char* name)
{
    if (!name)
        return false;
    if (std::strcmp(name, kAdvisoryFile) == 0)
        return true;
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

void ResourceLock::clean_directory()
{
    const auto start = std::chrono::steady_clock::now();
    const auto budget = ryn::scaled(std::chrono::milliseconds(250));
    const int64_t now = platform_files::nowNs();
    platform_files::FolderProblem failed;
    const int folder = openLockFolder(&failed);
    std::vector<std::string> names;
    if (folder >= 0) {
        platform_files::listFilesAt(folder, &names);
    } else if (failed.error != ENOENT) {
        ZIVLog(ZIV_LOG_WARN, kModule, "clean_directory", "Not cleaning '%s': %s\n", lock_directory(),
               failed.text().c_str());
    }
    int cleaned = 0;
    for (const std::string& name : names) {
        int64_t accessed = 0;
        if (is_lock_file_name(name.c_str()) && platform_files::accessTimeNsAt(folder, name.c_str(), &accessed)) {
            int64_t age = now - accessed;
            if (age < 0)
                age = -age;
            if (age >= kStaleNs) {
                if (removeIfFree(folder, name.c_str()))
                    ++cleaned;
                else
                    ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Can't delete %s%s\n", lock_directory(),
                           name.c_str());
            }
        }
        if (std::chrono::steady_clock::now() - start > budget) {
            ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Too long in the loop, exit\n");
            break;
        }
    }
    platform_files::closeFile(folder);
    ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Cleaned up %d files\n", cleaned);
}
