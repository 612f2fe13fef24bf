/*
 * Each accessor first asks has() whether the requested bytes lie inside the view, and returns
 * nothing or false when they do not. The integer readers share uintLe, and sub returns a narrower
 * view over the same memory without copying it.
 */
#include "ByteReader.h"

#include <cstring>

namespace ryn::transport {

std::optional<std::uint32_t> ByteReader::uintLe(std::size_t offset, std::size_t bytes) const
{
    if (!has(offset, bytes))
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= std::uint32_t(m_data[offset + i]) << (8 * i);
    return value;
}

std::optional<std::uint8_t> ByteReader::u8(std::size_t offset) const
{
    if (!has(offset, 1))
        return std::nullopt;
    return m_data[offset];
}

std::optional<std::uint16_t> ByteReader::u16le(std::size_t offset) const
{
    auto v = uintLe(offset, 2);
    if (!v)
        return std::nullopt;
    return std::uint16_t(*v);
}

std::optional<std::uint32_t> ByteReader::u24le(std::size_t offset) const
{
    return uintLe(offset, 3);
}

std::optional<std::uint32_t> ByteReader::u32le(std::size_t offset) const
{
    return uintLe(offset, 4);
}

std::optional<ByteReader> ByteReader::sub(std::size_t offset, std::size_t count) const
{
    if (!has(offset, count))
        return std::nullopt;
    return ByteReader(m_data + offset, count);
}

bool ByteReader::copy(std::size_t offset, std::size_t count, unsigned char* out) const
{
    // A zero count succeeds, even with a null out, as long as offset is within range.
    if (!has(offset, count) || (count && !out))
        return false;
    if (count)
        std::memcpy(out, m_data + offset, count);
    return true;
}

} // namespace ryn::transport
