#pragma once

#include "HIDReaderListener.h"
#include "IMeterInterface.h"
#include "ResourceLock.h"
#include "ZIVConfig.h"

#include <atomic>
#include <map>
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
// A failed read or write closes the reader. One still plugged (its node and sysfs
// entry stay) is dropped: counted as not answering, and still on the bus for
// stillPlugged until the listener sees it leave.
//
// Threads: AddDevice/RemoveDevice on the listener thread, ioFailed and onReport
// on the I/O thread, startRead on the event thread, write (and ioFailed)/lock/
// unlock/stillPlugged on host threads. m_mutex guards the path table, the
// open-id set and the dropped readers; the context's opened and locked flags
// are atomic.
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
    bool stillPlugged(int id) override;

    // Listener callbacks.
    int AddDevice(const HIDDeviceInfo& device, int interfaceId, int attempt);
    bool RemoveDevice(int interfaceId, const std::string& identity);

    // From the I/O thread.
    void onReport(HIDDeviceContext& context, unsigned char* data, int length);
    // From the I/O thread and writers: a read (reading) or write failed with error.
    void ioFailed(HIDDeviceContext& context, int error, bool reading);

private:
    std::shared_ptr<HIDDeviceContext> openDevice(const HIDDeviceInfo& device, int interfaceId, int attempt);
    // Takes the reader out of the path table and the open ids (m_mutex held); null
    // when it was removed already.
    std::shared_ptr<HIDDeviceContext> takeLocked(const std::string& identity);
    void removeTaken(HIDDeviceContext& context);
    void markDropped(HIDDeviceContext& context, int error);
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
    std::map<std::string, int> m_dropped; // identity -> id of a dropped reader, until it leaves

    ResourceLock m_advisory;
};
