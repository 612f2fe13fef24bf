/*
 * Holds the output-size check shared by every mode, and ECB, which runs the block function on each
 * block independently.
 */
#include "KeyCipherModes.h"

bool KeyCipher_CheckOutput(uint8_t* out, uint32_t* outSize, uint32_t needed, int32_t* status)
{
    // outSize is always overwritten with the needed size, on success as well.
    const uint32_t given = *outSize;
    *outSize = needed;
    if (!out) {
        *status = KEY_OK;
        return false;
    }
    if (given < needed) {
        *status = KEY_E_BUFFER_TOO_SMALL;
        return false;
    }
    *status = KEY_OK;
    return true;
}

KeyCipherEcb::KeyCipherEcb(KeyEngine* engine, std::unique_ptr<BlockFunction> block)
    : KeyCipher(engine), m_block(std::move(block))
{
}

int32_t KeyCipherEcb::processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize,
                                    const uint8_t* iv, uint32_t ivSize)
{
    const uint32_t bs = m_block->blockSize();
    // An IV is refused; empty input succeeds with nothing written.
    if (ivSize != 0 || inSize % bs != 0 || (inSize && !in))
        return KEY_E_INVALID_PARAMETER;
    int32_t status;
    if (!KeyCipher_CheckOutput(out, outSize, inSize, &status))
        return status;
    for (uint32_t i = 0; i < inSize; i += bs) {
        status = m_block->process(in + i, out + i);
        if (status != KEY_OK)
            return status;
    }
    return KEY_OK;
}
