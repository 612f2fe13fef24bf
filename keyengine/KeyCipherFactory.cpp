/*
 * Turns a numeric algorithm id into a family, mode and key lengths. It then checks the provider,
 * direction, key and parameters before building one of the five mode objects around a block
 * function made for the provider. On any failure a status is returned, no cipher is created, and
 * the block function is released.
 */
#include "KeyCipherFactory.h"

#include "BlockFunction.h"
#include "KeyCipherModes.h"
#include "KeyObject.h"

#include <new>

// Ids map onto modes by offset: id 16 lies in 14–18, giving family 0, mode 3 (CTR) and a 24-byte
// key. Ids outside the listed ranges give mode 0.
KeyCipherAlgorithm KeyCipher_Algorithm(uint32_t id)
{
    if (id >= 1 && id <= 5)
        return {0, id, {16, 0}};
    if (id >= 14 && id <= 18)
        return {0, id - 13, {24, 0}};
    if (id >= 19 && id <= 23)
        return {0, id - 18, {32, 0}};
    if (id == 24 || id == 25)
        return {1, id - 23, {8, 0}};
    if (id == 26 || id == 27)
        return {2, id - 25, {16, 24}};
    if (id >= 33 && id <= 35)
        return {3, id - 32, {16, 0}};
    return {4, 0, {0, 0}};
}

namespace {

bool keyFits(const KeyData* key, const KeyCipherAlgorithm& alg)
{
    uint32_t kind = 0, length = 0;
    if (key->info(&kind, &length) != KEY_OK || kind != KeyKindSecret || key->type() != KeyTypeSecret)
        return false;
    // A second length of 0 means there is none, so a zero-length key cannot match through it.
    return length == alg.keyLength[0] || (alg.keyLength[1] != 0 && length == alg.keyLength[1]);
}

// Counter width of a CTR cipher: the parameters' first word, or the block size.
int32_t counterWidth(const KeyCipherAlgorithm& alg, uint32_t blockSize, const KeyCipherParams* params,
                     uint32_t* width)
{
    *width = params ? params->first : blockSize;
    // Family 0 allows widths 4, 8 or the whole block; other families allow 1 byte up to the block
    // size. Without params the width is the block size.
    const bool ok = alg.family == 0 ? (*width == 4 || *width == 8 || *width == blockSize)
                                    : (*width >= 1 && *width <= blockSize);
    return ok ? KEY_OK : KEY_E_INVALID_PARAMETER;
}

bool validGcmParams(const KeyCipherParams* params, uint32_t blockSize)
{
    // For a 16-byte block this requires the 12-byte nonce that KeyCipherGcm::make passes on.
    return params && params->nonce && params->nonceLength == blockSize - 4;
}

bool validCcmParams(const KeyCipherParams* params)
{
    // Accepts tag lengths 4, 6, ..., 16, and the first word must be 0.
    return params && params->first == 0 && params->tagLength >= 4 && params->tagLength <= 16 &&
           params->tagLength % 2 == 0;
}

} // namespace

int32_t KeyCipherFactory_Create(KeyEngine* engine, const KeyCipherProviderTraits& provider, uint32_t algorithm,
                                uint32_t direction, uint32_t flags, const KeyCipherParams* params, KeyData* key,
                                KeyCipher** out)
{
    const KeyCipherAlgorithm alg = KeyCipher_Algorithm(algorithm);
    if (alg.mode == 0 || (flags & 1u) != provider.flagsBit)
        return KEY_E_NOT_SUPPORTED;
    // ECB and CBC need the block function of their own direction; CTR, GCM and CCM only run it
    // forward.
    if (alg.mode <= 2) {
        if (direction != provider.direction)
            return KEY_E_NOT_SUPPORTED;
    } else if (provider.direction != 0) {
        return KEY_E_NOT_SUPPORTED; // the encrypting provider serves both directions
    }
    if (!key || !keyFits(key, alg))
        return KEY_E_INVALID_PARAMETER;

    std::unique_ptr<BlockFunction> block;
    // The block function decrypts only when the provider is the decrypting one.
    int32_t status = BlockFunction::make(provider.blockFunction, key, provider.direction != 0, &block);
    if (status != KEY_OK)
        return status;
    const uint32_t blockSize = block->blockSize();

    KeyCipher* cipher = nullptr;
    switch (alg.mode) {
    case 1:
    case 2:
        if (params)
            return KEY_E_INVALID_PARAMETER;
        cipher = alg.mode == 1 ? static_cast<KeyCipher*>(new (std::nothrow) KeyCipherEcb(engine, std::move(block)))
                               : new (std::nothrow) KeyCipherCbc(engine, std::move(block));
        break;
    case 3: {
        uint32_t width = 0;
        status = counterWidth(alg, blockSize, params, &width);
        if (status != KEY_OK)
            return status;
        // Only family 3 counts little-endian.
        cipher = new (std::nothrow) KeyCipherCtr(engine, std::move(block), width, alg.family == 3);
        break;
    }
    case 4:
        if (!validGcmParams(params, blockSize))
            return KEY_E_INVALID_PARAMETER;
        cipher = KeyCipherGcm::make(engine, std::move(block), direction, params->nonce);
        break;
    case 5:
        if (!validCcmParams(params))
            return KEY_E_INVALID_PARAMETER;
        cipher = new (std::nothrow) KeyCipherCcm(engine, std::move(block), direction, params->tagLength);
        break;
    default:
        return KEY_E_NOT_SUPPORTED;
    }
    // Also catches a null from KeyCipherGcm::make, which it returns when GCM setup fails.
    if (!cipher)
        return KEY_E_NO_MEMORY;
    *out = cipher;
    return KEY_OK;
}
