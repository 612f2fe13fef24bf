#pragma once

#include "KeyObject.h"

#include <cstdint>
#include <vector>

// The core's encoded form of 16 key bytes: 66 bytes holding digits 0 to 7. The
// 128 bits are packed 3 bits per byte, least significant first, into bytes 0-42;
// bytes 43-65 are zero.
constexpr uint32_t EncodedBlockSize = 66;
void KeyEncoding_EncodeBlock(const uint8_t in[16], uint8_t out[EncodedBlockSize]);
// False (out zeroed) for a digit above 7 or a non-zero byte 43-65.
bool KeyEncoding_DecodeBlock(const uint8_t in[EncodedBlockSize], uint8_t out[16]);

// A secret key (type word 0): ceil(length / 16) encoded blocks.
class EncodedSecretKey : public KeyData {
public:
    // A key from raw bytes (1 to 16,777,215); null when out of memory.
    static EncodedSecretKey* fromBytes(KeyEngine* engine, const uint8_t* bytes, uint32_t length);
    ~EncodedSecretKey() override;

    int32_t info(uint32_t* kind, uint32_t* length) const override;

    uint32_t length() const { return m_length; }
    uint32_t blockCount() const { return uint32_t(m_blocks.size() / EncodedBlockSize); }
    const std::vector<uint8_t>& blocks() const { return m_blocks; }
    // The raw key into out (length() bytes); false when an encoded block is damaged.
    bool decode(uint8_t* out) const;

private:
    EncodedSecretKey(KeyEngine* engine) : KeyData(engine, KeyTypeSecret) {}
    std::vector<uint8_t> m_blocks;
    uint32_t m_length = 0;
};
