/*
 * Builds and runs the 8-byte CMAC transform over CAST5. make checks that the key reports itself as
 * a 16-byte secret and copies its raw bytes. It then allocates the transform and its OMAC state
 * and keys the state, wiping the raw copy on every path after the copy. addBytes feeds data until
 * the output is taken. getOutput answers a size query when given no buffer, and otherwise finishes
 * the MAC once, after which both methods refuse.
 */
#include "KeyMacTransform.h"

#include "BlockFunction.h"

#include <tomcrypt.h>

#include <new>

struct KeyMacTransform::State {
    omac_state omac;
};

KeyMacTransform::KeyMacTransform(KeyEngine* engine) : KeyTransform(engine) {}

KeyMacTransform::~KeyMacTransform()
{
    // Wipes the keyed OMAC state before the unique_ptr frees it; m_state can be null only for a
    // transform that make abandoned.
    if (m_state)
        zeromem(m_state.get(), sizeof(State));
}

int32_t KeyMacTransform::make(KeyEngine* engine, const KeyData* key, KeyTransform** out)
{
    uint8_t raw[16];
    uint32_t length = 0;
    uint32_t kind = 0, infoLength = 0;
    if (!key || key->info(&kind, &infoLength) != KEY_OK || kind != KeyKindSecret || infoLength != 16)
        return KEY_E_INVALID_PARAMETER;
    int32_t status = KeyCore_SecretKeyBytes(key, raw, sizeof raw, &length);
    if (status != KEY_OK)
        return status;
    std::unique_ptr<KeyMacTransform> mac(new (std::nothrow) KeyMacTransform(engine));
    if (mac)
        mac->m_state.reset(new (std::nothrow) State);
    // Either allocation failing frees whatever was made (through the unique_ptr) and still wipes
    // the copied key bytes.
    if (!mac || !mac->m_state) {
        zeromem(raw, sizeof raw);
        return KEY_E_NO_MEMORY;
    }
    const int err = omac_init(&mac->m_state->omac, find_cipher("cast5"), raw, length);
    // The raw key is wiped whether or not keying succeeded; on failure the unique_ptr frees the
    // transform.
    zeromem(raw, sizeof raw);
    if (err != CRYPT_OK)
        return KEY_E_FAILURE;
    *out = mac.release();
    return KEY_OK;
}

int32_t KeyMacTransform::addBytes(const uint8_t* data, uint32_t size)
{
    if (m_finished)
        return KEY_E_WRONG_STATE;
    if (size == 0)
        return KEY_OK;
    if (!data)
        return KEY_E_INVALID_PARAMETER;
    return omac_process(&m_state->omac, data, size) == CRYPT_OK ? KEY_OK : KEY_E_FAILURE;
}

int32_t KeyMacTransform::getOutput(uint8_t* buffer, uint32_t* size)
{
    if (m_finished)
        return KEY_E_WRONG_STATE;
    // Size protocol: *size is always set to 8, and a null buffer is only a size query that leaves
    // the transform usable.
    const uint32_t given = *size;
    *size = OutputSize;
    if (!buffer)
        return KEY_OK;
    if (given < OutputSize)
        return KEY_E_BUFFER_TOO_SMALL;
    unsigned long length = OutputSize;
    // Marked finished before omac_done, so even a failed finish ends the transform.
    m_finished = true;
    // CAST5's block is 8 bytes, so the requested 8 bytes are the whole CMAC tag.
    if (omac_done(&m_state->omac, buffer, &length) != CRYPT_OK || length != OutputSize)
        return KEY_E_FAILURE;
    return KEY_OK;
}
