/*
 * Counts one download's flash requests and timestamps each flash write from call to reply.
 * sendFlashRequest runs on the download worker: it counts under the mutex, claims a preallocated
 * slot, arms m_waiting, then forwards the request. OnReadBriselMessage runs on the I/O thread: it
 * stamps the reply time into the armed slot before passing the frame on. reset must size the slots
 * before a download starts. take and exchanges read the results afterwards.
 */
#include "CountingLib.h"

#include "FlashProtocol.h"

namespace bench {

namespace {

// Replies to a flash write and to a firmware record.
constexpr int kWriteReply = 63;
// Reply codes are compared against the low six bits of a frame's first byte.
constexpr int kRecordReply = 56;

bool isWrite(unsigned char code)
{
    return code == flash::ReqWriteFlash || code == flash::ReqFirmwareRecord || code == flash::ReqLastFirmwareRecord;
}

int64_t nowTicks()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

void CountingLib::reset(size_t writes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts = {};
    // The slots are allocated here, so the send path never allocates. Writes beyond `writes` are
    // still counted but get no slot.
    m_exchanges.assign(writes, WriteExchange{});
    m_written = 0;
    m_lastWasWrite = false;
    m_waiting = -1;
    m_lastWriteReply = 0;
}

FlashCounts CountingLib::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FlashCounts counts = m_counts;
    // exchange(0) also clears the last reply time for the next count.
    counts.lastWriteReply = Clock::time_point(std::chrono::nanoseconds(m_lastWriteReply.exchange(0)));
    m_counts = {};
    return counts;
}

std::vector<WriteExchange> CountingLib::exchanges() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the slots claimed so far are copied.
    return {m_exchanges.begin(), m_exchanges.begin() + static_cast<std::ptrdiff_t>(m_written)};
}

void CountingLib::OnReadBriselMessage(int index, unsigned char* frame, int length)
{
    const int code = frame[0] & 63;
    if (code == kWriteReply || code == kRecordReply) {
        const int64_t now = nowTicks();
        m_lastWriteReply.store(now, std::memory_order_relaxed);
        // Taken before the waiting worker is woken, so its next request comes later.
        const int64_t waiting = m_waiting.exchange(-1, std::memory_order_acq_rel);
        if (waiting >= 0)
            m_exchanges[static_cast<size_t>(waiting)].reply = now;
    }
    FWUpdateLib::OnReadBriselMessage(index, frame, length); // hands the reply to the waiting worker
}

CSerialHidMgr::WriteResult CountingLib::sendFlashRequest(int handle, unsigned char code, const unsigned char* payload,
                                                         int length)
{
    const int64_t called = nowTicks();
    int64_t slot = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (code != flash::ReqReset)
            ++m_counts.exchanges;
        if (code == flash::ReqEraseSector)
            ++m_counts.erases;
        if (isWrite(code)) {
            if (m_counts.writes++ == 0)
                m_counts.firstWrite = Clock::now();
            // A flash write's payload counts 3 bytes fewer than its length. A record counts whole.
            m_counts.dataBytes += code == flash::ReqWriteFlash ? length - 3 : length;
            if (m_written < m_exchanges.size())
                slot = static_cast<int64_t>(m_written++);
        }
    }
    // Armed before the send: the reply may arrive before the send returns.
    m_waiting.store(slot, std::memory_order_release);
    const WriteResult result = FWUpdateLib::sendFlashRequest(handle, code, payload, length);
    if (slot >= 0) {
        WriteExchange& e = m_exchanges[static_cast<size_t>(slot)];
        e.called = called;
        e.sent = nowTicks();
        // The reply of the previous slot was stamped before the worker was woken, so it is
        // normally set by now. The pair counts only if that request was a write and its reply was
        // seen.
        e.followsWrite = m_lastWasWrite && slot > 0 && m_exchanges[static_cast<size_t>(slot - 1)].reply != 0;
    }
    // An erase or any other non-write between two writes clears this, so the next write is not
    // paired with the one before it.
    m_lastWasWrite = slot >= 0;
    return result;
}

} // namespace bench
