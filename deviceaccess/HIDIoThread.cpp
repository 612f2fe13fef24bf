/*
 * Runs one process-wide poll thread over the nodes of the opened readers. watch files a context
 * under a new key in two maps (key to Watch, which holds a shared reference, and context address
 * to key) and adds its descriptor to the poller; unwatch undoes both. run waits for events, looks
 * each key up under m_mutex and hands a copy of the Watch to service, which reads the waiting
 * reports into the owner's onReport and, on an error or hang-up, unwatches the reader and calls
 * the owner's ioFailed. start must come before any watch; stop clears m_running, wakes the poll
 * and joins the thread.
 */
#include "HIDIoThread.h"

#include "HIDDeviceContext.h"
#include "HIDInterface.h"
#include "ZIVLog.h"

#include <vector>

using namespace platform_ipc;

namespace {
const char* const kModule = "HIDInterface";
// Bounds one reader's reads per event, so a busy reader cannot hold up the others reported in the
// same wake; what is left waits for a later one.
const int kReportsPerWake = 64; // then give the other readers a turn
// Set by IOThread, so stop can tell it is running on the I/O thread itself, where joining the
// thread would never return.
thread_local bool t_onIoThread = false;
} // namespace

HIDIoThread& HIDIoThread::instance()
{
    static HIDIoThread* io = new HIDIoThread; // never destroyed
    return *io;
}

bool HIDIoThread::start()
{
    std::lock_guard<std::mutex> lock(m_startMutex);
    // A second start succeeds without doing anything; m_startMutex orders it against stop.
    if (m_thread)
        return true;
    if (int error = platform_hid::openPoller(&m_poller)) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "startIOCP", "Error creating IO Completion port, error %d\n", error);
        return false;
    }
    // Set before the thread exists, so run's loop does not end at once and watch already accepts
    // readers.
    m_running = true;
    if (CreateIPCThread(&m_thread, IOThread, this, false) != 0) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "startIOCP", "Error starting thread, error %d\n", errno);
        m_running = false;
        platform_hid::closePoller(&m_poller);
        return false;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "startIOCP", "IOCP created with %d IO thread(s)\n", 1);
    return true;
}

void HIDIoThread::stop()
{
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (!m_thread)
        return;
    m_running = false;
    platform_hid::wake(&m_poller);
    // Called on the I/O thread (from a callback) the thread cannot join itself: its handle is only
    // closed, and the poller stays open because the loop still uses it until it sees m_running
    // false.
    if (t_onIoThread)
        CloseIPCHandle(m_thread);
    else
        JoinIPCThread(m_thread, IPC_INFINITE);
    m_thread = nullptr;
    std::lock_guard<std::mutex> watches(m_mutex);
    m_watches.clear();
    m_keys.clear();
    if (!t_onIoThread)
        platform_hid::closePoller(&m_poller);
}

bool HIDIoThread::watch(const std::shared_ptr<HIDDeviceContext>& context, HIDInterface* owner)
{
    uint64_t key;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Refused after stop, or for a context already watched, so each context has at most one
        // key.
        if (!m_running || m_keys.count(context.get()))
            return false;
        // Keys only grow and are never reused, so an event that carries the key of a removed watch
        // finds nothing in run instead of another reader.
        key = ++m_nextKey;
        m_watches[key] = Watch{context, owner, key};
        m_keys[context.get()] = key;
    }
    // retire clears opened before it calls unwatch: if that unwatch ran before the entry above
    // existed, opened is already 0 here and the entry is undone now.
    if (platform_hid::watch(&m_poller, context->node.fd, key) != 0 || !context->opened) {
        // Removed while we were adding it: its removal may have missed us.
        unwatch(*context);
        return false;
    }
    return true;
}

void HIDIoThread::unwatch(const HIDDeviceContext& context)
{
    // Declared before the lock guard, so it is released after m_mutex is unlocked; the last
    // reference runs the context's destructor (closing the lock and the node) outside the lock.
    std::shared_ptr<HIDDeviceContext> last; // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto key = m_keys.find(&context);
    if (key == m_keys.end())
        return;
    auto it = m_watches.find(key->second);
    platform_hid::unwatch(&m_poller, context.node.fd);
    last = std::move(it->second.context);
    m_watches.erase(it);
    m_keys.erase(key);
}

void HIDIoThread::IOThread(void* self)
{
    t_onIoThread = true;
    static_cast<HIDIoThread*>(self)->run();
}

void HIDIoThread::run()
{
    std::vector<platform_hid::PollEvent> events;
    while (m_running) {
        events.clear();
        bool woken = false;
        if (int error = platform_hid::waitEvents(&m_poller, &events, &woken)) {
            ZIVLog(ZIV_LOG_DEBUG, kModule, "IOThread", "Port abandoned! (%d)\n", error);
            break;
        }
        for (const platform_hid::PollEvent& event : events) {
            if (!m_running)
                break;
            Watch watch;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_watches.find(event.key);
                if (it == m_watches.end())
                    continue; // removed after the poll reported it
                // The copy keeps a reference, so the context outlives an unwatch by another thread
                // while service reads it.
                watch = it->second;
            }
            service(watch, event.hangup);
        }
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "IOThread", "Thread exit\n");
}

// Reads what is waiting; a read error or a hang-up closes the reader (ioFailed).
void HIDIoThread::service(const Watch& watch, bool hangup)
{
    HIDDeviceContext& context = *watch.context;
    unsigned char data[platform_hid::kReportDataSize];
    int result = 0;
    for (int i = 0; i < kReportsPerWake; ++i) {
        result = platform_hid::readReport(context.node, data);
        if (result <= 0)
            break;
        watch.owner->onReport(context, data, result);
    }
    // Returns after 64 reports (the rest waits for the next wake) or once the queue is empty
    // without a hang-up; a hang-up with nothing left to read counts as EPIPE.
    if (result > 0 || (result == 0 && !hangup))
        return;
    const int error = result < 0 ? -result : EPIPE;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "IOThread", "IO Complete error: bStatus %d, dwBytesRead %d, lastError %d, type %d\n",
           0, 0, error, 1);
    // Unwatched first, so the poller reports nothing more for this node while ioFailed closes the
    // reader.
    unwatch(context);
    watch.owner->ioFailed(context, error, true);
}
