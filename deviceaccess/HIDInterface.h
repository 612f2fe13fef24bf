#pragma once

#include "HIDReaderListener.h"
#include "IMeterInterface.h"
#include "ResourceLock.h"
#include "ZIVConfig.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

struct HIDDeviceContext;

// The transport for readers on the HID bus, one per interface configuration.
// It opens the readers the listener reports (under the advisory check), gives
// each its lock (its lock file and a flock on its hidraw node), registers it
// with the device manager, has the I/O thread
// read it once its session exists, and passes reports up only while this
// process holds the reader's lock; writes go out only while it holds it (a write
// to a reader it has not locked fails).
//
// Threads: AddDevice/RemoveDevice on the listener thread, RemoveDevice and
// onReport on the I/O thread, startRead on the event thread, write/lock/unlock
// on host threads. m_mutex guards the path table and the open-id set; the
// context's opened and locked flags are atomic.
class HIDInterface : public IMeterInterface, public std::enable_shared_from_this<HIDInterface> {
public:
    HIDInterface();
    ~HIDInterface() override;

    bool initInterface(const InterfaceConfig& configuration, MeterInterfaceLink* link) override;
    bool start() override;
    bool StopInterface() override;
    bool startRead(IDeviceContext* context) override;
    bool writeToDevice(int id, unsigned char* data, int length, IDeviceContext* context) override;
    bool isOpen(int id) override;
    ZIVLockResult lockDevice(int id, IDeviceContext* context, int timeout) override;
    bool unlockDevice(int id, IDeviceContext* context) override;
    std::string lockName(IDeviceContext* context) const override;

    // Listener callbacks.
    int AddDevice(const HIDDeviceInfo& device, int interfaceId, int attempt);
    bool RemoveDevice(int interfaceId, const std::string& identity);

    // From the I/O thread.
    void onReport(HIDDeviceContext& context, unsigned char* data, int length);

private:
    std::shared_ptr<HIDDeviceContext> openDevice(const HIDDeviceInfo& device, int interfaceId, int attempt);
    void retire(HIDDeviceContext& context);
    void watchSilence(HIDDeviceContext& context);
    static void silenceTimeout(int type, void* context);
    static void clearSilent(HIDDeviceContext& context);

    MeterInterfaceLink* m_link = nullptr;
    InterfaceConfig m_config{};
    std::atomic<int> m_writeSequence{0};

    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<HIDDeviceContext>> m_paths;
    std::set<int> m_openIds;

    ResourceLock m_advisory;
};
