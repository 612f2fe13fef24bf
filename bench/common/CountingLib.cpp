#include "CountingLib.h"

#include "FlashProtocol.h"

namespace bench {

namespace {

// Replies to a flash write and to a firmware record.
constexpr int kWriteReply = 63;
constexpr int kRecordReply = 56;

bool isWrite(unsigned char code)
{
    return code == flash::ReqWriteFlash || code == flash::ReqFirmwareRecord || code == flash::ReqLastFirmwareRecord;
}

int64_t nowTicks()
{
    return Clock::now().time_since_epoch().count();
}

} // namespace

void CountingLib::reset(size_t turnarounds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts = {};
    m_turnaroundNs.assign(turnarounds, 0);
    m_turnarounds = 0;
    m_lastReply = 0;
    m_lastWriteReply = 0;
}

FlashCounts CountingLib::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FlashCounts counts = m_counts;
    counts.lastWriteReply = Clock::time_point(Clock::duration(m_lastWriteReply.exchange(0)));
    m_counts = {};
    return counts;
}

std::vector<int64_t> CountingLib::turnaroundsNs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_turnaroundNs.begin(), m_turnaroundNs.begin() + static_cast<std::ptrdiff_t>(m_turnarounds)};
}

void CountingLib::OnReadBriselMessage(int index, unsigned char* frame, int length)
{
    const int code = frame[0] & 63;
    if (code == kWriteReply || code == kRecordReply) {
        const int64_t now = nowTicks();
        m_lastWriteReply.store(now, std::memory_order_relaxed);
        m_lastReply.store(now, std::memory_order_release);
    }
    FWUpdateLib::OnReadBriselMessage(index, frame, length); // hands the reply to the waiting worker
}

bool CountingLib::sendFlashRequest(int handle, unsigned char code, const unsigned char* payload, int length)
{
    // Taken before the send: the reply to this request may arrive before it returns.
    const int64_t reply = m_lastReply.exchange(0, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (code != flash::ReqReset)
            ++m_counts.exchanges;
        if (code == flash::ReqEraseSector)
            ++m_counts.erases;
        if (isWrite(code)) {
            if (m_counts.writes++ == 0)
                m_counts.firstWrite = Clock::now();
            m_counts.dataBytes += code == flash::ReqWriteFlash ? length - 3 : length;
        }
    }
    const bool ok = FWUpdateLib::sendFlashRequest(handle, code, payload, length);
    if (isWrite(code) && reply != 0) {
        const int64_t turnaround = nowTicks() - reply;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_turnarounds < m_turnaroundNs.size())
            m_turnaroundNs[m_turnarounds++] = turnaround;
    }
    return ok;
}

} // namespace bench
