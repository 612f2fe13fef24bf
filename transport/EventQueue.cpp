/*
 * Holds transport events for the input thread behind one mutex and one condition variable.
 * m_pendingData mirrors which table indices already have a Data event queued, and take() and
 * clear() always empty it together with m_events.
 */
#include "EventQueue.h"

namespace ryn::transport {

void EventQueue::push(TransportEvent event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // insert() returns false when the index is already present, so a second Data event for
        // index 3 is dropped while the first still waits; every other type is always queued.
        if (event.type == EventType::Data && !m_pendingData.insert(event.argument).second)
            return; // merged into the pending one
        m_events.push_back(event);
    }
    // Notified after the lock is released, so the woken input thread does not at once block on
    // m_mutex.
    m_changed.notify_one();
}

std::vector<TransportEvent> EventQueue::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TransportEvent> events(m_events.begin(), m_events.end());
    m_events.clear();
    // Cleared with m_events, so a Data event pushed after this take() is queued again rather than
    // merged into one already handed out.
    m_pendingData.clear();
    return events;
}

void EventQueue::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_until(lock, deadline, [this] { return !m_events.empty() || m_woken; });
    // Reset whether the wait ended by event, wake or timeout, so one wake() ends one wait only.
    m_woken = false;
}

void EventQueue::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_one();
}

void EventQueue::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_pendingData.clear();
    m_woken = false;
}

std::size_t EventQueue::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

} // namespace ryn::transport
