/*
 * Runs one-shot callbacks on a single background thread. Timeout files each timer under its id in
 * `pending` and under its deadline in `due`, then wakes the thread. The thread sleeps until the
 * earliest deadline, takes that timer out of both tables and calls it with the mutex released
 * while `firing` holds its id. CancelTimeout removes a timer from both tables;
 * CancelTimeoutAndWait then uses `firing` and `fired` to wait out a callback already running.
 */
#include "MITimer.h"

#include "ZIVLog.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

// One timer thread, started on first use. Pending timers are kept by id in a
// deadline-ordered map under g.mutex; a handle is the timer's id (never reused),
// so a cancel after the timer fired finds nothing and touches nothing.
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    MITimerCallback callback;
    int type;
    void* argument;
};

struct TimerThread {
    std::mutex mutex;
    std::condition_variable cv;
    // A multimap, since several timers can share one deadline; CancelTimeout matches the id within
    // the deadline's range.
    std::multimap<Clock::time_point, uintptr_t> due;
    std::unordered_map<uintptr_t, std::pair<Clock::time_point, Timer>> pending;
    // Pre-incremented, so the first handle is 1 and no handle is null; this lets `firing` use 0
    // for none.
    uintptr_t nextId = 0;
    uintptr_t firing = 0; // the timer whose callback runs now, or 0
    std::condition_variable fired;
    bool running = false;
    bool stopping = false;
    std::thread thread;

    // Runs at static destruction; a callback already running finishes before the join returns.
    ~TimerThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            cv.notify_all();
        }
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (due.empty()) {
                cv.wait(lock);
                continue;
            }
            auto first = due.begin();
            // A copy: a cancel may erase the entry while this thread waits.
            const Clock::time_point when = first->first;
            if (Clock::now() < when) {
                // The loop rechecks the earliest deadline after waking, since a newer, earlier
                // timer or a cancel may have changed it.
                cv.wait_until(lock, when);
                continue;
            }
            uintptr_t id = first->second;
            due.erase(first);
            auto it = pending.find(id);
            // The timer is copied because the entry is erased next; `due` and `pending` are always
            // changed together under the mutex, so the find succeeds.
            Timer timer = it->second.second;
            pending.erase(it);
            firing = id;
            // Unlocked so the callback can call Timeout or CancelTimeout without deadlocking.
            lock.unlock();
            timer.callback(timer.type, timer.argument);
            lock.lock();
            firing = 0;
            fired.notify_all();
        }
    }
};

TimerThread& timers()
{
    static TimerThread t;
    return t;
}

} // namespace

MITimerHandle MITimer::Timeout(unsigned int milliseconds, int type, MITimerCallback callback, void* argument)
{
    if (!callback)
        return nullptr;
    TimerThread& t = timers();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.running) {
        try {
            t.thread = std::thread([&t] { t.run(); });
        } catch (const std::system_error&) {
            ZIVLog(ZIV_LOG_ERROR, "MITimer", "Timeout", "Create queue timer failed, error %d\n", EAGAIN);
            return nullptr;
        }
        t.running = true;
    }
    // For example, Timeout(250, ...) called at time T becomes due at T + 250 ms.
    const auto when = Clock::now() + std::chrono::milliseconds(milliseconds);
    const uintptr_t id = ++t.nextId;
    t.pending.emplace(id, std::make_pair(when, Timer{callback, type, argument}));
    t.due.emplace(when, id);
    t.cv.notify_all();
    return reinterpret_cast<MITimerHandle>(id);
}

void MITimer::CancelTimeoutAndWait(MITimerHandle handle)
{
    TimerThread& t = timers();
    CancelTimeout(handle);
    std::unique_lock<std::mutex> lock(t.mutex);
    // A callback cancelling its own timer must not wait, because `firing` keeps its id until it
    // returns.
    if (!handle || std::this_thread::get_id() == t.thread.get_id())
        return;
    const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
    t.fired.wait(lock, [&] { return t.firing != id; });
}

void MITimer::CancelTimeout(MITimerHandle handle)
{
    TimerThread& t = timers();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.pending.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.pending.end())
        return;
    auto range = t.due.equal_range(it->second.first);
    for (auto d = range.first; d != range.second; ++d) {
        if (d->second == it->first) {
            t.due.erase(d);
            break;
        }
    }
    t.pending.erase(it);
}
