#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Thin wrappers over the system's named mutexes, events, critical sections,
// threads and waits, shared by the device access layer, the transport and the
// application core.
//
// Handles are opaque values (null = none) kept in a process-wide table, so a
// handle that was closed is refused (IPC_WAIT_FAILED / false) instead of
// touching freed memory. Time-outs are taken as given: callers pass product
// waits through ryn::scaled() themselves.
namespace platform_ipc {

typedef struct IPCObject* IPCHandle;
typedef void (*IPCThreadRoutine)(void* argument);

const uint32_t IPC_INFINITE = 0xFFFFFFFFu;

// Results of WaitIPCEvent (the raw wait result).
const uint32_t IPC_WAIT_OBJECT_0 = 0x0;
const uint32_t IPC_WAIT_ABANDONED = 0x80;
const uint32_t IPC_WAIT_TIMEOUT = 0x102;
const uint32_t IPC_WAIT_FAILED = 0xFFFFFFFFu;

// A recursive in-process lock (the owner may enter it again).
struct IPCSection {
    std::recursive_mutex mutex;
};

// Named mutex shared by every process of the machine, not owned at creation.
// Linux: a lock file in ZIV_IPC_DIR (default /run/lock; made with its missing
// parents, mode 1777, when it does not exist), created mode 0666 and
// named after the mutex with every character outside [A-Za-z0-9._-] replaced by
// '_' ("Global\TarsinFirmwareUpgradeLock" -> "Global_TarsinFirmwareUpgradeLock");
// ownership is an open-file-description lock on bytes 1..10 plus a per-thread
// owner inside the process. Handles of the same name in one process share one
// mutex. Null for a null or empty name (a caller's error: "No name for the named
// mutex") and when the folder cannot be made or is refused (the path and the
// reason), each logged at ERROR; the second form also hands that text to its caller.
// A file that cannot be used (not a regular file, refused to this user, leased by
// another program) is no failure: the mutex then holds within this process only,
// logged at WARN once per file and reason in the process, and the second form
// hands the text to its caller with a handle. The file is noted among the
// process's lock files (platform_files::noteLockFile) while the mutex lives.
IPCHandle CreateIPCLock(const char* name);
IPCHandle CreateIPCLock(const char* name, std::string* problem);

// Closes any handle. Closing an event wakes its waiters, whose waits then fail.
// Closing a thread handle detaches the thread (it runs on). False for a handle
// that is not open.
bool CloseIPCHandle(IPCHandle handle);

// An in-process event; the name is not used on Linux.
IPCHandle CreateIPCEvent(const char* name, bool manualReset, bool initiallySignalled);

void InitIPCSection(IPCSection* section);
void DeleteIPCSection(IPCSection* section);
void EnterIPCSection(IPCSection* section);
void LeaveIPCSection(IPCSection* section);

// Starts routine(argument) on a new thread and stores its handle in *thread
// (null with closeAtOnce, or on failure). 0 on success, -1 when the thread could
// not be created.
int CreateIPCThread(IPCHandle* thread, IPCThreadRoutine routine, void* argument, bool closeAtOnce);

// Waits up to timeoutMs for the thread to end, then closes its handle whether or
// not it ended. 0 when it ended, -1 when it still runs (detached) or the handle
// is not a thread.
int JoinIPCThread(IPCHandle thread, uint32_t timeoutMs);

// Waits without time-out (wait true) or only tests (wait false). True only when
// the object was signalled: an event set, a mutex acquired, a thread ended.
bool WaitIPCObject(IPCHandle handle, bool wait);

// Releases a named mutex held by the calling thread; false when it does not hold it.
bool ReleaseIPCLock(IPCHandle mutex);

bool SetIPCEvent(IPCHandle event);
bool ResetIPCEvent(IPCHandle event);

// Waits up to timeoutMs (IPC_INFINITE: no limit) on an event, mutex or thread.
// Returns IPC_WAIT_OBJECT_0, IPC_WAIT_TIMEOUT or IPC_WAIT_FAILED (handle closed
// or invalid). Auto-reset events are reset by a successful wait.
uint32_t WaitIPCEvent(IPCHandle handle, uint32_t timeoutMs);

} // namespace platform_ipc
