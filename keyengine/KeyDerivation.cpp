/*
 * Counter-mode key derivation with HMAC-SHA256. KeyCore_Kbkdf builds the fixed input from label,
 * context and output length, and KeyCore_KbkdfFixed produces the output 32 bytes per counter
 * value. KeyCore_Derive checks a request, extracts the base key's bytes and wraps the result as a
 * new secret key.
 */
#include "KeyDerivation.h"

#include "BlockFunction.h"
#include "EncodedSecretKey.h"
#include "KeyBytes.h"
#include "KeyHmac.h"

#include <tomcrypt.h>

#include <algorithm>

int32_t KeyCore_KbkdfFixed(const uint8_t* key, uint32_t keyLength, const uint8_t* fixed, uint32_t fixedLength,
                           uint8_t* out, uint32_t size)
{
    uint8_t block[32];
    uint32_t done = 0;
    // The 32-bit big-endian counter starts at 1 and comes before the fixed input. For size 40, i =
    // 1 gives 32 bytes and i = 2 gives the last 8. Size 0 produces nothing and succeeds.
    for (uint32_t i = 1; done < size; ++i) {
        uint8_t counter[4];
        KeyBytes::storeBe32(counter, i);
        if (!KeyHmac("sha256", key, keyLength, {{counter, 4}, {fixed, fixedLength}}, block, sizeof block))
            return KEY_E_FAILURE;
        const uint32_t n = size - done < 32 ? size - done : 32;
        std::copy(block, block + n, out + done);
        done += n;
    }
    zeromem(block, sizeof block);
    return KEY_OK;
}

int32_t KeyCore_Kbkdf(const uint8_t* key, uint32_t keyLength, const uint8_t* label, uint32_t labelLength,
                      const uint8_t* context, uint32_t contextLength, uint8_t* out, uint32_t size)
{
    KeyBytes::Secret fixed;
    // The layout is label, a zero byte, context, then the 4-byte output length.
    if (!fixed.resize(size_t(labelLength) + 1 + contextLength + 4))
        return KEY_E_NO_MEMORY;
    uint8_t* p = fixed.data();
    if (labelLength)
        p = std::copy(label, label + labelLength, p);
    *p++ = 0;
    if (contextLength)
        p = std::copy(context, context + contextLength, p);
    // The output length in bits, e.g. 256 for 32 bytes, truncated to 32 bits.
    KeyBytes::storeBe32(p, uint32_t(uint64_t(size) * 8));
    return KeyCore_KbkdfFixed(key, keyLength, fixed.data(), uint32_t(fixed.size()), out, size);
}

int32_t KeyCore_Derive(KeyEngine* engine, KeyData* base, uint32_t derivation, const KeyDeriveParams* params,
                       KeyData** out)
{
    if (derivation != KeyDerivationKbkdf)
        return KEY_E_NOT_SUPPORTED;
    uint32_t kind = 0, baseLength = 0;
    if (base->info(&kind, &baseLength) != KEY_OK || kind != KeyKindSecret)
        return KEY_E_INVALID_PARAMETER;
    if ((!params->label && params->labelLength) || (!params->context && params->contextLength) ||
        params->labelLength >= KEY_SIZE_LIMIT || params->contextLength >= KEY_SIZE_LIMIT ||
        params->outputSize == 0 || params->outputSize >= KEY_SIZE_LIMIT)
        return KEY_E_INVALID_PARAMETER;
    KeyBytes::Secret key, derived;
    // Both buffers are wiped when freed; the key buffer is sized by the base's reported length.
    if (!key.resize(baseLength) || !derived.resize(params->outputSize))
        return KEY_E_NO_MEMORY;
    uint32_t length = 0;
    int32_t status = KeyCore_SecretKeyBytes(base, key.data(), baseLength, &length);
    if (status != KEY_OK)
        return status;
    // Uses the length actually written, which may be smaller than baseLength.
    status = KeyCore_Kbkdf(key.data(), length, params->label, params->labelLength, params->context,
                           params->contextLength, derived.data(), params->outputSize);
    if (status != KEY_OK)
        return status;
    KeyData* result = EncodedSecretKey::fromBytes(engine, derived.data(), params->outputSize);
    if (!result)
        return KEY_E_NO_MEMORY;
    *out = result;
    return KEY_OK;
}
