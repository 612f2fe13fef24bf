/*
 * GCM on LibTomCrypt's gcm_state. make keys it and adds the 12-byte nonce, addAuthData feeds
 * additional data until the first data call, and processBuffer streams text. finish produces or
 * checks the tag once; after that every call returns KEY_E_WRONG_STATE.
 */
#include "KeyCipherModes.h"

#include <tomcrypt.h>

#include <new>

struct KeyCipherGcm::State {
    gcm_state gcm;
};

namespace {
// A non-null pointer to pass for zero-length input.
const uint8_t g_empty[1] = {0};
}

KeyCipherGcm::KeyCipherGcm(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t direction)
    : KeyCipher(engine), m_block(std::move(block)), m_direction(direction)
{
}

KeyCipherGcm* KeyCipherGcm::make(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t direction,
                                 const uint8_t* nonce)
{
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state)
        return nullptr;
    if (gcm_init(&state->gcm, block->cipherIndex(), block->key(), int(block->keyLength())) != CRYPT_OK ||
        gcm_add_iv(&state->gcm, nonce, 12) != CRYPT_OK)
        return nullptr;
    KeyCipherGcm* cipher = new (std::nothrow) KeyCipherGcm(engine, std::move(block), direction);
    if (cipher)
        cipher->m_state = std::move(state);
    return cipher;
}

KeyCipherGcm::~KeyCipherGcm()
{
    if (m_state)
        zeromem(m_state.get(), sizeof(State));
}

int32_t KeyCipherGcm::addAuthData(const uint8_t* data, uint32_t size)
{
    if (m_finished || m_dataSeen)
        return KEY_E_WRONG_STATE;
    if (size && !data)
        return KEY_E_INVALID_PARAMETER;
    if (gcm_add_aad(&m_state->gcm, size ? data : g_empty, size) != CRYPT_OK)
        return KEY_E_FAILURE;
    return KEY_OK;
}

int32_t KeyCipherGcm::processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize,
                                    const uint8_t* iv, uint32_t ivSize)
{
    if (m_finished)
        return KEY_E_WRONG_STATE;
    if (inSize && !in)
        return KEY_E_INVALID_PARAMETER;
    int32_t status;
    // A size query returns here before m_dataSeen is set, so additional data may still be added
    // afterwards.
    if (!KeyCipher_CheckOutput(out, outSize, inSize, &status))
        return status;
    if (!m_dataSeen && gcm_add_aad(&m_state->gcm, g_empty, 0) != CRYPT_OK) // closes the additional data
        return KEY_E_FAILURE;
    m_dataSeen = true;
    if (inSize == 0)
        return KEY_OK;
    // gcm_process takes non-const buffers; when encrypting, in is only read.
    uint8_t* src = const_cast<uint8_t*>(in);
    const int err = m_direction == KEY_DIRECTION_ENCRYPT ? gcm_process(&m_state->gcm, src, inSize, out, GCM_ENCRYPT)
                                                         : gcm_process(&m_state->gcm, out, inSize, src, GCM_DECRYPT);
    return err == CRYPT_OK ? KEY_OK : KEY_E_FAILURE;
}

int32_t KeyCipherGcm::finish(uint8_t* tag, uint32_t tagLength)
{
    if (m_finished)
        return KEY_E_WRONG_STATE;
    const bool lengthOk = tagLength == 16 || tagLength == 15 || tagLength == 14 || tagLength == 13 ||
                          tagLength == 12 || tagLength == 8 || tagLength == 4;
    if (!tag || !lengthOk)
        return KEY_E_INVALID_PARAMETER;
    uint8_t full[16];
    unsigned long fullLength = sizeof full;
    // Set before gcm_done, so a failed finish also ends the object.
    m_finished = true;
    if (gcm_done(&m_state->gcm, full, &fullLength) != CRYPT_OK || fullLength != 16)
        return KEY_E_FAILURE;
    int32_t status = KEY_OK;
    if (m_direction == KEY_DIRECTION_ENCRYPT)
        std::copy(full, full + tagLength, tag);
    else if (mem_neq(full, tag, tagLength) != 0)
        status = KEY_E_AUTHENTICATION;
    zeromem(full, sizeof full);
    return status;
}
