#pragma once

#include "KeyBytes.h"
#include "KeyObject.h"

#include <cstdint>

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
    // A key of no length, to be filled by sealedImport; null when out of memory.
    static EncodedSecretKey* empty(KeyEngine* engine);

    int32_t info(uint32_t* kind, uint32_t* length) const override;
    // Tag word 87, type word 0, identity, then the protected record of the
    // payload: the length (4 bytes) and the encoded blocks; 53 + 66 x blocks bytes.
    int32_t sealedExport(uint8_t* buffer, uint32_t* size) const override;
    // -80006 unless the record opens, its length is 1 to 16,777,215, the size is
    // exactly 53 + 66 x ceil(length / 16) and every block decodes.
    int32_t sealedImport(const uint8_t* data, uint32_t size) override;
    static uint64_t sealedSize(uint32_t length) { return 53 + 66 * ((uint64_t(length) + 15) / 16); }

    uint32_t length() const { return m_length; }
    uint32_t blockCount() const { return uint32_t(m_blocks.size() / EncodedBlockSize); }
    const KeyBytes::Buffer& blocks() const { return m_blocks; }
    // The raw key into out (length() bytes); false when an encoded block is damaged.
    bool decode(uint8_t* out) const;

private:
    EncodedSecretKey(KeyEngine* engine) : KeyData(engine, KeyTypeSecret) {}
    KeyBytes::Buffer m_blocks; // wiped when freed, also the block a new import replaces
    uint32_t m_length = 0;
};
