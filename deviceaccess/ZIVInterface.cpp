// First version: lock folder and clean-up only; readers follow.
#include "ZIVInterface.h"

#include "ResourceLock.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace {
std::atomic<bool> g_started{false};
std::atomic<bool> g_advisoryDisabled{false};
std::mutex g_typesMutex;
std::vector<int> g_types;
} // namespace

void ZIVSetSessionTypes(int type, ...)
{
    std::lock_guard<std::mutex> lock(g_typesMutex);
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
    ZIVLog(ZIV_LOG_DEBUG, "ZIVInterface", "DisableRynAdvisoryCheck", "Disable advisory lock check for this app\n");
    g_advisoryDisabled = true;
}

int ZIVInterface::StartZIVInterface(ZIVConnectCallback, ZIVDisconnectCallback, ZIVReadCompleteCallback,
                                    ZIVErrorCallback, ZIVWriteCompleteCallback, bool useResourceLocks)
{
    ZIVLog(ZIV_LOG_INFO, "ZIVInterface", "StartZIVInterface", "Starting ZIV interface\n");
    if (g_started)
        return ZIV_START_OK;
    if (!ResourceLock::create_lock_directory(ResourceLock::lock_directory(), useResourceLocks)) {
        ZIVLog(ZIV_LOG_ERROR, "ZIVInterface", "StartZIVInterface", "Unable to create directory '%s'\n",
               ResourceLock::lock_directory());
        return ZIV_START_NO_LOCK_FOLDER;
    }
    ResourceLock::clean_directory();
    g_started = true;
    return ZIV_START_OK;
}

void StopZIVInterface()
{
    g_started = false;
}

bool ZIVLockDevice(int, int) { return false; }
void ZIVUnlockDevice(int) {}
bool ZIVWriteToDevice(int, unsigned char*, int) { return false; }
