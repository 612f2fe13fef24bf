/*
 * Reads and writes the key cache image: a 16-byte identity header followed by length-prefixed
 * key/value records. parse checks the header against the caller's identity and collects records
 * until one is malformed, the count reaches MaxEntries or memory runs out. serialize writes the
 * same layout in entry order and stops before the image would pass MaxFileSize.
 */
#include "KeyCacheFile.h"

#include <cstring>
#include <new>

namespace KeyCacheFile {
namespace {

uint32_t loadLe32(const uint8_t* p)
{
    // Little-endian: bytes 01 02 00 00 give 0x201 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendLe32(KeyBytes::Buffer& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

std::vector<KeyCacheEntry> parse(const uint8_t* data, size_t size, const uint8_t identity[16])
{
    std::vector<KeyCacheEntry> entries;
    if (!data || size < 16 || size > MaxFileSize || std::memcmp(data, identity, 16) != 0)
        return entries;
    size_t pos = 16;
    while (entries.size() < MaxEntries) {
        // pos never passes size, because a record is only consumed after it is known to fit, so
        // this subtraction cannot wrap.
        const uint64_t remaining = size - pos;
        if (remaining < 8)
            break;
        const uint32_t k = loadLe32(data + pos);
        const uint32_t v = loadLe32(data + pos + 4);
        if (k == 0 || v == 0 || k > MaxLength || v > MaxLength)
            break;
        // The sum is 64-bit so two lengths near MaxLength cannot wrap; e.g. remaining 24 with k 4
        // and v 12 fits exactly.
        if (uint64_t(8) + k + v > remaining)
            break;
        try {
            KeyCacheEntry entry;
            entry.key.assign(data + pos + 8, data + pos + 8 + k);
            entry.value.assign(data + pos + 8 + k, data + pos + 8 + k + v);
            entries.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            break;
        }
        pos += 8 + size_t(k) + v;
    }
    return entries;
}

KeyBytes::Buffer serialize(const uint8_t identity[16], const std::vector<KeyCacheEntry>& entries)
{
    KeyBytes::Buffer out(identity, identity + 16);
    size_t written = 0;
    for (const KeyCacheEntry& e : entries) {
        if (written == MaxEntries)
            break;
        const uint64_t record = 8 + uint64_t(e.key.size()) + e.value.size();
        // The first record that does not fit ends the image, so later, smaller entries are dropped
        // too.
        if (out.size() + record > MaxFileSize)
            break;
        appendLe32(out, uint32_t(e.key.size()));
        appendLe32(out, uint32_t(e.value.size()));
        out.insert(out.end(), e.key.begin(), e.key.end());
        out.insert(out.end(), e.value.begin(), e.value.end());
        ++written;
    }
    return out;
}

} // namespace KeyCacheFile
