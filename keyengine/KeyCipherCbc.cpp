/*
 * CBC over a single-block function. Each call checks the IV and sizes, optionally restarts the
 * chain from a new IV, then runs block by block. The last ciphertext block stays in m_chain for
 * the next call.
 */
#include "KeyCipherModes.h"

#include <tomcrypt.h>

#include <cstring>

KeyCipherCbc::KeyCipherCbc(KeyEngine* engine, std::unique_ptr<BlockFunction> block)
    : KeyCipher(engine), m_block(std::move(block))
{
}

int32_t KeyCipherCbc::processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize,
                                    const uint8_t* iv, uint32_t ivSize)
{
    const uint32_t bs = m_block->blockSize();
    // ivSize 0 means continue the current chain, which needs an earlier IV.
    if (ivSize != 0 && (!iv || ivSize != bs))
        return KEY_E_INVALID_PARAMETER;
    if (ivSize == 0 && !m_ivSet)
        return KEY_E_INVALID_PARAMETER;
    if (inSize % bs != 0 || (inSize && !in))
        return KEY_E_INVALID_PARAMETER;
    if (bs != 8 && bs != 16)
        return KEY_E_FAILURE;
    int32_t status;
    // On success status is KEY_OK, so empty input returns KEY_OK after any new IV has been stored.
    if (!KeyCipher_CheckOutput(out, outSize, inSize, &status))
        return status;
    if (ivSize != 0) {
        std::memcpy(m_chain, iv, bs);
        m_ivSet = true;
    }
    uint8_t block[16];
    for (uint32_t i = 0; i < inSize; i += bs) {
        if (!m_block->decrypts()) {
            for (uint32_t j = 0; j < bs; ++j)
                block[j] = in[i + j] ^ m_chain[j];
            status = m_block->process(block, out + i);
            std::memcpy(m_chain, out + i, bs);
        } else {
            uint8_t cipherText[16];
            // The ciphertext is saved first because it becomes the next chain value, and writing
            // out may already have overwritten it.
            std::memcpy(cipherText, in + i, bs); // in and out may be the same
            status = m_block->process(cipherText, block);
            for (uint32_t j = 0; j < bs; ++j)
                out[i + j] = block[j] ^ m_chain[j];
            std::memcpy(m_chain, cipherText, bs);
        }
        if (status != KEY_OK)
            break;
    }
    zeromem(block, sizeof block);
    return status;
}
