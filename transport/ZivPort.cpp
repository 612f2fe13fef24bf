// The transport's one contact with the device access layer: its C entry points
// (start, stop, write, the reader's lock) behind CSerialHidMgr::DevicePort, and the
// callbacks it calls back through.

#include "CSerialHidMgr.h"
#include "CSerialHidMgrShared.h"

#include "base/QsLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifdef RYN_HAVE_ZIV
#include "ZIVInterface.h"
#include "deviceaccess/AdvisoryLock.h"
#endif

using ryn::transport::EventType;
namespace brisel = ryn::transport::brisel;

namespace {

// The transport the device layer's callbacks reach.
std::atomic<CSerialHidMgr*> s_transport{nullptr};

#ifdef RYN_HAVE_ZIV
// Sets the log and trouble callbacks and turns off the layer's own advisory check, then starts the
// layer with the five event callbacks; the layer's result is passed back unchanged.
int startDeviceLayer(bool useResourceLocks)
{
    ZIVSetLogCallback(&CSerialHidMgr::zivLogCallback);
    ZIVInterface::DisableRynAdvisoryCheck();
    ZIVSetReaderTroubleCallback(&CSerialHidMgr::cbReaderTrouble);
    // Across stop and restart, the session types are handed to the layer only on the first start
    // in the process.
    static std::once_flag sessionTypes; // the layer's list only grows
    std::call_once(sessionTypes, [] { ZIVSetSessionTypes(1, 4, 2, 0); });
    return ZIVInterface::StartZIVInterface(&CSerialHidMgr::cbConnect, &CSerialHidMgr::cbDisconnect,
                                           &CSerialHidMgr::cbReadComplete, &CSerialHidMgr::cbError,
                                           &CSerialHidMgr::cbWriteComplete, useResourceLocks);
}

// Turns the layer's lock code into the transport's LockResult; any code not listed becomes Failed.
CSerialHidMgr::LockResult lockReader(int id, int retries)
{
    using ryn::transport::LockResult;
    switch (ZIVLockDeviceEx(id, retries)) {
    case ZIV_LOCK_TAKEN: return LockResult::Taken;
    case ZIV_LOCK_HELD: return LockResult::Held;
    case ZIV_LOCK_GONE: return LockResult::Gone;
    case ZIV_LOCK_STOPPED: return LockResult::Stopped;
    default: return LockResult::Failed;
    }
}

// Only the layer's sent and gone codes keep their meaning; every other code reads as Failed, with
// the reader still served.
CSerialHidMgr::WriteResult writeReader(int id, unsigned char* data, int length)
{
    using ryn::transport::WriteResult;
    switch (ZIVWriteToDeviceEx(id, data, length)) {
    case ZIV_WRITE_SENT: return WriteResult::Sent;
    case ZIV_WRITE_GONE: return WriteResult::Gone;
    default: return WriteResult::Failed;
    }
}

#endif

} // namespace

// Without RYN_HAVE_ZIV the port keeps DevicePort's defaults for every entry, so no call reaches a
// device layer.
CSerialHidMgr::DevicePort CSerialHidMgr::defaultDevicePort()
{
    DevicePort port;
#ifdef RYN_HAVE_ZIV
    port.start = &startDeviceLayer;
    port.stop = [] { StopZIVInterface(); };
    port.write = &writeReader;
    port.lockDirExists = &lockDirExists;
    port.lock = &lockReader;
    port.unlock = [](int id) { ZIVUnlockDevice(id); };
    port.lockName = &ZIVInterface::DeviceLockName;
    port.stillPlugged = &ZIVDeviceStillPlugged;
#endif
    return port;
}

void ryn::transport::detail::setCallbackTarget(CSerialHidMgr* transport)
{
    // Later callbacks reach whichever transport registered last.
    s_transport = transport;
}

void ryn::transport::detail::clearCallbackTarget(CSerialHidMgr* transport)
{
    // Clears only while the registered transport is still this one, so a transport that registered
    // since keeps receiving callbacks.
    s_transport.compare_exchange_strong(transport, nullptr);
}

// ---------------------------------------------------------------------------
// Device-layer callbacks

void CSerialHidMgr::cbConnect(int sessionType, int id, int payloadLength)
{
    // Callbacks that arrive while no transport is registered are dropped.
    CSerialHidMgr* self = s_transport.load();
    if (!self)
        return;
    // The bounds keep the id inside the lower 16 bits and the length positive in the upper bits of
    // the packed event value.
    if (payloadLength < 1 || payloadLength > brisel::kMaxPayload || id < 0 || id > 0xffff) {
        QLOG_ERROR() << "invalid payload length" << payloadLength;
        return;
    }
    // Length in the upper half, id in the lower 16 bits: length 64 and id 3 give (64 << 16) + 3 =
    // 4194307.
    self->QueueEvent(static_cast<int>(EventType::Connect), (payloadLength << 16) + id);
}

void CSerialHidMgr::cbDisconnect(int id)
{
    // Translated on the input thread, after any connect still queued for it.
    if (CSerialHidMgr* self = s_transport.load())
        self->QueueEvent(static_cast<int>(EventType::Gone), id);
}

void CSerialHidMgr::cbReadComplete(int id, unsigned char* data, int length)
{
    // Frames go to dispatchFrame on the calling thread instead of being queued like connects and
    // disconnects.
    if (CSerialHidMgr* self = s_transport.load())
        self->dispatchFrame(id, data, length);
}

void CSerialHidMgr::cbError(int id, int code)
{
    CSerialHidMgr* self = s_transport.load();
    // Only logs: whether the id is known picks the message, and no event is queued.
    if (self && self->findByHandle(id) >= 0) {
        QLOG_ERROR() << "HID Error device id" << id << ", error" << code;
    }
    else {
        QLOG_ERROR() << "Unknown device id" << id;
    }
}

void CSerialHidMgr::cbWriteComplete(int, int, unsigned char*)
{
}

void CSerialHidMgr::cbReaderTrouble(int noAccess, int silent)
{
    // Both counts share one event value: noAccess is capped at 0x7fff in the upper half, silent at
    // 0xffff in the lower; 2 and 70000 give (2 << 16) + 65535 = 196607.
    if (CSerialHidMgr* self = s_transport.load())
        self->QueueEvent(static_cast<int>(EventType::Trouble),
                         (std::min(noAccess, 0x7fff) << 16) + std::min(silent, 0xffff));
}

void CSerialHidMgr::zivLogCallback(int level, const char* module, const char* function,
                                   const char* format, va_list arguments)
{
    // Layer levels 0 to 3 map to debug, info, warn and error; other levels, and those below the
    // log manager's threshold, are dropped before any formatting.
    static const int levels[] = {QsLogging::DebugLevel, QsLogging::InfoLevel, QsLogging::WarnLevel,
                                 QsLogging::ErrorLevel};
    if (level < 0 || level > 3 || QsLogging::LogManager::instance().level() > levels[level])
        return;
    // Messages longer than the buffer are cut; the prefix is module and function, each empty when
    // null.
    char line[1024];
    int used = std::snprintf(line, sizeof line, "%s:%s - ", module ? module : "", function ? function : "");
    if (used < 0)
        used = 0;
    // The format is expanded only when room is left after the prefix.
    if (used < static_cast<int>(sizeof line) - 1 && format)
        std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, arguments);
    // strlen rather than used, because snprintf reports the length it would have written, not what
    // it did write.
    size_t end = std::strlen(line);
    // Trailing line breaks from the layer's format are stripped before logging.
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r'))
        line[--end] = '\0';
    switch (level) {
    case 0: QLOG_DEBUG() << line; break;
    case 1: QLOG_INFO() << line; break;
    case 2: QLOG_WARN() << line; break;
    default: QLOG_ERROR() << line; break;
    }
}
