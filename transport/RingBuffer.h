#pragma once

// The receive ring of one reader's text bytes. On overflow the oldest byte is
// dropped. Not thread-safe: the transport calls it under its lock.

#include <memory>

namespace ryn::transport {

class RingBuffer
{
public:
    static constexpr int kCapacity = 0x200000; // 2 MB

    explicit RingBuffer(int capacity = kCapacity);

    // Appends every byte; true when the count of available bytes had to be
    // clamped to the capacity (an overrun).
    bool append(const unsigned char* data, int count);

    // Moves at most max bytes to out and returns how many. trashed is set when the
    // buffer became empty while the available count said otherwise (the count is
    // then reset to 0).
    int read(unsigned char* out, int max, bool* trashed = nullptr);

    int available() const { return m_available; }
    int capacity() const { return m_capacity; }

private:
    int m_capacity;
    std::unique_ptr<unsigned char[]> m_bytes;
    int m_write = 0;
    int m_read = 0;
    int m_available = 0;
};

} // namespace ryn::transport
