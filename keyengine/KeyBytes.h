#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// Byte helpers of the glue and the wrapped blobs: big-endian numbers, tag words,
// buffers that are wiped when they go.
namespace KeyBytes {

inline uint32_t loadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void storeBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A tag word carries its tag as the sum of its four bytes modulo 256.
inline uint8_t tagOf(const uint8_t* p)
{
    return uint8_t(p[0] + p[1] + p[2] + p[3]);
}

// Fills the four bytes at p from the random source and sets the first one so
// that they sum to the tag; -80001 when the random source fails.
int32_t writeTagWord(uint8_t* p, uint8_t tag);

// Reverses 16 bytes in place.
void reverse16(uint8_t* p);

// Overwrites the bytes with zeros in a way the compiler does not drop.
void wipe(void* p, size_t size);

// An allocator that wipes every block before it frees it, also the old block a
// growing vector leaves behind.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept
    {
        wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const WipingAllocator<U>&) const noexcept
    {
        return false;
    }
};

// Bytes wiped whenever their storage is freed: cache keys and values, file images.
using Buffer = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Bytes that are wiped when they go (key material, decrypted payloads); the
// buffer's allocator does the wiping, also of the block a resize replaces.
class Secret {
public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // Resizes to `size` zero bytes; false when out of memory.
    bool resize(size_t size);
    // Overwrites the bytes now, for material that must not outlive a failed step.
    void wipe();
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    Buffer m_bytes;
};

} // namespace KeyBytes
