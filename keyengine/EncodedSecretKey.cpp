#include "EncodedSecretKey.h"

#include <tomcrypt.h>

#include <cstring>
#include <new>

void KeyEncoding_EncodeBlock(const uint8_t in[16], uint8_t out[EncodedBlockSize])
{
    std::memset(out, 0, EncodedBlockSize);
    for (int bit = 0; bit < 128; ++bit) {
        if (in[bit / 8] >> (bit % 8) & 1)
            out[bit / 3] |= uint8_t(1u << (bit % 3));
    }
}

bool KeyEncoding_DecodeBlock(const uint8_t in[EncodedBlockSize], uint8_t out[16])
{
    std::memset(out, 0, 16);
    bool ok = true;
    for (uint32_t i = 0; i < EncodedBlockSize; ++i) {
        if (in[i] > 7 || (i >= 43 && in[i] != 0))
            ok = false;
    }
    // Byte 42 holds bits 126 and 127 only.
    if (in[42] & 4)
        ok = false;
    if (!ok)
        return false;
    for (int bit = 0; bit < 128; ++bit) {
        if (in[bit / 3] >> (bit % 3) & 1)
            out[bit / 8] |= uint8_t(1u << (bit % 8));
    }
    return true;
}

EncodedSecretKey* EncodedSecretKey::fromBytes(KeyEngine* engine, const uint8_t* bytes, uint32_t length)
{
    EncodedSecretKey* key = new (std::nothrow) EncodedSecretKey(engine);
    if (!key)
        return nullptr;
    const uint32_t blocks = (length + 15) / 16;
    try {
        key->m_blocks.assign(size_t(blocks) * EncodedBlockSize, 0);
    } catch (const std::bad_alloc&) {
        delete key;
        return nullptr;
    }
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t block[16] = {};
        const uint32_t n = length - b * 16 < 16 ? length - b * 16 : 16;
        std::memcpy(block, bytes + b * 16, n);
        KeyEncoding_EncodeBlock(block, key->m_blocks.data() + size_t(b) * EncodedBlockSize);
        zeromem(block, sizeof block);
    }
    key->m_length = length;
    return key;
}

EncodedSecretKey::~EncodedSecretKey()
{
    if (!m_blocks.empty())
        zeromem(m_blocks.data(), m_blocks.size());
}

int32_t EncodedSecretKey::info(uint32_t* kind, uint32_t* length) const
{
    *kind = KeyKindSecret;
    *length = m_length;
    return KEY_OK;
}

bool EncodedSecretKey::decode(uint8_t* out) const
{
    for (uint32_t b = 0; b < blockCount(); ++b) {
        uint8_t block[16];
        if (!KeyEncoding_DecodeBlock(m_blocks.data() + size_t(b) * EncodedBlockSize, block)) {
            zeromem(block, sizeof block);
            return false;
        }
        const uint32_t n = m_length - b * 16 < 16 ? m_length - b * 16 : 16;
        std::memcpy(out + b * 16, block, n);
        zeromem(block, sizeof block);
    }
    return true;
}
