#pragma once

#include "IMeterInterface.h"
#include "MITimer.h"
#include "ResourceLock.h"
#include "platform_hid.h"
#include "platform_ipc.h"

#include <atomic>
#include <mutex>
#include <string>

// The state of one opened reader. Shared by the interface's path table, the
// I/O thread's watch list and the device record; the node is closed by the
// destructor, when none of them can use it any more, so its descriptor number is
// never reused under a thread still reading or writing it.
struct HIDDeviceContext : IDeviceContext {
    HIDDeviceContext() : removed(platform_ipc::CreateIPCEvent(nullptr, true, false)) {}
    ~HIDDeviceContext() override
    {
        lock.close_lock(); // may hold a lock on the node: before the node closes
        platform_hid::closeNode(&node);
        platform_ipc::CloseIPCHandle(removed);
    }

    std::string identity;
    std::string lockName;
    std::string nodePath;
    std::string classEntry; // the sysfs class entry, gone once the reader left
    int interfaceId = 0;
    std::atomic<int> id{0};
    platform_hid::Node node; // set before the context is shared, then read-only
    ResourceLock lock;       // the lock file, and the node itself unless a socket
    std::atomic<int> opened{0};
    std::atomic<int> locked{0};
    // Set on removal: ends a wait for the lock.
    const platform_ipc::IPCHandle removed;

    // Whether the reader ever answered: the first write arms a one-shot timer
    // (watch, under watchMutex; cancelled on removal) that reports a reader
    // still without a report as silent. Its silent count is changed under
    // watchMutex; once the reader is dropped (a failed read or write while it
    // stays plugged) the count is the drop's, kept until the reader leaves.
    std::atomic<int> answered{0};
    std::mutex watchMutex;
    bool silent = false;
    bool dropped = false;
    MITimerHandle watch = nullptr;
    bool watched = false;
};
