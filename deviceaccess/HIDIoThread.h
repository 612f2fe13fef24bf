#pragma once

#include "platform_hid.h"
#include "platform_ipc.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

class HIDInterface;
struct HIDDeviceContext;

// The one I/O thread of the process: a poll loop (platform_hid) over the nodes of every
// opened reader, woken to stop. It reads each report as it
// arrives (and never blocks on anything but the poll, so the kernel's queue of 64
// reports per node does not overflow) and hands it to the reader's interface.
//
// Threads: watch/unwatch from the event, listener, I/O and host threads; m_mutex
// guards the watch list. start/stop from the host's thread.
class HIDIoThread {
public:
    static HIDIoThread& instance();

    bool start();
    void stop();

    bool watch(const std::shared_ptr<HIDDeviceContext>& context, HIDInterface* owner);
    void unwatch(const HIDDeviceContext& context);

private:
    struct Watch {
        std::shared_ptr<HIDDeviceContext> context;
        HIDInterface* owner;
        uint64_t key;
    };

    HIDIoThread() = default;
    static void IOThread(void* self);
    void run();
    void service(const Watch& watch, bool hangup);

    std::mutex m_mutex;
    std::unordered_map<uint64_t, Watch> m_watches;
    std::unordered_map<const HIDDeviceContext*, uint64_t> m_keys;
    uint64_t m_nextKey = 0;

    std::mutex m_startMutex;
    platform_hid::Poller m_poller; // opened by start, closed by stop after the join
    platform_ipc::IPCHandle m_thread = nullptr;
    std::atomic<bool> m_running{false};
};
