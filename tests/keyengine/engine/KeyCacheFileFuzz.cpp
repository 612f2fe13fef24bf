// Fuzzes the key cache file parser: any bytes parse without fault, and a parsed
// file written out again parses to the same entries.
#include "KeyCacheFile.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // The first 16 bytes name the identity the parser expects, so records are
    // reached; the input's first byte chooses whether they match.
    uint8_t identity[16] = {};
    if (size >= 16)
        std::memcpy(identity, data, 16);
    if (size > 16 && data[16] == 0xFF)
        identity[0] ^= 1; // a foreign file
    const auto entries = KeyCacheFile::parse(data, size, identity);
    if (entries.size() > KeyCacheFile::MaxEntries)
        std::abort();
    for (const KeyCacheEntry& e : entries) {
        if (e.key.empty() || e.value.empty() || e.key.size() > KeyCacheFile::MaxLength ||
            e.value.size() > KeyCacheFile::MaxLength)
            std::abort();
    }
    const auto image = KeyCacheFile::serialize(identity, entries);
    if (image.size() > KeyCacheFile::MaxFileSize || !(KeyCacheFile::parse(image.data(), image.size(), identity) == entries))
        std::abort();
    return 0;
}
