#include "KeyCipherModes.h"

#include "KeyBytes.h"

#include <tomcrypt.h>

#include <cstring>
#include <new>

namespace {
uint8_t g_none[1];
}

KeyCipherCcm::KeyCipherCcm(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t direction,
                           uint32_t tagLength)
    : KeyCipher(engine), m_block(std::move(block)), m_direction(direction), m_tagLength(tagLength)
{
}

int32_t KeyCipherCcm::addAuthData(const uint8_t* data, uint32_t size)
{
    if (size && !data)
        return KEY_E_INVALID_PARAMETER;
    std::vector<uint8_t> copy;
    try {
        copy.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return KEY_E_NO_MEMORY;
    }
    m_aad.swap(copy);
    return KEY_OK;
}

int32_t KeyCipherCcm::processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize,
                                    const uint8_t* iv, uint32_t ivSize)
{
    if (!iv || ivSize < 7 || ivSize > 13)
        return KEY_E_INVALID_PARAMETER;
    const uint32_t lengthField = 15 - ivSize;
    if (lengthField < 4 && uint64_t(inSize) >= (uint64_t(1) << (8 * lengthField)))
        return KEY_E_INVALID_PARAMETER;
    const bool encrypt = m_direction == KEY_DIRECTION_ENCRYPT;
    if (!encrypt && inSize < m_tagLength)
        return KEY_E_INVALID_PARAMETER;
    if (inSize && !in)
        return KEY_E_INVALID_PARAMETER;
    const uint32_t messageLength = encrypt ? inSize : inSize - m_tagLength;
    const uint64_t needed = encrypt ? uint64_t(inSize) + m_tagLength : messageLength;
    if (needed > UINT32_MAX)
        return KEY_E_INVALID_PARAMETER;
    int32_t status;
    if (!KeyCipher_CheckOutput(out, outSize, uint32_t(needed), &status))
        return status;

    const uint8_t* aad = m_aad.empty() ? g_none : m_aad.data();
    unsigned long tagLength = m_tagLength;
    if (encrypt) {
        uint8_t* plain = messageLength ? const_cast<uint8_t*>(in) : g_none;
        uint8_t* cipher = messageLength ? out : g_none;
        const int err = ccm_memory(m_block->cipherIndex(), m_block->key(), m_block->keyLength(), m_block->schedule(),
                                   iv, ivSize, aad, m_aad.size(), plain, messageLength, cipher, out + messageLength,
                                   &tagLength, CCM_ENCRYPT);
        return err == CRYPT_OK && tagLength == m_tagLength ? KEY_OK : KEY_E_FAILURE;
    }

    // Decrypt into a buffer of our own: LibTomCrypt clears its output on a wrong tag.
    KeyBytes::Secret plain;
    if (!plain.resize(messageLength ? messageLength : 1))
        return KEY_E_NO_MEMORY;
    uint8_t receivedTag[16];
    std::memcpy(receivedTag, in + messageLength, m_tagLength);
    uint8_t* cipher = messageLength ? const_cast<uint8_t*>(in) : g_none;
    const int err = ccm_memory(m_block->cipherIndex(), m_block->key(), m_block->keyLength(), m_block->schedule(),
                               iv, ivSize, aad, m_aad.size(), plain.data(), messageLength, cipher, receivedTag,
                               &tagLength, CCM_DECRYPT);
    if (err == CRYPT_OK)
        std::memcpy(out, plain.data(), messageLength);
    if (err == CRYPT_ERROR)
        return KEY_E_AUTHENTICATION;
    return err == CRYPT_OK ? KEY_OK : KEY_E_FAILURE;
}
