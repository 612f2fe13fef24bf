#pragma once

#include "MeterInterfaceLink.h"
#include "ZIVInterface.h"
#include "platform_ipc.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class IMeterInterface;
class ISessionHandler;
struct IDeviceContext;

// One attached device. The record, its interface, its context and its session
// handler are shared (shared_ptr): a thread that looked a record up keeps all of
// them alive until its call returns, even if the device is removed meanwhile.
struct DeviceRecord {
    int id = 0;
    int interfaceId = 0;
    int sessionType = 0;
    std::shared_ptr<IDeviceContext> context;
    std::shared_ptr<IMeterInterface> owner;
    // Guarded by MeterInterface's table lock. leaving: the reader left and its
    // removal is queued; closedByStop: a stop closed it while it was attached.
    bool leaving = false;
    bool closedByStop = false;

    // Guarded by gate: the handler, the calls through it in flight, and whether
    // it is detached. Detach waits for the calls in flight, so no callback of
    // this device follows its disconnect.
    std::mutex gate;
    std::condition_variable idle;
    std::shared_ptr<ISessionHandler> handler;
    int inFlight = 0;
    bool detached = false;
};

// The device manager: the table of attached devices by id, the queue of device
// events and the event thread that makes and ends the per-device sessions.
//
// Threads: host threads (Start/Stop, Lock/Unlock/Write), the listener thread
// (AddDevice, OnAddDeviceReady, RemoveDevice), the I/O thread (OnDeviceData,
// RemoveDevice), writer threads (OnWriteComplete, RemoveDevice), the event
// thread (sessions). m_tableMutex guards the interface and device tables, the
// records' leaving and closedByStop flags, the ids the last stop closed and the
// last id; m_queueMutex guards the event queue;
// m_startMutex serialises Start/Stop. Host callbacks are called with none of them
// held.
class MeterInterface {
public:
    static MeterInterface* instance();

    bool StartInterfaces(const std::vector<int>& enabledTypes, ZIVConnectCallback cbConnect,
                         ZIVDisconnectCallback cbDisconnect, ZIVReadCompleteCallback cbReadComplete,
                         ZIVErrorCallback cbError, ZIVWriteCompleteCallback cbWriteComplete);
    void StopInterfaces();

    ZIVLockResult LockDevice(int id, int timeout);
    bool UnlockDevice(int id);
    ZIVWriteResult WriteToDevice(int id, unsigned char* data, int length);
    // Empty for an unknown or removed id.
    std::string LockName(int id);
    // A reader closed after a failed read or write that is still on the bus.
    bool DeviceStillPlugged(int id);

    // From interfaces (through the link).
    int AddDevice(int interfaceId, std::shared_ptr<IDeviceContext> context);
    void OnAddDeviceReady(int id);
    bool OnDeviceData(int id, unsigned char* data, int length);
    bool RemoveDevice(int id);
    void OnWriteComplete(int id, int status, unsigned char* data);

    // From session handlers.
    ZIVLockResult AcquireDeviceLock(int id, int timeout);
    bool FreeDeviceLock(int id);
    void reportConnect(int sessionType, int id, int payloadLength);
    void reportDisconnect(int id);
    void reportData(int id, unsigned char* data, int length);
    void reportError(int id, int code);

    // How many ids of closed readers the manager keeps for lock calls after the stop.
    size_t closedByStopCountForTesting();

private:
    enum EventType { EVENT_READY = 1, EVENT_REMOVED = 2 };
    struct DeviceEvent {
        int type;
        std::shared_ptr<DeviceRecord> record;
    };

    MeterInterface();
    // The record of id; null for an unknown or removed id, with *stopped then
    // saying whether the last stop closed it.
    std::shared_ptr<DeviceRecord> findRecord(int id, const char* function, bool* stopped = nullptr);
    bool closedByStop(const DeviceRecord& record);
    // After a failed write: whether the reader has left (a reader closed but still
    // plugged has not); whether it was closed otherwise than by the stop.
    bool readerLeft(int id);
    bool readerClosed(int id);
    // No record (an unknown or removed id) or a detached one gives `gone`, a reader
    // without a session `noSession`.
    template <class Result, class Call>
    Result callHandler(const std::shared_ptr<DeviceRecord>& record, Result gone, Result noSession, Call call);
    bool startDispatcher();
    void stopDispatcher();
    void stopAll();
    void AddEvent(int type, std::shared_ptr<DeviceRecord> record);
    static void EventThread(void* self);
    void runEvents();
    // Handles one queued event, either kind: a reader ready (its session starts) or
    // a reader removed (its session ends).
    void DetachDevice(const DeviceEvent& event);
    void readyDevice(const std::shared_ptr<DeviceRecord>& record);
    void removeDevice(const std::shared_ptr<DeviceRecord>& record);
    std::shared_ptr<ISessionHandler> CreateSessionHandler(const DeviceRecord& record);

    std::mutex m_startMutex;
    bool m_started = false;

    std::mutex m_tableMutex;
    std::unordered_map<int, std::shared_ptr<IMeterInterface>> m_interfaces;
    std::unordered_map<int, std::shared_ptr<DeviceRecord>> m_devices;
    // The readers the last stop closed while they were attached (ids are never
    // given twice), for a lock call that looks one up after that stop; the next
    // start forgets them. A call that found its record before reads its flag.
    std::unordered_set<int> m_closedByStop;
    int m_lastId = 0;

    MeterInterfaceLink m_link;

    std::mutex m_queueMutex;
    std::deque<DeviceEvent> m_queue;
    std::atomic<bool> m_stopping{false};
    // Written by Start and Stop only while no event thread runs.
    platform_ipc::IPCHandle m_eventSignal = nullptr;
    platform_ipc::IPCHandle m_stopEvent = nullptr;
    platform_ipc::IPCHandle m_eventThread = nullptr;

    std::atomic<ZIVConnectCallback> m_cbConnect{nullptr};
    std::atomic<ZIVDisconnectCallback> m_cbDisconnect{nullptr};
    std::atomic<ZIVReadCompleteCallback> m_cbReadComplete{nullptr};
    std::atomic<ZIVErrorCallback> m_cbError{nullptr};
    std::atomic<ZIVWriteCompleteCallback> m_cbWriteComplete{nullptr};
};
