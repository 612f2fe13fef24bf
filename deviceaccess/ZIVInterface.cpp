/*
 * Implements the flat entry points: process-wide settings (the enabled session types and the
 * advisory check switch) live in globals, start and stop are serialised by one mutex and a started
 * flag, and every device call goes straight to the MeterInterface singleton. Start runs in a fixed
 * order: lock folder, removal of stale lock files, ReaderTrouble, then the interfaces. When the
 * interfaces fail, ReaderTrouble is stopped again and the flag stays false, so a later start tries
 * everything anew.
 */
#include "ZIVInterface.h"

#include "MeterInterface.h"
#include "ReaderTrouble.h"
#include "ResourceLock.h"
#include "ZIVInterfaceState.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace {

const char* const kModule = "ZIVInterface";

std::mutex g_startMutex; // serialises start and stop
bool g_started = false;
std::atomic<bool> g_advisoryDisabled{false};
std::mutex g_typesMutex;
std::vector<int> g_types;

} // namespace

std::vector<int> ZIVInterface::EnabledSessionTypes()
{
    std::lock_guard<std::mutex> lock(g_typesMutex);
    return g_types;
}

bool ZIVInterface::AdvisoryCheckDisabled()
{
    return g_advisoryDisabled.load();
}

void ZIVSetSessionTypes(int type, ...)
{
    std::lock_guard<std::mutex> lock(g_typesMutex);
    // The named first value is checked on its own. va_arg then reads further ints until one lies
    // outside 1..4, so the caller must end the list with 0: (1, 3, 0) appends 1 and 3, and (0, 3,
    // 0) appends only 3. Duplicates are not filtered out.
    if (type >= 1 && type <= 4)
        g_types.push_back(type);
    va_list arguments;
    va_start(arguments, type);
    for (;;) {
        int next = va_arg(arguments, int);
        if (next <= 0 || next > 4)
            break;
        g_types.push_back(next);
    }
    va_end(arguments);
}

void ZIVInterface::DisableRynAdvisoryCheck()
{
    ZIVLog(ZIV_LOG_DEBUG, kModule, "DisableRynAdvisoryCheck", "Disable advisory lock check for this app\n");
    g_advisoryDisabled = true;
}

int ZIVInterface::StartZIVInterface(ZIVConnectCallback cbConnect, ZIVDisconnectCallback cbDisconnect,
                                    ZIVReadCompleteCallback cbReadComplete, ZIVErrorCallback cbError,
                                    ZIVWriteCompleteCallback cbWriteComplete, bool useResourceLocks)
{
    ZIVLog(ZIV_LOG_INFO, kModule, "StartZIVInterface", "Starting ZIV interface\n");
    std::lock_guard<std::mutex> lock(g_startMutex);
    // A second start reports success and ignores the callbacks and the useResourceLocks value
    // passed this time.
    if (g_started)
        return ZIV_START_OK;
    if (!ResourceLock::create_lock_directory(ResourceLock::lock_directory(), useResourceLocks)) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "StartZIVInterface", "Unable to create directory '%s'\n",
               ResourceLock::lock_directory());
        return ZIV_START_NO_LOCK_FOLDER;
    }
    // Stale lock files are removed only once the folder is known to exist.
    ResourceLock::clean_directory();
    ReaderTrouble::Start();
    // EnabledSessionTypes takes g_typesMutex while g_startMutex is held, and it hands over a copy,
    // so types added after this point do not reach this start.
    if (!MeterInterface::instance()->StartInterfaces(EnabledSessionTypes(), cbConnect, cbDisconnect, cbReadComplete,
                                                     cbError, cbWriteComplete)) {
        ReaderTrouble::Stop();
        return ZIV_START_FAILED;
    }
    // Set only after every step succeeded.
    g_started = true;
    return ZIV_START_OK;
}

std::string ZIVInterface::DeviceLockName(int deviceId)
{
    return MeterInterface::instance()->LockName(deviceId);
}

void StopZIVInterface()
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    // Runs even when the layer was never started; the flag is cleared afterwards so a later start
    // goes through again.
    ReaderTrouble::Stop();
    MeterInterface::instance()->StopInterfaces();
    g_started = false;
}

bool ZIVLockDevice(int deviceId, int timeout)
{
    return ZIVLockDeviceEx(deviceId, timeout) == ZIV_LOCK_TAKEN;
}

ZIVLockResult ZIVLockDeviceEx(int deviceId, int timeout)
{
    return MeterInterface::instance()->LockDevice(deviceId, timeout);
}

void ZIVUnlockDevice(int deviceId)
{
    MeterInterface::instance()->UnlockDevice(deviceId);
}

bool ZIVWriteToDevice(int deviceId, unsigned char* data, int length)
{
    return ZIVWriteToDeviceEx(deviceId, data, length) == ZIV_WRITE_SENT;
}

ZIVWriteResult ZIVWriteToDeviceEx(int deviceId, unsigned char* data, int length)
{
    // Zero-length writes may pass a null pointer; any non-empty write needs data, and 65 or more
    // bytes is refused before the manager is asked.
    if (length < 0 || length > 64 || (length > 0 && !data))
        return ZIV_WRITE_FAILED;
    return MeterInterface::instance()->WriteToDevice(deviceId, data, length);
}

bool ZIVDeviceStillPlugged(int deviceId)
{
    return MeterInterface::instance()->DeviceStillPlugged(deviceId);
}
