/*
 * Stores a secret key as 16-byte blocks, each spread over EncodedBlockSize bytes of 3 bits, least
 * significant first, and turns them back into raw bytes for the cipher code. fromBytes zero-pads
 * the last block. decode and sealedImport reject any block with stray bits through
 * KeyEncoding_DecodeBlock. Sealing wraps a 4-byte big-endian length plus the blocks through
 * KeyGlue.
 */
#include "EncodedSecretKey.h"

#include "KeyGlue.h"

#include <tomcrypt.h>

#include <cstring>
#include <new>

void KeyEncoding_EncodeBlock(const uint8_t in[16], uint8_t out[EncodedBlockSize])
{
    std::memset(out, 0, EncodedBlockSize);
    for (int bit = 0; bit < 128; ++bit) {
        // Bit n (bit n%8 of byte n/8) goes to bit n%3 of byte n/3; bit 127, for example, lands in
        // byte 42 bit 1.
        if (in[bit / 8] >> (bit % 8) & 1)
            out[bit / 3] |= uint8_t(1u << (bit % 3));
    }
}

bool KeyEncoding_DecodeBlock(const uint8_t in[EncodedBlockSize], uint8_t out[16])
{
    std::memset(out, 0, 16);
    bool ok = true;
    for (uint32_t i = 0; i < EncodedBlockSize; ++i) {
        // 128 bits fill bytes 0 to 42 only, so any later byte must be zero.
        if (in[i] > 7 || (i >= 43 && in[i] != 0))
            ok = false;
    }
    // Byte 42 holds bits 126 and 127 only.
    if (in[42] & 4)
        ok = false;
    // Every byte is checked before any bit is copied, so a damaged block leaves out all zero.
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
        // The last block takes only what remains: length 20 gives 2 blocks, the second copying 4
        // bytes onto zeros.
        const uint32_t n = length - b * 16 < 16 ? length - b * 16 : 16;
        std::memcpy(block, bytes + b * 16, n);
        KeyEncoding_EncodeBlock(block, key->m_blocks.data() + size_t(b) * EncodedBlockSize);
        zeromem(block, sizeof block);
    }
    key->m_length = length;
    return key;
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
        // Only m_length bytes reach out, so the padding in the last block never passes the key's
        // length.
        const uint32_t n = m_length - b * 16 < 16 ? m_length - b * 16 : 16;
        std::memcpy(out + b * 16, block, n);
        zeromem(block, sizeof block);
    }
    return true;
}

EncodedSecretKey* EncodedSecretKey::empty(KeyEngine* engine)
{
    return new (std::nothrow) EncodedSecretKey(engine);
}

int32_t EncodedSecretKey::sealedExport(uint8_t* buffer, uint32_t* size) const
{
    if (!size)
        return KEY_E_INVALID_PARAMETER;
    const uint32_t needed = uint32_t(sealedSize(m_length));
    // The same as the private key: a null buffer queries the size, and a short one fails.
    if (!buffer || *size < needed) {
        const bool query = !buffer;
        *size = needed;
        return query ? KEY_OK : KEY_E_BUFFER_TOO_SMALL;
    }
    KeyBytes::Secret payload;
    if (!payload.resize(4 + m_blocks.size()))
        return KEY_E_NO_MEMORY;
    KeyBytes::storeBe32(payload.data(), m_length);
    std::memcpy(payload.data() + 4, m_blocks.data(), m_blocks.size());
    const int32_t status =
        KeyGlue::writeSealed(engine(), KeyTypeSecret, payload.data(), uint32_t(payload.size()), buffer, needed);
    *size = needed;
    return status;
}

int32_t EncodedSecretKey::sealedImport(const uint8_t* data, uint32_t size)
{
    if (!data)
        return KEY_E_INVALID_PARAMETER;
    if (size < KeyGlue::SealedHeader)
        return KEY_E_BAD_FORMAT;
    KeyBytes::Secret payload;
    const int32_t status =
        KeyGlue::open(engine(), data + KeyGlue::SealedHeader, size - KeyGlue::SealedHeader, &payload);
    if (status != KEY_OK)
        return status;
    if (payload.size() < 4)
        return KEY_E_BAD_FORMAT;
    const uint32_t length = KeyBytes::loadBe32(payload.data());
    // The length word must reproduce the received size through sealedSize, so a record whose
    // length disagrees with its size is refused.
    if (length == 0 || length >= KEY_SIZE_LIMIT || sealedSize(length) != size)
        return KEY_E_BAD_FORMAT;
    const uint8_t* blocks = payload.data() + 4;
    const size_t blockBytes = payload.size() - 4;
    // Each block is test-decoded and the result is wiped; m_blocks and m_length change only once
    // all pass.
    for (size_t at = 0; at < blockBytes; at += EncodedBlockSize) {
        uint8_t check[16];
        const bool ok = KeyEncoding_DecodeBlock(blocks + at, check);
        zeromem(check, sizeof check);
        if (!ok)
            return KEY_E_BAD_FORMAT;
    }
    try {
        // A failed allocation is returned as KEY_E_NO_MEMORY with m_length untouched.
        m_blocks.assign(blocks, blocks + blockBytes);
    } catch (const std::bad_alloc&) {
        return KEY_E_NO_MEMORY;
    }
    m_length = length;
    return KEY_OK;
}
