/*
 * CTR through LibTomCrypt. The first IV starts a heap-held symmetric_CTR from the block function's
 * cipher index and key, and later IVs only reset its counter. Each call XORs the key stream over
 * the input, the same way in both directions.
 */
#include "KeyCipherModes.h"

#include <tomcrypt.h>

#include <new>

struct KeyCipherCtr::State {
    symmetric_CTR ctr;
    // True only after ctr_start succeeded, so the destructor calls ctr_done only on a started
    // state.
    bool started = false;
};

KeyCipherCtr::KeyCipherCtr(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t width,
                           bool littleEndian)
    : KeyCipher(engine), m_block(std::move(block)), m_width(width), m_littleEndian(littleEndian)
{
}

KeyCipherCtr::~KeyCipherCtr()
{
    if (m_state) {
        if (m_state->started)
            ctr_done(&m_state->ctr);
        zeromem(m_state.get(), sizeof(State));
    }
}

int32_t KeyCipherCtr::processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize,
                                    const uint8_t* iv, uint32_t ivSize)
{
    const uint32_t bs = m_block->blockSize();
    if (ivSize != 0 && (!iv || ivSize != bs))
        return KEY_E_INVALID_PARAMETER;
    if (ivSize == 0 && !m_ivSet)
        return KEY_E_INVALID_PARAMETER;
    if (bs != 8 && bs != 16)
        return KEY_E_FAILURE;
    if (inSize && !in)
        return KEY_E_INVALID_PARAMETER;
    int32_t status;
    if (!KeyCipher_CheckOutput(out, outSize, inSize, &status))
        return status;
    if (ivSize != 0) {
        if (!m_state) {
            m_state.reset(new (std::nothrow) State);
            if (!m_state)
                return KEY_E_NO_MEMORY;
        }
        int err;
        if (!m_state->started) {
            // The counter width in bytes is combined with LibTomCrypt's endianness flag; 0 as the
            // rounds argument asks for the cipher's default.
            const int mode = int(m_width) | (m_littleEndian ? CTR_COUNTER_LITTLE_ENDIAN : CTR_COUNTER_BIG_ENDIAN);
            err = ctr_start(m_block->cipherIndex(), iv, m_block->key(), int(m_block->keyLength()), 0, mode,
                            &m_state->ctr);
            // A failed start leaves started false, so the next call with an IV tries ctr_start
            // again.
            m_state->started = err == CRYPT_OK;
        } else {
            err = ctr_setiv(iv, bs, &m_state->ctr);
        }
        if (err != CRYPT_OK)
            return KEY_E_FAILURE;
        m_ivSet = true;
    }
    // m_state is set here, because m_ivSet becomes true only after a successful start or setiv.
    if (inSize != 0 && ctr_encrypt(in, out, inSize, &m_state->ctr) != CRYPT_OK)
        return KEY_E_FAILURE;
    return KEY_OK;
}
