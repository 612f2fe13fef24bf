#pragma once

#include "KeyBytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One cache entry: key and value, each 1 to 16,777,215 bytes, wiped when freed.
struct KeyCacheEntry {
    KeyBytes::Buffer key;
    KeyBytes::Buffer value;
    bool operator==(const KeyCacheEntry& other) const { return key == other.key && value == other.value; }
};

// The key cache file "pke.kc" (little-endian):
//   0   16  the engine identity
//   16  4   record 1: key length K
//   20  4   record 1: value length V
//   24  K   record 1: key bytes
//   24+K V  record 1: value bytes
//   ...     further records, most recently used first, at most 50
namespace KeyCacheFile {

constexpr size_t MaxEntries = 50;
constexpr size_t MaxFileSize = 1u << 20; // a larger file is not ours
constexpr uint32_t MaxLength = 16777215; // of a key or a value

// The records of a file image. A foreign image (too short, too large, another
// identity) gives none; reading stops at the first record that is cut short or
// has a length of 0 or above MaxLength, keeping the records before it.
std::vector<KeyCacheEntry> parse(const uint8_t* data, size_t size, const uint8_t identity[16]);

// The file image of the entries, front first (wiped when freed). Records that would take the image
// past MaxFileSize (and all after them) are left out, so the image parses again.
KeyBytes::Buffer serialize(const uint8_t identity[16], const std::vector<KeyCacheEntry>& entries);

} // namespace KeyCacheFile
