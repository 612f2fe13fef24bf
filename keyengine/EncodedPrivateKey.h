#pragma once

#include "KeyObject.h"

#include <cstdint>

// A private key (type word 1): a scalar of `bitLength` bits (1 to 798) in the
// core's encoded form, 266 bytes holding 3 bits each, least significant first.
// Bits at and above the bit length are zero.
class EncodedPrivateKey : public KeyData {
public:
    static constexpr uint32_t EncodedSize = 266;
    static constexpr uint32_t MaxBits = EncodedSize * 3;
    static constexpr uint32_t SealedSize = 319;

    // A key from its big-endian bytes ((bitLength + 7) / 8 of them); -80006 for a
    // bit length out of range or a value wider than it, -80004.
    static int32_t fromBytes(KeyEngine* engine, const uint8_t* bytes, uint32_t bitLength, EncodedPrivateKey** out);
    // A key of no length, to be filled by sealedImport; null when out of memory.
    static EncodedPrivateKey* empty(KeyEngine* engine);
    ~EncodedPrivateKey() override;

    int32_t info(uint32_t* kind, uint32_t* length) const override;
    // Tag word 87, type word 1, identity, then the protected record of the bit
    // length (4 bytes) and the encoded value: 319 bytes.
    int32_t sealedExport(uint8_t* buffer, uint32_t* size) const override;
    // -80006 for any size but 319 (before anything else), a record that does not
    // open, a bit length out of range or a damaged value.
    int32_t sealedImport(const uint8_t* data, uint32_t size) override;

    uint32_t bitLength() const { return m_bits; }
    uint32_t byteLength() const { return (m_bits + 7) / 8; }
    // The big-endian bytes of the value into out (byteLength() bytes).
    void toBytes(uint8_t* out) const;

private:
    explicit EncodedPrivateKey(KeyEngine* engine) : KeyData(engine, KeyTypePrivate) {}
    static bool validValue(const uint8_t* encoded, uint32_t bits);
    uint32_t m_bits = 0;
    uint8_t m_value[EncodedSize] = {};
};
