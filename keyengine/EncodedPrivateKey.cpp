/*
 * Converts a private scalar between big-endian bytes and the encoded form of 3 bits per byte, and
 * seals or unseals that form with its bit length through KeyGlue. fromBytes and toBytes walk bit
 * by bit from the least significant end. sealedImport checks the opened record with validValue
 * before it replaces the key's state.
 */
#include "EncodedPrivateKey.h"

#include "KeyGlue.h"

#include <tomcrypt.h>

#include <cstring>
#include <new>

int32_t EncodedPrivateKey::fromBytes(KeyEngine* engine, const uint8_t* bytes, uint32_t bitLength,
                                     EncodedPrivateKey** out)
{
    if (bitLength == 0 || bitLength > MaxBits)
        return KEY_E_BAD_FORMAT;
    const uint32_t length = (bitLength + 7) / 8;
    // The bits above the bit length in the first byte must be clear.
    const uint32_t spare = length * 8 - bitLength;
    // Example: bitLength 10 gives length 2 and spare 6, so bytes[0] >> 2 must be 0, leaving only
    // its low 2 bits usable.
    if (spare && (bytes[0] >> (8 - spare)) != 0)
        return KEY_E_BAD_FORMAT;
    EncodedPrivateKey* key = empty(engine);
    if (!key)
        return KEY_E_NO_MEMORY;
    for (uint32_t bit = 0; bit < bitLength; ++bit) {
        // Bit 0 is the lowest bit of the last byte; bit 10 is read from bytes[length-2] bit 2 and
        // stored in m_value[3] bit 1.
        if (bytes[length - 1 - bit / 8] >> (bit % 8) & 1)
            key->m_value[bit / 3] |= uint8_t(1u << (bit % 3));
    }
    key->m_bits = bitLength;
    *out = key;
    return KEY_OK;
}

EncodedPrivateKey* EncodedPrivateKey::empty(KeyEngine* engine)
{
    return new (std::nothrow) EncodedPrivateKey(engine);
}

EncodedPrivateKey::~EncodedPrivateKey()
{
    zeromem(m_value, sizeof m_value);
}

int32_t EncodedPrivateKey::info(uint32_t* kind, uint32_t* length) const
{
    *kind = KeyKindPrivate;
    *length = byteLength();
    return KEY_OK;
}

void EncodedPrivateKey::toBytes(uint8_t* out) const
{
    const uint32_t length = byteLength();
    std::memset(out, 0, length);
    for (uint32_t bit = 0; bit < m_bits; ++bit) {
        if (m_value[bit / 3] >> (bit % 3) & 1)
            out[length - 1 - bit / 8] |= uint8_t(1u << (bit % 8));
    }
}

bool EncodedPrivateKey::validValue(const uint8_t* encoded, uint32_t bits)
{
    for (uint32_t i = 0; i < EncodedSize; ++i) {
        if (encoded[i] > 7)
            return false;
        for (uint32_t b = 0; b < 3; ++b) {
            // Example: with bits 10, m_value[3] may set only bit 0 (bit 9), and every byte after
            // it must be zero.
            if (i * 3 + b >= bits && (encoded[i] >> b & 1))
                return false;
        }
    }
    return true;
}

int32_t EncodedPrivateKey::sealedExport(uint8_t* buffer, uint32_t* size) const
{
    if (!size)
        return KEY_E_INVALID_PARAMETER;
    // A null buffer is a size query and succeeds, while a short buffer fails; both report
    // SealedSize.
    if (!buffer || *size < SealedSize) {
        const bool query = !buffer;
        *size = SealedSize;
        return query ? KEY_OK : KEY_E_BUFFER_TOO_SMALL;
    }
    uint8_t payload[4 + EncodedSize];
    KeyBytes::storeBe32(payload, m_bits);
    std::memcpy(payload + 4, m_value, EncodedSize);
    const int32_t status = KeyGlue::writeSealed(engine(), KeyTypePrivate, payload, sizeof payload, buffer, SealedSize);
    // The plain copy of the value is wiped whatever writeSealed returned.
    zeromem(payload, sizeof payload);
    *size = SealedSize;
    return status;
}

int32_t EncodedPrivateKey::sealedImport(const uint8_t* data, uint32_t size)
{
    if (!data)
        return KEY_E_INVALID_PARAMETER;
    if (size != SealedSize)
        return KEY_E_BAD_FORMAT;
    KeyBytes::Secret payload;
    const int32_t status =
        KeyGlue::open(engine(), data + KeyGlue::SealedHeader, size - KeyGlue::SealedHeader, &payload);
    if (status != KEY_OK)
        return status;
    const uint32_t bits = KeyBytes::loadBe32(payload.data());
    // Everything is checked before m_value is written, so a damaged record leaves the key as it
    // was.
    if (bits == 0 || bits > MaxBits || !validValue(payload.data() + 4, bits))
        return KEY_E_BAD_FORMAT;
    std::memcpy(m_value, payload.data() + 4, EncodedSize);
    m_bits = bits;
    return KEY_OK;
}
