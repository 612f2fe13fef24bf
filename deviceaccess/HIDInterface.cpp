#include "HIDInterface.h"

#include "HIDDeviceContext.h"
#include "HIDIoThread.h"
#include "MeterInterfaceLink.h"
#include "ReaderTrouble.h"
#include "ZIVInterfaceState.h"
#include "ZIVLog.h"
#include "platform_files.h"

#include "base/TimeScale.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {
const char* const kModule = "HIDInterface";
const int kWriteTimeoutMs = 5000;
// A reader answers its first request at once; one without a report this long
// after the first write is taken for silent.
const int kAnswerTimeoutMs = 5000;
} // namespace

HIDInterface::HIDInterface()
{
    m_advisory.init_lock(ResourceLock::kAdvisoryFile);
}

HIDInterface::~HIDInterface()
{
    m_advisory.close_lock();
}

bool HIDInterface::initInterface(const InterfaceConfig& configuration, MeterInterfaceLink* link)
{
    m_config = configuration;
    m_link = link;
    return true;
}

bool HIDInterface::start()
{
    if (!HIDIoThread::instance().start())
        return false;
    std::weak_ptr<HIDInterface> self = shared_from_this();
    HIDReaderListener::instance().AddListener(
        m_config,
        [self](const HIDDeviceInfo& device, int interfaceId, int attempt) {
            auto interface = self.lock();
            if (!interface)
                return int(HIDReaderListener::CONNECT_REFUSED);
            ZIVLog(ZIV_LOG_DEBUG, kModule, "OnConnect", "Connect on interface id %d\n", interfaceId);
            return interface->AddDevice(device, interfaceId, attempt);
        },
        [self](const std::string& identity, int interfaceId) {
            ZIVLog(ZIV_LOG_DEBUG, kModule, "OnDisconnect", "Disconnected on interface id %d\n", interfaceId);
            if (auto interface = self.lock())
                interface->RemoveDevice(interfaceId, identity);
        });
    return true;
}

// Closes every reader without telling the manager (it is stopping too), and
// forgets the dropped ones.
bool HIDInterface::StopInterface()
{
    HIDIoThread::instance().stop();
    std::unordered_map<std::string, std::shared_ptr<HIDDeviceContext>> paths;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        paths.swap(m_paths);
        m_openIds.clear();
        m_dropped.clear();
    }
    for (auto& entry : paths)
        retire(*entry.second);
    ZIVLog(ZIV_LOG_DEBUG, kModule, "StopInterface", "Closed interface '%s'\n", m_config.name);
    return true;
}

int HIDInterface::AddDevice(const HIDDeviceInfo& device, int interfaceId, int attempt)
{
    if (!ZIVInterface::AdvisoryCheckDisabled()) {
        // A probe, not a take-and-release: the advisory owner's own attempt never
        // meets us holding it. An advisory file nobody can lock is held by nobody.
        if (m_advisory.probe_lock()) {
            ZIVLog(ZIV_LOG_ERROR, kModule, "AddDevice", "Advisory lock aquired by RYN, ignore attaches\n");
            return HIDReaderListener::CONNECT_REFUSED;
        }
    } else {
        ZIVLog(ZIV_LOG_DEBUG, kModule, "AddDevice", "Ignoring advisory lock (inside RYN)\n");
    }
    std::shared_ptr<HIDDeviceContext> context = openDevice(device, interfaceId, attempt);
    if (!context)
        return HIDReaderListener::CONNECT_RETRY;

    const int id = m_link->AddDevice(interfaceId, context);
    if (id == 0)
        return HIDReaderListener::CONNECT_REFUSED;
    context->id = id;
    context->opened = 1;
    context->locked = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openIds.insert(id);
        m_paths[device.identity] = context;
    }
    m_link->OnAddDeviceReady(id);
    ZIVLog(ZIV_LOG_DEBUG, kModule, "AddDevice", "Opened device %d\n", id);
    return HIDReaderListener::CONNECT_OPENED;
}

std::shared_ptr<HIDDeviceContext> HIDInterface::openDevice(const HIDDeviceInfo& device, int interfaceId,
                                                           int attempt)
{
    auto context = std::make_shared<HIDDeviceContext>();
    context->identity = device.identity;
    context->lockName = device.lockName;
    context->nodePath = device.node;
    context->classEntry = device.classEntry;
    context->interfaceId = interfaceId;
    if (int error = platform_hid::openNode(device.node.c_str(), &context->node)) {
        // Logged loudly once; a node that is not ready yet is offered again each scan.
        ZIVLog(attempt == 0 ? ZIV_LOG_ERROR : ZIV_LOG_DEBUG, kModule, "AddDevice",
               "Unable to open device, error %d\n", error);
        return nullptr;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "AddDevice", "%s\n", device.identity.c_str());
    ZIVLog(ZIV_LOG_DEBUG, kModule, "startDevice", "%s added to IOCP port\n", context->lockName.c_str());
    context->lock.init_lock(context->lockName.c_str());
    // The reader's own node keeps out every program that can open it, whatever
    // is in the lock folder; a simulated reader (a socket) has its lock file only.
    if (!context->node.socket)
        context->lock.guard_device(context->node.fd, context->nodePath.c_str());
    return context;
}

bool HIDInterface::startRead(IDeviceContext* device)
{
    auto* context = static_cast<HIDDeviceContext*>(device);
    std::shared_ptr<HIDDeviceContext> shared;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_paths.find(context->identity);
        if (it == m_paths.end() || it->second.get() != context)
            return false; // removed before its session started
        shared = it->second;
    }
    if (!HIDIoThread::instance().watch(shared, this)) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "AsyncRead", "Unable to start read operation, error %d\n", EBADF);
        return false;
    }
    return true;
}

void HIDInterface::onReport(HIDDeviceContext& context, unsigned char* data, int length)
{
    if (!context.answered.exchange(1))
        clearSilent(context);
    if (context.locked) {
        m_link->OnDeviceData(context.id, data, length);
        return;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "ReadLocked", "Device %d, cmd 0x%x, len %d\n", context.id.load(), data[0],
           length);
}

bool HIDInterface::writeToDevice(int id, unsigned char* data, int length, IDeviceContext* device)
{
    auto* context = static_cast<HIDDeviceContext*>(device);
    if (length < 0 || length > platform_hid::kReportDataSize || (length > 0 && !data))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_openIds.count(id))
            return false;
    }
    if (!(context->opened && context->locked)) {
        // Not sent: a reader this process has not locked belongs to another program.
        ZIVLog(ZIV_LOG_DEBUG, kModule, "writeToDevice", "Device %d: Invalid handle/locked, ignoring write\n", id);
        return false;
    }
    unsigned char report[platform_hid::kReportSize] = {0};
    if (length > 0)
        std::memcpy(report + 1, data, size_t(length));
    m_writeSequence.fetch_add(1);
    const int error = platform_hid::writeReport(context->node, report, ryn::scaledMs(kWriteTimeoutMs));
    m_link->OnWriteComplete(id, error, report + 1);
    if (error) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "writeToDevice", "Device %d write failed, error %d\n", id, error);
        ioFailed(*context, error, false);
        return false;
    }
    watchSilence(*context);
    return true;
}

bool HIDInterface::isOpen(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openIds.count(id) != 0;
}

// A lock that is not taken while the reader is still open is held elsewhere: the
// wait ends early only when the reader is removed, which clears opened first.
ZIVLockResult HIDInterface::lockDevice(int id, IDeviceContext* device, int timeout)
{
    auto* context = static_cast<HIDDeviceContext*>(device);
    if (context->locked) {
        ZIVLog(ZIV_LOG_DEBUG, kModule, "lockDevice", "Device %d already locked\n", id);
        return ZIV_LOCK_TAKEN;
    }
    if (!context->opened)
        return ZIV_LOCK_GONE;
    bool locked = timeout != 0 ? context->lock.wait_lock(timeout, context->removed) : context->lock.lock_resource();
    if (!context->opened) {
        if (locked)
            context->lock.unlock_resource(); // removed while we waited
        context->locked = 0;
        return ZIV_LOCK_GONE;
    }
    context->locked = locked ? 1 : 0;
    return locked ? ZIV_LOCK_TAKEN : ZIV_LOCK_HELD;
}

bool HIDInterface::unlockDevice(int id, IDeviceContext* device)
{
    auto* context = static_cast<HIDDeviceContext*>(device);
    context->locked = 0;
    return context->lock.unlock_resource();
}

std::string HIDInterface::lockName(IDeviceContext* device) const
{
    return static_cast<HIDDeviceContext*>(device)->lockName; // set before the context is shared
}

bool HIDInterface::stillPlugged(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& dropped : m_dropped)
        if (dropped.second == id)
            return true;
    return false;
}

// The listener saw the reader leave: a dropped reader is forgotten and no longer counted.
bool HIDInterface::RemoveDevice(int interfaceId, const std::string& identity)
{
    std::shared_ptr<HIDDeviceContext> context;
    bool dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = m_dropped.erase(identity) != 0;
        context = takeLocked(identity);
    }
    if (dropped)
        ReaderTrouble::Report(ReaderTrouble::SILENT, identity, false);
    if (!context) {
        ZIVLog(ZIV_LOG_DEBUG, kModule, "RemoveDevice", "Raw device on interface %d already removed\n", interfaceId);
        return false;
    }
    removeTaken(*context);
    return true;
}

// A failed read or write closes the reader either way. One still plugged is
// marked dropped in the same step that takes it out of the tables, so a write
// that finds it closed, and its disconnect (queued after), see the mark.
void HIDInterface::ioFailed(HIDDeviceContext& context, int error, bool reading)
{
    const bool plugged =
        platform_hid::stillPlugged(context.node, context.nodePath, context.classEntry, error, reading);
    std::shared_ptr<HIDDeviceContext> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken = takeLocked(context.identity);
        if (taken && plugged)
            m_dropped[context.identity] = context.id;
    }
    if (!taken)
        return; // removed meanwhile, by the listener, the stop or the other direction's failure
    if (plugged)
        markDropped(*taken, error);
    removeTaken(*taken);
}

std::shared_ptr<HIDDeviceContext> HIDInterface::takeLocked(const std::string& identity)
{
    auto it = m_paths.find(identity);
    if (it == m_paths.end())
        return nullptr;
    std::shared_ptr<HIDDeviceContext> context = std::move(it->second);
    m_paths.erase(it);
    m_openIds.erase(context->id);
    return context;
}

void HIDInterface::removeTaken(HIDDeviceContext& context)
{
    retire(context);
    m_link->RemoveDevice(context.id);
}

// Said once, and counted as not answering until the listener sees the reader
// leave; from now on the silence watch leaves the count alone.
void HIDInterface::markDropped(HIDDeviceContext& context, int error)
{
    {
        std::lock_guard<std::mutex> lock(context.watchMutex);
        context.dropped = true;
    }
    ZIVLog(ZIV_LOG_WARN, kModule, "ioFailed",
           "Reader '%s' on %s stopped taking reports (error %d: %s) but is still plugged; it counts as not "
           "answering until it is plugged again\n",
           context.identity.c_str(), context.nodePath.c_str(), error, platform_files::errorText(error).c_str());
    ReaderTrouble::Report(ReaderTrouble::SILENT, context.identity, true);
    bool marked;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        marked = m_dropped.count(context.identity) != 0;
    }
    if (!marked) // the listener saw it leave before the count went up
        ReaderTrouble::Report(ReaderTrouble::SILENT, context.identity, false);
}

// Stops reading and drops the lock; the node closes with the last reference.
void HIDInterface::retire(HIDDeviceContext& context)
{
    context.opened = 0;
    HIDIoThread::instance().unwatch(context);
    platform_ipc::SetIPCEvent(context.removed);
    context.locked = 0;
    context.lock.unlock_resource();
    MITimerHandle watch;
    {
        std::lock_guard<std::mutex> lock(context.watchMutex);
        watch = context.watch;
        context.watch = nullptr;
    }
    if (watch)
        MITimer::CancelTimeoutAndWait(watch); // the timer holds a plain pointer to the context
    clearSilent(context);
}

void HIDInterface::watchSilence(HIDDeviceContext& context)
{
    if (context.answered)
        return;
    std::lock_guard<std::mutex> lock(context.watchMutex);
    if (context.watched || !context.opened)
        return; // retire() takes the handle after clearing opened: nothing armed outlives it
    context.watched = true;
    context.watch =
        MITimer::Timeout(unsigned(ryn::scaledMs(kAnswerTimeoutMs)), 0, &HIDInterface::silenceTimeout, &context);
}

// Timer thread; the context is alive, as retire() cancels and waits for this call.
// An answer or a removal that comes meanwhile clears the count after this call.
void HIDInterface::silenceTimeout(int, void* argument)
{
    auto& context = *static_cast<HIDDeviceContext*>(argument);
    std::lock_guard<std::mutex> lock(context.watchMutex);
    if (context.answered || !context.opened || context.dropped)
        return;
    ZIVLog(ZIV_LOG_WARN, kModule, "silenceTimeout",
           "Reader '%s' on %s does not answer: no report within %d ms of the first write\n",
           context.identity.c_str(), context.nodePath.c_str(), ryn::scaledMs(kAnswerTimeoutMs));
    ReaderTrouble::Report(ReaderTrouble::SILENT, context.identity, true);
    context.silent = true;
}

// A dropped reader's count stays: its removal is not its leaving.
void HIDInterface::clearSilent(HIDDeviceContext& context)
{
    std::lock_guard<std::mutex> lock(context.watchMutex);
    if (std::exchange(context.silent, false) && !context.dropped)
        ReaderTrouble::Report(ReaderTrouble::SILENT, context.identity, false);
}
