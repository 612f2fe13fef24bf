#pragma once

// Events handed from the device layer's threads to the transport's input thread.
// Grows as needed: connect and disconnect are never dropped; a data event for a
// reader that already has one pending is merged into it (the handler drains the
// reader's whole ring anyway). push() may be called from any thread; take() and
// waitUntil() from the input thread only. m_mutex guards every field.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace ryn::transport {

enum class EventType { Connect = 0, Ready = 1, Gone = 2, Data = 3, Trouble = 4 };

struct TransportEvent
{
    EventType type;
    int argument; // Connect: (payload max << 16) + device id; Gone: device id;
                  // Trouble: (readers without access << 16) + silent readers; else table index
};

class EventQueue
{
public:
    void push(TransportEvent event);

    // Every pending event, in order; the queue is left empty.
    std::vector<TransportEvent> take();

    // Blocks until an event is pending, wake() was called, or the deadline passed.
    void waitUntil(std::chrono::steady_clock::time_point deadline);

    // Ends the current (or next) wait at once.
    void wake();

    void clear();
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<TransportEvent> m_events;
    std::set<int> m_pendingData; // table indices with a data event in m_events
    bool m_woken = false;
};

} // namespace ryn::transport
