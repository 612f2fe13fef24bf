#include "RingBuffer.h"

namespace ryn::transport {

RingBuffer::RingBuffer(int capacity)
    : m_capacity(capacity > 1 ? capacity : 2)
    , m_bytes(new unsigned char[static_cast<size_t>(m_capacity)]()) // zero-filled
{
}

bool RingBuffer::append(const unsigned char* data, int count)
{
    for (int i = 0; i < count; ++i) {
        m_bytes[static_cast<size_t>(m_write)] = data[i];
        m_write = (m_write + 1) % m_capacity;
        if (m_write == m_read)
            m_read = (m_read + 1) % m_capacity; // drop the oldest byte
        ++m_available;
    }
    if (m_available > m_capacity) {
        m_available = m_capacity;
        return true;
    }
    return false;
}

int RingBuffer::read(unsigned char* out, int max, bool* trashed)
{
    int copied = 0;
    while (m_read != m_write && copied < max) {
        out[copied++] = m_bytes[static_cast<size_t>(m_read)];
        m_read = (m_read + 1) % m_capacity;
        --m_available;
    }
    const bool wasTrashed = m_read == m_write && m_available != 0;
    if (wasTrashed)
        m_available = 0;
    if (trashed)
        *trashed = wasTrashed;
    return copied;
}

} // namespace ryn::transport
