/*
 * Records every callback of the device access layer into one shared event list guarded by a mutex.
 * Each event is stamped with its steady-clock arrival time, and a single condition variable wakes
 * the waiters. start enables the session types and registers the five recording callbacks. stop
 * shuts the layer down, then clears the hooks and events so the next test starts empty. The waits
 * run predicates over the whole list under the lock, and waitConnect also keeps a cursor of
 * connects already returned. Hooks run after recording and outside the lock.
 */
#include "TestHost.h"

#include "LogCapture.h"
#include "ZIVInterface.h"

#include <condition_variable>
#include <mutex>

namespace testhost {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Event> g_events;
// Counts the CONNECT events already returned by waitConnect; clear resets it together with the
// list.
size_t g_connectsSeen = 0;
std::function<void(int, const unsigned char*)> g_writeHook;
std::function<void(int)> g_disconnectHook;

void record(Event event)
{
    // Stamped before taking the lock, so contention on the mutex does not delay the timestamp.
    event.at = Clock::now();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(std::move(event));
    g_cv.notify_all();
}

void onConnect(int type, int id, int payload) { record({CONNECT, id, type, payload, {}, {}}); }
void onDisconnect(int id)
{
    record({DISCONNECT, id, 0, 0, {}, {}});
    // The hook is copied under the lock and called after releasing it. A blocking hook such as
    // DisconnectBlocker's would otherwise hold g_mutex and stall every record and wait.
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_disconnectHook;
    }
    if (hook)
        hook(id);
}
void onData(int id, unsigned char* data, int length)
{
    record({DATA, id, length, 0, std::vector<unsigned char>(data, data + length), {}});
}
void onError(int id, int code) { record({ERROR, id, code, 0, {}, {}}); }
void onWriteComplete(int id, int status, unsigned char* data)
{
    // Always copies 64 bytes, so data must point to at least 64 bytes.
    record({WRITE_COMPLETE, id, status, 0, std::vector<unsigned char>(data, data + 64), {}});
    std::function<void(int, const unsigned char*)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_writeHook;
    }
    if (hook)
        hook(id, data);
}

} // namespace

int start(bool useResourceLocks)
{
    logcapture::install();
    ZIVSetSessionTypes(1, 4, 2, 0);
    return ZIVInterface::StartZIVInterface(onConnect, onDisconnect, onData, onError, onWriteComplete,
                                           useResourceLocks);
}

void stop()
{
    // The layer stops before the hooks are cleared, so callbacks still running during shutdown
    // find their hooks. clear comes last and drops events from the shutdown too.
    StopZIVInterface();
    setWriteHook({});
    setDisconnectHook({});
    clear();
}

void setWriteHook(std::function<void(int id, const unsigned char* data)> hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_writeHook = std::move(hook);
}

void setDisconnectHook(std::function<void(int id)> hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_disconnectHook = std::move(hook);
}

struct DisconnectBlocker::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

DisconnectBlocker::DisconnectBlocker(int id) : m_state(std::make_shared<State>())
{
    // The hook holds its own shared_ptr to the state, so the state outlives the blocker while the
    // event thread is still inside the hook. Other ids only take the lock briefly and return.
    std::shared_ptr<State> state = m_state;
    setDisconnectHook([state, id](int gone) {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (gone == id)
            state->changed.wait(lock, [&] { return state->released; });
    });
}

DisconnectBlocker::~DisconnectBlocker()
{
    // Releasing before removing the hook wakes a thread waiting inside it. Replacing the stored
    // hook does not end a call already running, which keeps its own copy.
    release();
    setDisconnectHook({});
}

void DisconnectBlocker::release()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->released = true;
    m_state->changed.notify_all();
}

std::vector<Event> events()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
}

std::vector<Event> eventsOf(int id)
{
    std::vector<Event> mine;
    // Filters a snapshot, so events arriving during the loop are not included.
    for (const Event& e : events())
        if (e.id == id)
            mine.push_back(e);
    return mine;
}

void clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.clear();
    g_connectsSeen = 0;
}

bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_cv.wait_for(lock, timeout, [&] { return pred(g_events); });
}

int waitConnect(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    int id = 0;
    // Walks the CONNECT events in order and stops at position g_connectsSeen: the first call
    // returns the first connect, the next call the second. On timeout id stays 0 and the cursor
    // does not move.
    g_cv.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const Event& e : g_events) {
            if (e.kind != CONNECT)
                continue;
            if (seen++ == g_connectsSeen) {
                id = e.id;
                return true;
            }
        }
        return false;
    });
    if (id)
        ++g_connectsSeen;
    return id;
}

bool waitDisconnect(int id, std::chrono::milliseconds timeout)
{
    return waitCount(DISCONNECT, id, 1, timeout);
}

int countIn(const std::vector<Event>& events, Kind kind, int id)
{
    int n = 0;
    for (const Event& e : events)
        n += e.kind == kind && e.id == id;
    return n;
}

int count(Kind kind, int id)
{
    return countIn(events(), kind, id);
}

bool waitCount(Kind kind, int id, int times, std::chrono::milliseconds timeout)
{
    return waitFor([&](const std::vector<Event>& events) { return countIn(events, kind, id) >= times; }, timeout);
}

} // namespace testhost
