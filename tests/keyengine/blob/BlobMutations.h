#pragma once

#include "KeyBlob.h"
#include "KeyBytes.h"

#include <cstdint>
#include <vector>

namespace keytest {

// Sets a tag word's first byte so that the four bytes sum to the tag.
inline void setTag(uint8_t* word, uint8_t tag)
{
    word[0] = uint8_t(tag - word[1] - word[2] - word[3]);
}

// Recomputes the header HMAC (bytes 69-88) after the header was changed.
inline void resealHeader(std::vector<uint8_t>& blob)
{
    if (blob.size() >= KeyBlobHeaderSize)
        KeyBlob_HeaderMac(blob.data(), blob.data() + 69);
}

} // namespace keytest
