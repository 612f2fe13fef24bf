#pragma once

// Bounds-checked reads from bytes that came from outside (frames, replies,
// images). Every accessor fails instead of reading past the end.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ryn::transport {

class ByteReader
{
public:
    ByteReader() = default;
    ByteReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const unsigned char* data() const { return m_data; }

    std::optional<std::uint8_t> u8(std::size_t offset) const;
    std::optional<std::uint16_t> u16le(std::size_t offset) const;
    std::optional<std::uint32_t> u24le(std::size_t offset) const;
    std::optional<std::uint32_t> u32le(std::size_t offset) const;

    // The bytes [offset, offset + count), or nothing when they do not all exist.
    std::optional<ByteReader> sub(std::size_t offset, std::size_t count) const;

    // Copies [offset, offset + count) to out; false (nothing copied) when out of range.
    bool copy(std::size_t offset, std::size_t count, unsigned char* out) const;

private:
    bool has(std::size_t offset, std::size_t count) const
    {
        return offset <= m_size && count <= m_size - offset;
    }
    std::optional<std::uint32_t> uintLe(std::size_t offset, std::size_t bytes) const;

    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace ryn::transport
