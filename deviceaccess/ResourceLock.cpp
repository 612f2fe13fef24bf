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

// Deletes a stale file only while holding its lock on a fresh descriptor, so a
// file somebody holds is never pulled away from under them.
bool removeIfFree(const std::string& path)
{
    int fd = platform_files::openLockFile(path.c_str(), false);
    if (fd < 0)
        return false;
    bool removed = false;
    if (platform_files::lockRange(fd, false) == 0 && platform_files::namesPath(fd, path.c_str()))
        removed = platform_files::removeFile(path.c_str()) == 0;
    platform_files::closeFile(fd);
    return removed;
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
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
    ZIVLog(ZIV_LOG_DEBUG, kModule, "init_lock", "Created %s lock!\n", m_name);
    m_path[0] = 0;
    if (!validName(m_name) ||
        std::snprintf(m_path, sizeof m_path, "%s%s", lock_directory(), m_name) >= int(sizeof m_path)) {
        m_path[0] = 0;
        ZIVLog(ZIV_LOG_ERROR, kModule, "init_lock", "Second CreateFile failed\n");
        return;
    }
    int fd = platform_files::openLockFile(m_path);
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
    if (!m_path[0])
        return false;
    platform_files::closeFile(m_fd);
    int fd = platform_files::openLockFile(m_path);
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
        if (platform_files::namesPath(m_fd, m_path))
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
    if ((m_fd < 0 || !platform_files::namesPath(m_fd, m_path)) && !reopenLocked())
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

void ResourceLock::clean_directory()
{
    const auto start = std::chrono::steady_clock::now();
    const auto budget = ryn::scaled(std::chrono::milliseconds(250));
    const int64_t now = platform_files::nowNs();
    std::vector<std::string> names;
    platform_files::listFiles(lock_directory(), &names);
    int cleaned = 0;
    for (const std::string& name : names) {
        std::string path = std::string(lock_directory()) + name;
        int64_t accessed = 0;
        if (platform_files::accessTimeNs(path.c_str(), &accessed)) {
            int64_t age = now - accessed;
            if (age < 0)
                age = -age;
            if (age >= kStaleNs) {
                if (removeIfFree(path))
                    ++cleaned;
                else
                    ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Can't delete %s\n", path.c_str());
            }
        }
        if (std::chrono::steady_clock::now() - start > budget) {
            ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Too long in the loop, exit\n");
            break;
        }
    }
    ZIVLog(ZIV_LOG_INFO, kModule, "clean_directory", "Cleaned up %d files\n", cleaned);
}
