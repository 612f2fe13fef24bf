#pragma once

#include "platform_ipc.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct InterfaceConfig;

// A reader as the listener found it.
struct HIDDeviceInfo {
    // "hid#vid_3c5d&pid_4a21#<HID_UNIQ or HID_PHYS>#<HID device folder>", lower
    // case, sanitised: new for every plug (the folder carries the plug counter).
    std::string identity;
    // "hid#vid_3c5d&pid_4a21#<HID_UNIQ or HID_PHYS>": the same for one physical
    // reader in every process; only [A-Za-z0-9._#&-], at most 200 characters.
    std::string lockName;
    std::string node;
    std::string classEntry; // <ZIV_SYSFS_ROOT>/class/hidraw/hidrawN: there while the reader is
    std::string name;
};

// Finds readers by scanning <ZIV_SYSFS_ROOT>/class/hidraw once a second (scaled)
// on a thread of its own, and reports new identities to the connect callback of
// the interface whose vendor/product key they carry, and vanished ones to its
// disconnect callback. A reader whose node this user may not open is not
// offered; one still refused at its second scan is logged and counted as
// trouble (ReaderTrouble) until it opens or vanishes.
//
// Threads: AddListener and Start/Stop on the host's thread; scans and callbacks
// on the listener thread. m_mutex guards the keys and callbacks; the known,
// retry and denied tables belong to the listener thread (Stop touches them after the join).
class HIDReaderListener {
public:
    enum ConnectResult {
        CONNECT_OPENED = 0,  // known until it vanishes
        CONNECT_REFUSED = 1, // left alone until it vanishes (advisory lock)
        CONNECT_RETRY = 2,   // offered again at the next scan (could not be opened yet)
    };
    // attempt: 0 for the first offer of an identity, then 1, 2, ...
    using ConnectFn = std::function<int(const HIDDeviceInfo& device, int interfaceId, int attempt)>;
    using DisconnectFn = std::function<void(const std::string& identity, int interfaceId)>;

    static const int kMaxDevicesPerScan = 8;

    static HIDReaderListener& instance();

    void AddListener(const InterfaceConfig& configuration, ConnectFn connect, DisconnectFn disconnect);
    bool StartListener();
    void StopListener();

    struct Found {
        HIDDeviceInfo device;
        int interfaceId;
        unsigned vendor, product;
        int accessError; // EACCES or EPERM: not offered, see noAccess
    };
    // One scan in hidraw-number order: the matching readers, at most 8.
    bool EnumerateHIDDevices(std::vector<Found>* found);

    static HIDDeviceInfo describe(unsigned vendor, unsigned product, const std::string& uniq,
                                  const std::string& phys, const std::string& hidFolder);

private:
    HIDReaderListener() = default;
    static void ListenerThread(void* self);
    void run();
    void scanAndReport();
    void noAccess(const Found& found);

    std::mutex m_mutex;
    std::map<std::string, int> m_keys; // "vid_%04x&pid_%04x" -> interface id
    std::unordered_map<int, ConnectFn> m_connect;
    std::unordered_map<int, DisconnectFn> m_disconnect;

    std::map<std::string, int> m_known; // identity -> interface id
    std::map<std::string, int> m_retry; // identity -> attempts so far
    std::map<std::string, int> m_denied; // identity -> scans that refused its node (up to 2)

    std::string m_sysfsRoot, m_devRoot;
    platform_ipc::IPCHandle m_signal = nullptr;
    platform_ipc::IPCHandle m_thread = nullptr;
    bool m_started = false;
};
