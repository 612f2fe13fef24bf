#include "MeterInterface.h"

#include "HIDInterface.h"
#include "HIDReaderListener.h"
#include "IMeterInterface.h"
#include "TarsinSessionHandler.h"
#include "VelmoraSessionHandler.h"
#include "ZIVConfig.h"

#include "base/TimeScale.h"

#include <algorithm>

using namespace platform_ipc;

namespace {

const char* const kModule = "MeterInterface";
thread_local bool t_onEventThread = false;
// The records this thread calls through now: a host callback inside such a call
// may stop the layer, which then does not wait for its own caller.
thread_local std::vector<const DeviceRecord*> t_calls;

// Counts a call through a record's handler; Detach waits until none is left.
class InFlight {
public:
    explicit InFlight(DeviceRecord& record) : m_record(record) { t_calls.push_back(&record); }
    ~InFlight()
    {
        t_calls.pop_back(); // calls nest
        std::lock_guard<std::mutex> lock(m_record.gate);
        if (--m_record.inFlight == 0)
            m_record.idle.notify_all();
    }

private:
    DeviceRecord& m_record;
};

// Marks the record detached and ends what its handler waits for (a Lock waiting
// for its handshake returns now); the handler, if it had one.
std::shared_ptr<ISessionHandler> detachRecord(DeviceRecord& record)
{
    std::shared_ptr<ISessionHandler> handler;
    {
        std::lock_guard<std::mutex> gate(record.gate);
        record.detached = true;
        handler = record.handler;
    }
    if (handler)
        handler->OnRemoved();
    return handler;
}

// Waits until no call is in flight on the record but this thread's own ones.
void waitIdle(DeviceRecord& record, std::unique_lock<std::mutex>& gate)
{
    const auto own = std::count(t_calls.begin(), t_calls.end(), &record);
    record.idle.wait(gate, [&] { return record.inFlight <= own; });
}

} // namespace

// ---- link

int MeterInterfaceLink::AddDevice(int interfaceId, std::shared_ptr<IDeviceContext> context)
{
    return m_manager->AddDevice(interfaceId, std::move(context));
}
void MeterInterfaceLink::OnAddDeviceReady(int deviceId) { m_manager->OnAddDeviceReady(deviceId); }
bool MeterInterfaceLink::OnDeviceData(int deviceId, unsigned char* data, int length)
{
    return m_manager->OnDeviceData(deviceId, data, length);
}
bool MeterInterfaceLink::RemoveDevice(int deviceId) { return m_manager->RemoveDevice(deviceId); }
void MeterInterfaceLink::OnWriteComplete(int deviceId, int status, unsigned char* data)
{
    m_manager->OnWriteComplete(deviceId, status, data);
}

// ---- manager

MeterInterface::MeterInterface() : m_link(this) {}

MeterInterface* MeterInterface::instance()
{
    static MeterInterface* manager = new MeterInterface; // never destroyed
    return manager;
}

bool MeterInterface::StartInterfaces(const std::vector<int>& enabledTypes, ZIVConnectCallback cbConnect,
                                     ZIVDisconnectCallback cbDisconnect, ZIVReadCompleteCallback cbReadComplete,
                                     ZIVErrorCallback cbError, ZIVWriteCompleteCallback cbWriteComplete)
{
    std::lock_guard<std::mutex> start(m_startMutex);
    if (m_started)
        return true;
    ZIVConfig* config = ZIVConfig::instance();
    config->ReadInterfaces(enabledTypes);
    m_cbConnect = cbConnect;
    m_cbDisconnect = cbDisconnect;
    m_cbReadComplete = cbReadComplete;
    m_cbError = cbError;
    m_cbWriteComplete = cbWriteComplete;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        m_interfaces.clear();
        m_closedByStop.clear();
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "StartInterfaces", "Starting all interfaces\n");
    for (int i = 0; i < config->count(); ++i) {
        InterfaceConfig configuration;
        if (!config->byPosition(i, &configuration))
            continue;
        if (configuration.interfaceKind != ZIV_INTERFACE_HID) {
            ZIVLog(ZIV_LOG_ERROR, kModule, "StartInterfaces", "Ignoring unknown interface type for '%s'\n",
                   configuration.name);
            continue;
        }
        auto interface = std::make_shared<HIDInterface>();
        if (!interface->initInterface(configuration, &m_link)) {
            ZIVLog(ZIV_LOG_ERROR, kModule, "StartInterfaces", "Error while initializing interface '%s'\n",
                   configuration.name);
            continue;
        }
        if (!interface->start()) {
            ZIVLog(ZIV_LOG_ERROR, kModule, "StartInterfaces", "Error while starting interface '%s'\n",
                   configuration.name);
            continue;
        }
        ZIVLog(ZIV_LOG_DEBUG, kModule, "StartInterfaces", "Added reader with ID %d\n", configuration.id);
        std::lock_guard<std::mutex> lock(m_tableMutex);
        m_interfaces[configuration.id] = interface;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "StartInterfaces", "All valid interfaces started\n");

    if (!startDispatcher()) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "StartInterface", "Error starting dispatcher\n");
        stopAll();
        return false;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "StartInterface", "Event dispatcher started\n");
    if (!HIDReaderListener::instance().StartListener()) {
        stopAll();
        return false;
    }
    m_started = true;
    return true;
}

void MeterInterface::StopInterfaces()
{
    std::lock_guard<std::mutex> start(m_startMutex);
    if (!m_started)
        return;
    stopAll();
    m_started = false;
}

// Listener first (no new devices), then the event thread; every reader is
// detached and a Lock waiting on one ends, as at an unplug; then the interfaces
// (which stop the I/O thread), and the calls still in flight are awaited (but for
// those of this thread, when a host callback stops the layer). No callback
// reaches the host afterwards.
void MeterInterface::stopAll()
{
    HIDReaderListener::instance().StopListener();
    stopDispatcher();
    std::unordered_map<int, std::shared_ptr<IMeterInterface>> interfaces;
    std::unordered_map<int, std::shared_ptr<DeviceRecord>> devices;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        interfaces.swap(m_interfaces);
        devices.swap(m_devices);
        for (const auto& entry : devices) {
            if (!entry.second->leaving) {
                entry.second->closedByStop = true;
                m_closedByStop.insert(entry.first);
            }
        }
    }
    for (auto& entry : devices)
        detachRecord(*entry.second);
    for (auto& entry : interfaces)
        entry.second->StopInterface();
    for (auto& entry : devices) {
        std::unique_lock<std::mutex> gate(entry.second->gate);
        waitIdle(*entry.second, gate);
    }
    std::lock_guard<std::mutex> queue(m_queueMutex);
    m_queue.clear();
}

bool MeterInterface::startDispatcher()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopping = false;
        m_eventSignal = CreateIPCEvent(nullptr, false, false);
        m_stopEvent = CreateIPCEvent(nullptr, true, false);
    }
    if (CreateIPCThread(&m_eventThread, EventThread, this, false) == 0)
        return true;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_stopping = true;
    CloseIPCHandle(m_eventSignal);
    CloseIPCHandle(m_stopEvent);
    m_eventSignal = m_stopEvent = nullptr;
    return false;
}

void MeterInterface::stopDispatcher()
{
    if (!m_eventThread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopping = true;
    }
    SetIPCEvent(m_stopEvent);
    CloseIPCHandle(m_eventSignal); // its wait fails: the event thread leaves
    if (t_onEventThread)
        CloseIPCHandle(m_eventThread); // stopped from a callback: it ends by itself
    else
        JoinIPCThread(m_eventThread, IPC_INFINITE);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    CloseIPCHandle(m_stopEvent);
    m_eventThread = m_eventSignal = m_stopEvent = nullptr;
}

std::shared_ptr<DeviceRecord> MeterInterface::findRecord(int id, const char* function, bool* stopped)
{
    if (stopped)
        *stopped = false;
    if (id == 0)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        auto it = m_devices.find(id);
        if (it != m_devices.end())
            return it->second;
        if (stopped)
            *stopped = m_closedByStop.count(id) != 0;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, function, "Device id %d not found\n", id);
    return nullptr;
}

bool MeterInterface::closedByStop(const DeviceRecord& record)
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return record.closedByStop;
}

size_t MeterInterface::closedByStopCountForTesting()
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_closedByStop.size();
}

// Calls through the record's handler with no table lock held.
template <class Result, class Call>
Result MeterInterface::callHandler(const std::shared_ptr<DeviceRecord>& record, Result gone, Result noSession,
                                   Call call)
{
    if (!record)
        return gone;
    std::shared_ptr<ISessionHandler> handler;
    {
        std::lock_guard<std::mutex> gate(record->gate);
        if (record->detached)
            return gone;
        if (!record->handler)
            return noSession;
        handler = record->handler;
        ++record->inFlight;
    }
    InFlight inFlight(*record);
    return call(*record, *handler);
}

// A reader the stop closed did not leave: a call that it found gone, or whose
// wait or handshake it ended (the session then says gone), is told so. The stop
// marks the reader before it closes it, and a call that found the record asks the
// record, so a start right after the stop changes nothing for it.
ZIVLockResult MeterInterface::LockDevice(int id, int timeout)
{
    bool stopped = false;
    const std::shared_ptr<DeviceRecord> record = findRecord(id, "LockDevice", &stopped);
    const ZIVLockResult result =
        callHandler(record, ZIV_LOCK_GONE, ZIV_LOCK_FAILED,
                    [&](DeviceRecord&, ISessionHandler& handler) { return handler.Lock(id, timeout); });
    if (result == ZIV_LOCK_GONE && (record ? closedByStop(*record) : stopped))
        return ZIV_LOCK_STOPPED;
    return result;
}

bool MeterInterface::UnlockDevice(int id)
{
    return callHandler(findRecord(id, "UnlockDevice"), false, false, [&](DeviceRecord&, ISessionHandler& handler) {
        handler.Unlock(id);
        return true;
    });
}

ZIVWriteResult MeterInterface::WriteToDevice(int id, unsigned char* data, int length)
{
    auto write = [&](DeviceRecord& record, ISessionHandler& handler) {
        return handler.Write(record.owner.get(), id, data, length, record.context.get());
    };
    if (callHandler(findRecord(id, "WriteToDevice"), false, false, write))
        return ZIV_WRITE_SENT;
    return readerLeft(id) ? ZIV_WRITE_GONE : ZIV_WRITE_FAILED;
}

// The interface marks a reader still plugged before it closes it: asked once the
// reader was found closed, the mark is there.
bool MeterInterface::readerLeft(int id)
{
    return readerClosed(id) && !DeviceStillPlugged(id);
}

// A write the interface could not make removes its reader at once, and a removal
// closes the reader to writes before its record is marked leaving: a reader the
// interface no longer has open is closed, unless the stop closed it.
bool MeterInterface::readerClosed(int id)
{
    std::shared_ptr<DeviceRecord> record;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        if (id <= 0 || id > m_lastId)
            return false; // never given
        auto it = m_devices.find(id);
        if (it == m_devices.end())
            stopped = m_closedByStop.count(id) != 0;
        else if (it->second->leaving)
            return true;
        else
            record = it->second;
    }
    if (!record)
        return !stopped;
    return !record->owner->isOpen(id) && !closedByStop(*record);
}

// The interfaces keep the mark past the record's removal; a stop forgets them.
bool MeterInterface::DeviceStillPlugged(int id)
{
    std::vector<std::shared_ptr<IMeterInterface>> interfaces;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        for (const auto& entry : m_interfaces)
            interfaces.push_back(entry.second);
    }
    for (const auto& interface : interfaces)
        if (interface->stillPlugged(id))
            return true;
    return false;
}

std::string MeterInterface::LockName(int id)
{
    std::shared_ptr<DeviceRecord> record = findRecord(id, "LockName");
    return record ? record->owner->lockName(record->context.get()) : std::string();
}

bool MeterInterface::OnDeviceData(int id, unsigned char* data, int length)
{
    return callHandler(findRecord(id, "OnDeviceData"), false, false, [&](DeviceRecord&, ISessionHandler& handler) {
        return handler.OnData(id, data, length);
    });
}

ZIVLockResult MeterInterface::AcquireDeviceLock(int id, int timeout)
{
    std::shared_ptr<DeviceRecord> record = findRecord(id, "AcquireDeviceLock");
    return record ? record->owner->lockDevice(id, record->context.get(), timeout) : ZIV_LOCK_GONE;
}

bool MeterInterface::FreeDeviceLock(int id)
{
    std::shared_ptr<DeviceRecord> record = findRecord(id, "FreeDeviceLock");
    return record && record->owner->unlockDevice(id, record->context.get());
}

int MeterInterface::AddDevice(int interfaceId, std::shared_ptr<IDeviceContext> context)
{
    std::shared_ptr<IMeterInterface> owner;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        auto it = m_interfaces.find(interfaceId);
        if (it != m_interfaces.end())
            owner = it->second;
    }
    if (!owner) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "AddDevice", "Interface with id %d not initialized\n", interfaceId);
        return 0;
    }
    InterfaceConfig configuration;
    if (!ZIVConfig::instance()->byId(interfaceId, &configuration)) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "AddDevice", "Configuratio for interface with id %d not found\n",
               interfaceId);
        return 0;
    }
    auto record = std::make_shared<DeviceRecord>();
    record->interfaceId = interfaceId;
    record->sessionType = configuration.sessionType;
    record->context = std::move(context);
    record->owner = owner;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        record->id = ++m_lastId;
        m_devices[record->id] = record;
    }
    ZIVLog(ZIV_LOG_INFO, kModule, "AddDevice", "Device %d added\n", record->id);
    return record->id;
}

void MeterInterface::OnAddDeviceReady(int id)
{
    std::shared_ptr<DeviceRecord> record = findRecord(id, "OnAddDeviceReady");
    if (!record)
        return;
    ZIVLog(ZIV_LOG_INFO, kModule, "OnAddDeviceReady", "Device %d now active\n", id);
    AddEvent(EVENT_READY, record);
}

bool MeterInterface::RemoveDevice(int id)
{
    std::shared_ptr<DeviceRecord> record = findRecord(id, "RemoveDevice");
    if (!record)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        record->leaving = true; // a stop from now on did not close it
    }
    AddEvent(EVENT_REMOVED, record);
    return true;
}

void MeterInterface::OnWriteComplete(int id, int status, unsigned char* data)
{
    if (ZIVWriteCompleteCallback callback = m_cbWriteComplete.load())
        callback(id, status, data);
}

void MeterInterface::AddEvent(int type, std::shared_ptr<DeviceRecord> record)
{
    ZIVLog(ZIV_LOG_DEBUG, kModule, "**AddEvent", "Adding event %d\n", type);
    IPCHandle signal;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_stopping)
            return;
        m_queue.push_back({type, std::move(record)});
        signal = m_eventSignal;
    }
    SetIPCEvent(signal);
}

void MeterInterface::EventThread(void* self)
{
    t_onEventThread = true;
    static_cast<MeterInterface*>(self)->runEvents();
}

void MeterInterface::runEvents()
{
    while (WaitIPCEvent(m_eventSignal, IPC_INFINITE) == IPC_WAIT_OBJECT_0) {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        while (!m_queue.empty() && !m_stopping) {
            DeviceEvent event = std::move(m_queue.front());
            m_queue.pop_front();
            ZIVLog(ZIV_LOG_DEBUG, kModule, "**EventThread", "Popped event %d\n", event.type);
            lock.unlock();
            DetachDevice(event);
            lock.lock();
        }
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "EventThread", "Exit event thread\n");
}

void MeterInterface::DetachDevice(const DeviceEvent& event)
{
    if (event.type == EVENT_READY)
        readyDevice(event.record);
    else if (event.type == EVENT_REMOVED)
        removeDevice(event.record);
}

std::shared_ptr<ISessionHandler> MeterInterface::CreateSessionHandler(const DeviceRecord& record)
{
    if (record.sessionType == ZIV_SESSION_PASSTHROUGH)
        return std::make_shared<TarsinSessionHandler>(this, record.id, record.sessionType);
    if (record.sessionType == ZIV_SESSION_AUTHORISED)
        return std::make_shared<VelmoraSessionHandler>(this, record.id, record.sessionType, record.owner.get(),
                                                       record.context.get());
    ZIVLog(ZIV_LOG_ERROR, kModule, "CreateSessionHandler", "Unsupported session handler for device %d\n",
           record.sessionType);
    return nullptr;
}

// The reader settles for half a second before its session starts. Every later
// event waits behind this on the one event thread.
void MeterInterface::readyDevice(const std::shared_ptr<DeviceRecord>& record)
{
    if (WaitIPCEvent(m_stopEvent, uint32_t(ryn::scaledMs(500))) != IPC_WAIT_TIMEOUT)
        return; // stopping
    std::shared_ptr<ISessionHandler> handler = CreateSessionHandler(*record);
    if (!handler)
        return;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "CreateSessionHandler", "Session handler created for device id %d\n",
           record->id);
    {
        std::lock_guard<std::mutex> gate(record->gate);
        if (record->detached)
            return;
        record->handler = handler;
    }
    if (handler->Init(this, record->id, record->sessionType, record->owner.get(), record->context.get()))
        record->owner->startRead(record->context.get());
}

// Out of the table first, then wait for the calls in flight, then the disconnect.
void MeterInterface::removeDevice(const std::shared_ptr<DeviceRecord>& record)
{
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        auto it = m_devices.find(record->id);
        if (it != m_devices.end() && it->second == record)
            m_devices.erase(it);
    }
    const std::shared_ptr<ISessionHandler> handler = detachRecord(*record);
    {
        std::unique_lock<std::mutex> gate(record->gate);
        waitIdle(*record, gate);
        record->handler.reset();
    }
    if (handler)
        handler->Detach();
    ZIVLog(ZIV_LOG_INFO, kModule, "DetachDevice", "Device %d removed\n", record->id);
}

void MeterInterface::reportConnect(int sessionType, int id, int payloadLength)
{
    if (ZIVConnectCallback callback = m_cbConnect.load())
        callback(sessionType, id, payloadLength);
}

void MeterInterface::reportDisconnect(int id)
{
    if (ZIVDisconnectCallback callback = m_cbDisconnect.load())
        callback(id);
}

void MeterInterface::reportData(int id, unsigned char* data, int length)
{
    if (ZIVReadCompleteCallback callback = m_cbReadComplete.load())
        callback(id, data, length);
}

void MeterInterface::reportError(int id, int code)
{
    if (ZIVErrorCallback callback = m_cbError.load())
        callback(id, code);
}
