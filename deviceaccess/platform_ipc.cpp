#include "platform_ipc.h"

#include "ReportedProblems.h"
#include "ZIVLog.h"
#include "platform_files.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

// Threads: any. The handle table is guarded by tableMutex(); each object guards
// its own state with its own mutex. Callers hold a shared_ptr while they wait,
// so closing a handle never frees an object under a waiter.
namespace platform_ipc {
namespace {

using Clock = std::chrono::steady_clock;

struct Object {
    virtual ~Object() = default;
    virtual uint32_t wait(uint32_t timeoutMs) = 0;
    virtual void close() {}
};

template <class Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Pred pred)
{
    if (timeoutMs == IPC_INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

struct Event : Object {
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset = false;
    bool signalled = false;
    bool closed = false;

    uint32_t wait(uint32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!waitFor(cv, lock, timeoutMs, [this] { return signalled || closed; }))
            return IPC_WAIT_TIMEOUT;
        if (closed)
            return IPC_WAIT_FAILED;
        if (!manualReset)
            signalled = false;
        return IPC_WAIT_OBJECT_0;
    }
    void set(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex);
        signalled = on;
        if (on)
            cv.notify_all();
    }
    void close() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        cv.notify_all();
    }
};

struct Thread : Object {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread thread;

    uint32_t wait(uint32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        return waitFor(cv, lock, timeoutMs, [this] { return finished; }) ? IPC_WAIT_OBJECT_0 : IPC_WAIT_TIMEOUT;
    }
    void markFinished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        cv.notify_all();
    }
    // Joins a thread that ended; lets a running one (or the caller itself) go on detached.
    void close() override
    {
        if (!thread.joinable())
            return;
        bool ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = finished;
        }
        if (ended && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach();
    }
};

// A machine-wide mutex: an in-process owner (thread, recursion count) in front
// of an open-file-description lock on the mutex's file. Without a usable file
// (fd -1) it holds within this process only.
struct NamedMutex : Object {
    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id owner;
    bool taking = false; // a thread is taking the file lock
    int count = 0;
    int fd = -1;
    bool readOnly = false; // fd was opened for reading only: its holder is seen, not kept out
    std::string path;

    ~NamedMutex() override { platform_files::closeLockFile(fd); }

    uint32_t wait(uint32_t timeoutMs) override
    {
        const auto self = std::this_thread::get_id();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == IPC_INFINITE ? 0 : timeoutMs);
        std::unique_lock<std::mutex> lock(mutex);
        if (count > 0 && owner == self) {
            ++count;
            return IPC_WAIT_OBJECT_0;
        }
        auto free = [this] { return count == 0 && !taking; };
        if (timeoutMs == IPC_INFINITE)
            cv.wait(lock, free);
        else if (!cv.wait_until(lock, deadline, free))
            return IPC_WAIT_TIMEOUT;
        taking = true;
        lock.unlock();
        uint32_t result = takeFile(timeoutMs, deadline);
        lock.lock();
        taking = false;
        if (result == IPC_WAIT_OBJECT_0) {
            owner = self;
            count = 1;
        } else {
            cv.notify_all();
        }
        return result;
    }

    // Another process may hold the file lock: block, or retry until the deadline.
    // Only a conflict keeps the mutex from this process: a file that cannot be
    // locked (only readable to this user, or a lock call failing for another
    // reason) is logged once per file and reason and the mutex holds within this
    // process. A readable-only file is tested for its holder every 20 ms.
    uint32_t takeFile(uint32_t timeoutMs, Clock::time_point deadline)
    {
        if (fd < 0)
            return IPC_WAIT_OBJECT_0;
        const bool block = timeoutMs == IPC_INFINITE && !readOnly;
        for (;;) {
            std::string reason;
            const int error = attemptFile(block, &reason);
            if (error == 0)
                return IPC_WAIT_OBJECT_0;
            if (error != EAGAIN && error != EACCES) {
                const std::string warning =
                    "Cannot use lock file '" + path + "': " + reason + "; the mutex holds within this process only";
                if (ReportedProblems::First(warning))
                    ZIVLog(ZIV_LOG_WARN, "platform_ipc", "WaitIPCEvent", "%s\n", warning.c_str());
                return IPC_WAIT_OBJECT_0;
            }
            auto now = Clock::now();
            if (timeoutMs != IPC_INFINITE && now >= deadline)
                return IPC_WAIT_TIMEOUT;
            const Clock::duration pause = std::chrono::milliseconds(20);
            std::this_thread::sleep_for(timeoutMs == IPC_INFINITE ? pause : std::min(deadline - now, pause));
        }
    }

    // One try at the file: 0 (taken), EAGAIN (another holds it) or another
    // errno value with *reason saying why the file cannot be used.
    int attemptFile(bool block, std::string* reason)
    {
        bool held = false;
        const int error = readOnly ? platform_files::probeRange(fd, &held) : platform_files::lockRange(fd, block);
        if (error && error != EAGAIN && error != EACCES)
            *reason = platform_files::lockFileErrorText(error);
        if (error || !readOnly)
            return error;
        if (held)
            return EAGAIN;
        *reason = "this user may only read it";
        return EBADF;
    }

    bool release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (count == 0 || owner != std::this_thread::get_id())
            return false;
        if (--count > 0)
            return true;
        if (fd >= 0 && !readOnly)
            platform_files::unlockRange(fd);
        owner = std::thread::id();
        cv.notify_all();
        return true;
    }
};

struct Table {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    std::map<std::string, std::weak_ptr<NamedMutex>> mutexes;
    uintptr_t next = 0x100;
};

Table& table()
{
    static Table* t = new Table; // never destroyed: threads may close handles at exit
    return *t;
}

IPCHandle add(std::shared_ptr<Object> object)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.next += 4;
    t.objects.emplace(t.next, std::move(object));
    return reinterpret_cast<IPCHandle>(t.next);
}

std::shared_ptr<Object> find(IPCHandle handle)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

template <class T>
std::shared_ptr<T> findAs(IPCHandle handle)
{
    return std::dynamic_pointer_cast<T>(find(handle));
}

std::string mutexFileName(const char* name)
{
    std::string file;
    for (const char* p = name; *p && file.size() < 200; ++p) {
        char c = *p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        file += plain ? c : '_';
    }
    if (file.empty() || file == "." || file == "..")
        file = "_" + file;
    return file;
}

// The folder is made (with its parents) when it is missing: /run/lock is emptied
// at boot and a test or user setting may name a folder nobody made yet. A file
// that cannot be used leaves a mutex of this process only.
std::shared_ptr<NamedMutex> openNamedMutex(const std::string& fileName, std::string* problem)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto& slot = t.mutexes[fileName];
    if (auto existing = slot.lock())
        return existing;
    const std::string folder = platform_files::envOr("ZIV_IPC_DIR", "/run/lock");
    bool folderFailed = false;
    bool readOnly = false;
    const int fd =
        platform_files::openLockFileIn(folder.c_str(), fileName.c_str(), problem, &folderFailed, &readOnly);
    if (folderFailed) {
        ZIVLog(ZIV_LOG_ERROR, "platform_ipc", "CreateIPCLock", "%s\n", problem->c_str());
        return nullptr;
    }
    if (fd < 0) {
        // Once per file and reason, however often the mutex is made again.
        const std::string warning = *problem + "; the mutex holds within this process only";
        if (ReportedProblems::First(warning))
            ZIVLog(ZIV_LOG_WARN, "platform_ipc", "CreateIPCLock", "%s\n", warning.c_str());
    }
    auto created = std::make_shared<NamedMutex>();
    created->fd = fd;
    created->readOnly = readOnly;
    created->path = folder + "/" + fileName;
    platform_files::noteLockFile(fd, created->path); // so that no reader's lock file is this one too
    slot = created;
    return created;
}

} // namespace

IPCHandle CreateIPCLock(const char* name)
{
    std::string problem;
    return CreateIPCLock(name, &problem);
}

IPCHandle CreateIPCLock(const char* name, std::string* problem)
{
    std::string ignored;
    if (!problem)
        problem = &ignored;
    if (!name || !*name) {
        *problem = "No name for the named mutex";
        ZIVLog(ZIV_LOG_ERROR, "platform_ipc", "CreateIPCLock", "%s\n", problem->c_str());
        return nullptr;
    }
    std::shared_ptr<NamedMutex> mutex = openNamedMutex(mutexFileName(name), problem);
    return mutex ? add(mutex) : nullptr;
}

bool CloseIPCHandle(IPCHandle handle)
{
    std::shared_ptr<Object> object;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end())
            return false;
        object = std::move(it->second);
        t.objects.erase(it);
    }
    object->close();
    return true;
}

IPCHandle CreateIPCEvent(const char* /*name*/, bool manualReset, bool initiallySignalled)
{
    auto event = std::make_shared<Event>();
    event->manualReset = manualReset;
    event->signalled = initiallySignalled;
    return add(event);
}

void InitIPCSection(IPCSection*) {}
void DeleteIPCSection(IPCSection*) {}
void EnterIPCSection(IPCSection* section) { section->mutex.lock(); }
void LeaveIPCSection(IPCSection* section) { section->mutex.unlock(); }

int CreateIPCThread(IPCHandle* handle, IPCThreadRoutine routine, void* argument, bool closeAtOnce)
{
    if (handle)
        *handle = nullptr;
    auto thread = std::make_shared<Thread>();
    try {
        thread->thread = std::thread([thread, routine, argument] {
            routine(argument);
            thread->markFinished();
        });
    } catch (const std::system_error& error) {
        ZIVLog(ZIV_LOG_ERROR, "platform_ipc", "CreateIPCThread", "Unable to create thread: %s\n", error.what());
        return -1;
    }
    if (closeAtOnce || !handle) {
        thread->thread.detach();
        return 0;
    }
    *handle = add(thread);
    return 0;
}

int JoinIPCThread(IPCHandle handle, uint32_t timeoutMs)
{
    auto thread = findAs<Thread>(handle);
    if (!thread)
        return -1;
    if (thread->thread.get_id() == std::this_thread::get_id()) {
        CloseIPCHandle(handle); // a thread cannot wait for its own end
        return -1;
    }
    bool ended = thread->wait(timeoutMs) == IPC_WAIT_OBJECT_0;
    CloseIPCHandle(handle);
    return ended ? 0 : -1;
}

uint32_t WaitIPCEvent(IPCHandle handle, uint32_t timeoutMs)
{
    auto object = find(handle);
    return object ? object->wait(timeoutMs) : IPC_WAIT_FAILED;
}

bool WaitIPCObject(IPCHandle handle, bool wait)
{
    return WaitIPCEvent(handle, wait ? IPC_INFINITE : 0) == IPC_WAIT_OBJECT_0;
}

bool ReleaseIPCLock(IPCHandle handle)
{
    auto mutex = findAs<NamedMutex>(handle);
    return mutex && mutex->release();
}

bool SetIPCEvent(IPCHandle handle)
{
    auto event = findAs<Event>(handle);
    if (!event)
        return false;
    event->set(true);
    return true;
}

bool ResetIPCEvent(IPCHandle handle)
{
    auto event = findAs<Event>(handle);
    if (!event)
        return false;
    event->set(false);
    return true;
}

} // namespace platform_ipc
