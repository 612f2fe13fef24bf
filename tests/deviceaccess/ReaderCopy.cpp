// Test helper: one copy of a program that serves readers through the device
// access layer, in a process of its own. It takes the upgrade mutex and starts
// the layer as the wizard does (without lock files when given "--no-lock-files"),
// prints "connected" once a reader attaches (or "failed" when the start fails),
// then answers each line of its standard input:
//   lock   -> "taken", "held", "gone", "failed" or "stopped" (one attempt, ZIVLockDeviceEx)
//   unlock -> "unlocked"
// It stops the layer when its standard input closes. The layer's log lines from
// INFO up go to standard error.
#include "ZIVInterface.h"
#include "platform_ipc.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_connected;
int g_id = 0;

void onConnect(int, int id, int)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_id)
        g_id = id;
    g_connected.notify_all();
}

void logToStandardError(int level, const char* module, const char* function, const char* format, va_list arguments)
{
    if (level < ZIV_LOG_INFO)
        return;
    std::fprintf(stderr, "copy: %d %s:%s ", level, module, function);
    std::vfprintf(stderr, format, arguments);
}

const char* resultText(ZIVLockResult result)
{
    switch (result) {
    case ZIV_LOCK_TAKEN:
        return "taken";
    case ZIV_LOCK_HELD:
        return "held";
    case ZIV_LOCK_GONE:
        return "gone";
    case ZIV_LOCK_FAILED:
        return "failed";
    case ZIV_LOCK_STOPPED:
        return "stopped";
    }
    return "other";
}

void reply(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const bool lockFiles = !(argc > 1 && std::strcmp(argv[1], "--no-lock-files") == 0);
    ZIVSetLogCallback(logToStandardError);
    ZIVSetSessionTypes(ZIV_SESSION_PASSTHROUGH, 0);
    platform_ipc::IPCHandle mutex = platform_ipc::CreateIPCLock("Global\\TarsinFirmwareUpgradeLock");
    if (!mutex || !platform_ipc::WaitIPCObject(mutex, false) ||
        ZIVInterface::StartZIVInterface(onConnect, nullptr, nullptr, nullptr, nullptr, lockFiles) != ZIV_START_OK) {
        reply("failed");
        return 1;
    }
    int id = 0;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_connected.wait(lock, [] { return g_id != 0; });
        id = g_id;
    }
    reply("connected");
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strcmp(line, "lock\n") == 0) {
            reply(resultText(ZIVLockDeviceEx(id, 0)));
        } else if (std::strcmp(line, "unlock\n") == 0) {
            ZIVUnlockDevice(id);
            reply("unlocked");
        }
    }
    StopZIVInterface();
    platform_ipc::ReleaseIPCLock(mutex);
    platform_ipc::CloseIPCHandle(mutex);
    return 0;
}
