/*
 * A fixed-size circular byte queue. The write position is derived from m_read + m_available, so
 * only those two counters move.
 */
#include "RingBuffer.h"

namespace ryn::transport {

// A capacity of 0 or less becomes 1, so the modulo never divides by zero.
RingBuffer::RingBuffer(int capacity)
    : m_capacity(capacity > 0 ? capacity : 1)
    , m_bytes(new unsigned char[static_cast<size_t>(m_capacity)]()) // zero-filled
{
}

bool RingBuffer::append(const unsigned char* data, int count)
{
    bool overrun = false;
    for (int i = 0; i < count; ++i) {
        // For example, with capacity 4 holding ABCD, appending E drops A, moves m_read to 1 and
        // stores E at (1+3)%4 = 0.
        if (m_available == m_capacity) { // full: drop the oldest byte
            m_read = (m_read + 1) % m_capacity;
            --m_available;
            overrun = true;
        }
        m_bytes[static_cast<size_t>((m_read + m_available) % m_capacity)] = data[i];
        ++m_available;
    }
    return overrun;
}

int RingBuffer::read(unsigned char* out, int max)
{
    int copied = 0;
    while (m_available > 0 && copied < max) {
        out[copied++] = m_bytes[static_cast<size_t>(m_read)];
        m_read = (m_read + 1) % m_capacity;
        --m_available;
    }
    return copied;
}

} // namespace ryn::transport
