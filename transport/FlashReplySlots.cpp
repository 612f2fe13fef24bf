/*
 * Keeps one reply entry per flash::Slot, plus the pinned reader handle and the flags that end
 * waits, all under one mutex. The worker pins the download's reader, then for each request arms a
 * slot, sends, waits, reads the reply and disarms. deliver, on the I/O thread, fills only armed,
 * unanswered slots and only from the pinned handle. readerGone, readerDropped and stop set flags
 * that cut a wait short. The read slot instead collects several replies into the caller's buffer
 * until the expected count is reached.
 */
#include "FlashReplySlots.h"

#include <algorithm>
#include <cstring>

void FlashReplySlots::pin(int handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_stopped is not reset here, so a stop outlasts later downloads.
    m_handle = handle;
    m_gone = false;
    m_dropped = false;
    for (Entry& e : m_slots)
        e = Entry{};
}

bool FlashReplySlots::pinnedGone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gone;
}

void FlashReplySlots::arm(flash::Slot slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Resetting the entry throws away any earlier reply, so the next wait sees only a reply to
    // this request.
    m_slots[slot] = Entry{};
    m_slots[slot].armed = true;
}

void FlashReplySlots::armRead(uint8_t* dest, int expected)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[flash::SlotReadFlash] = Entry{};
    m_slots[flash::SlotReadFlash].armed = true;
    m_readDest = dest;
    m_readExpected = expected;
    m_readReceived = 0;
}

FlashReplySlots::Outcome FlashReplySlots::wait(flash::Slot slot, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const Entry& e = m_slots[slot];
    // An answer wins even if an end flag is also set. After that, stopped ranks over gone, and
    // gone over dropped. The gone and dropped flags stay set until the next pin, so after the
    // reader leaves, every later wait returns at once.
    m_wake.wait_for(lock, timeout, [&] { return e.answered || m_gone || m_dropped || m_stopped; });
    if (e.answered)
        return Outcome::Answered;
    if (m_stopped)
        return Outcome::Stopped;
    if (m_gone)
        return Outcome::Gone;
    return m_dropped ? Outcome::Dropped : Outcome::TimedOut;
}

FlashReplySlots::Reply FlashReplySlots::reply(flash::Slot slot) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[slot].reply;
}

int FlashReplySlots::readReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readReceived;
}

void FlashReplySlots::disarm(flash::Slot slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[slot] = Entry{};
    // The read destination is cleared so that later read replies write nowhere. m_readReceived is
    // kept, so readReceived still reports the count after disarming.
    if (slot == flash::SlotReadFlash) {
        m_readDest = nullptr;
        m_readExpected = 0;
    }
}

FlashReplySlots::Delivery FlashReplySlots::deliver(flash::Slot slot, int handle, const uint8_t* payload,
                                                   int length)
{
    bool completed = false;
    Delivery result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& e = m_slots[slot];
        // This check comes before the handle check, so a late or repeated reply is dropped as
        // NoRequest whatever reader sent it.
        if (!e.armed || e.answered)
            return Delivery::NoRequest;
        if (handle != m_handle)
            return Delivery::OtherReader;
        if (slot == flash::SlotReadFlash) {
            result = deliverRead(payload, length);
        } else {
            const int n = std::clamp(length, 0, flash::kMaxPayload);
            e.reply.length = n;
            if (n > 0)
                std::memcpy(e.reply.data.data(), payload, static_cast<size_t>(n));
            // Byte 0 is stored as the status even for replies without one; an empty reply gets
            // status 0.
            e.reply.status = n > 0 ? payload[0] : 0;
            e.answered = true;
            result = Delivery::Completed;
        }
        // For the read slot this is true only once every expected byte is in, so partial replies
        // do not wake the worker.
        completed = e.answered;
    }
    if (completed)
        m_wake.notify_one();
    return result;
}

// Called with m_mutex held.
FlashReplySlots::Delivery FlashReplySlots::deliverRead(const uint8_t* payload, int length)
{
    // For example, with 100 expected and 60 received, a 62-byte payload gives 40 bytes and
    // Completed. A 1-byte payload gives BadLength and counts nothing. With no destination, bytes
    // are counted but not copied.
    const int count = flash::readReplyDataCount(length, m_readExpected - m_readReceived);
    if (count < 0)
        return Delivery::BadLength;
    if (count > 0 && m_readDest)
        std::memcpy(m_readDest + m_readReceived, payload + flash::kReadReplySkip, static_cast<size_t>(count));
    m_readReceived += count;
    if (m_readReceived < m_readExpected)
        return Delivery::Partial;
    m_slots[flash::SlotReadFlash].answered = true;
    return Delivery::Completed;
}

void FlashReplySlots::readerGone(int handle)
{
    endWaits(handle, m_gone);
}

void FlashReplySlots::readerDropped(int handle)
{
    endWaits(handle, m_dropped);
}

void FlashReplySlots::endWaits(int handle, bool& mark)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A handle other than the pinned one is ignored, so a reader from an earlier download
        // leaving does not end the current waits.
        if (handle != m_handle)
            return;
        mark = true;
    }
    m_wake.notify_one();
}

void FlashReplySlots::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_one();
}

bool FlashReplySlots::stopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}
