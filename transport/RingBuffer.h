#pragma once

// The receive ring of one reader's text bytes. It holds up to its capacity; on
// overflow the oldest bytes are dropped and append says so. Not thread-safe: the
// transport calls it under its lock.

#include <memory>

namespace ryn::transport {

class RingBuffer
{
public:
    static constexpr int kCapacity = 0x200000; // 2 MB

    explicit RingBuffer(int capacity = kCapacity);

    // Appends every byte; true when older bytes had to be dropped to make room
    // (an overrun).
    bool append(const unsigned char* data, int count);

    // Moves at most max bytes to out, oldest first, and returns how many.
    int read(unsigned char* out, int max);

    int available() const { return m_available; }
    int capacity() const { return m_capacity; }

private:
    int m_capacity;
    std::unique_ptr<unsigned char[]> m_bytes;
    int m_read = 0;      // position of the oldest byte
    int m_available = 0; // bytes from m_read on, at most m_capacity
};

} // namespace ryn::transport
