/*
 * Implements the key engine's C interface in-process with libtomcrypt so that tests can drive the
 * session cryptography without a real engine. Keys are plain byte vectors: a blob becomes a
 * KeyData, derivation turns one KeyData into another, and ciphers and transforms copy or read
 * those bytes. Every entry point first passes through enter(), which counts the call and may
 * return a failure armed by failCall(). One mutex guards the call counts, the armed failures and
 * the one-time algorithm registration.
 */
#include "FakeKeyEngine.h"

#include "KeyEngine.h"

#include <tomcrypt.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

struct KeyEngine {
    int requests = 0;
};
// The key bytes are owned here; ciphers copy them, so a KeyData may be released while ciphers made
// from it live on.
struct KeyData {
    std::vector<uint8_t> key;
};
struct KeyCipher {
    std::vector<uint8_t> key;
};
struct KeyTransform {
    omac_state state;
};

namespace {

std::mutex g_mutex;
std::map<std::string, int> g_calls;
std::map<std::string, std::pair<int, int>> g_failures; // function -> (skip, status)
KeyEngine g_engine;

// Counts the call; the status it must fail with, or 0.
int enter(const char* function)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Registration runs once, under the lock, before any find_cipher or find_hash lookup can run,
    // since every entry point passes through here first.
    static bool registered = false;
    if (!registered) {
        register_cipher(&cast5_desc);
        register_hash(&sha256_desc);
        registered = true;
    }
    ++g_calls[function];
    auto it = g_failures.find(function);
    if (it == g_failures.end())
        return 0;
    // The skip count is consumed first: with skip 1 the next call succeeds and drops it to 0, the
    // one after returns the status and disarms it, and later calls work again.
    if (it->second.first-- > 0)
        return 0;
    const int status = it->second.second;
    g_failures.erase(it);
    return status;
}

} // namespace

void fakekeyengine::failCall(const std::string& function, int status, int skip)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures[function] = {skip, status};
}

int fakekeyengine::calls(const std::string& function)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls[function];
}

void fakekeyengine::reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_failures.clear();
}

extern "C" {

// Hands out the one global engine; every Create call rejects any other pointer.
int32_t KeyEngine_Acquire(KeyEngine** engine)
{
    if (int status = enter("KeyEngine_Acquire"))
        return status;
    if (!engine)
        return KEY_E_INVALID_PARAMETER;
    *engine = &g_engine;
    return KEY_OK;
}

int32_t KeyEngine_Release(KeyEngine* engine)
{
    // Release calls are counted, but the status from enter() is ignored, so they cannot be made to
    // fail.
    enter("KeyEngine_Release");
    return engine == &g_engine ? KEY_OK : KEY_E_INVALID_PARAMETER;
}

int32_t KeyEngine_CreateDataFromBlob(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, KeyData** out)
{
    if (int status = enter("KeyEngine_CreateDataFromBlob"))
        return status;
    if (engine != &g_engine || !blob || !out)
        return KEY_E_INVALID_PARAMETER;
    // Only 16-byte blobs are accepted, and the blob is taken as the raw key.
    if (blobSize != 16)
        return KEY_E_BAD_FORMAT;
    *out = new KeyData{std::vector<uint8_t>(blob, blob + blobSize)};
    return KEY_OK;
}

int32_t KeyData_Derive(KeyData* base, uint32_t derivation, const KeyDeriveParams* params, KeyData** out)
{
    if (int status = enter("KeyData_Derive"))
        return status;
    if (!base || !params || !out || params->outputSize != 16)
        return KEY_E_INVALID_PARAMETER;
    if (derivation != 9)
        return KEY_E_NOT_SUPPORTED;
    // The MAC input is a 4-byte big-endian counter of 1, the label, a zero byte, the context and
    // the output length in bits; with a 3-byte label and a 2-byte context it is 4+3+1+2+4 = 14
    // bytes.
    std::vector<uint8_t> input{0, 0, 0, 1};
    input.insert(input.end(), params->label, params->label + params->labelLength);
    input.push_back(0);
    input.insert(input.end(), params->context, params->context + params->contextLength);
    // The outputSize is checked to be 16 above, so this is always 128 and is appended as 00 00 00
    // 80.
    const uint32_t bits = params->outputSize * 8;
    for (int shift = 24; shift >= 0; shift -= 8)
        input.push_back(uint8_t(bits >> shift));
    unsigned char mac[32];
    unsigned long size = sizeof mac;
    // One HMAC-SHA-256 block gives 32 bytes, and only the first 16 are kept as the derived key.
    if (hmac_memory(find_hash("sha256"), base->key.data(), base->key.size(), input.data(), input.size(), mac,
                    &size) != CRYPT_OK)
        return KEY_E_FAILURE;
    *out = new KeyData{std::vector<uint8_t>(mac, mac + 16)};
    return KEY_OK;
}

int32_t KeyData_Release(KeyData* data)
{
    enter("KeyData_Release");
    if (!data)
        return KEY_E_INVALID_PARAMETER;
    delete data;
    return KEY_OK;
}

int32_t KeyEngine_CreateCipher(KeyEngine* engine, uint32_t algorithm, uint32_t direction, uint32_t flags,
                               const KeyCipherParams* params, KeyData* key, KeyCipher** out)
{
    if (int status = enter("KeyEngine_CreateCipher"))
        return status;
    if (engine != &g_engine || !key || !out || !params || direction > 1)
        return KEY_E_INVALID_PARAMETER;
    // Direction is only range-checked, because counter mode encrypts and decrypts alike.
    if (algorithm != 35 || params->first != 1)
        return KEY_E_NOT_SUPPORTED;
    *out = new KeyCipher{key->key};
    return KEY_OK;
}

int32_t KeyCipher_ProcessBuffer(KeyCipher* cipher, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                uint32_t* outSize, const uint8_t* iv, uint32_t ivSize)
{
    if (int status = enter("KeyCipher_ProcessBuffer"))
        return status;
    if (!cipher || !outSize || !in || inSize == 0 || !iv || ivSize != 8)
        return KEY_E_INVALID_PARAMETER;
    // With no output buffer or too small a buffer, the call reports the needed size (inSize) so
    // that the caller can retry.
    if (!out || *outSize < inSize) {
        *outSize = inSize;
        return KEY_E_BUFFER_TOO_SMALL;
    }
    symmetric_CTR ctr;
    // The 8-byte IV is one CAST5 block and is the initial counter, which is incremented as a
    // one-byte little-endian counter.
    if (ctr_start(find_cipher("cast5"), iv, cipher->key.data(), int(cipher->key.size()), 0,
                  CTR_COUNTER_LITTLE_ENDIAN | 1, &ctr) != CRYPT_OK ||
        ctr_encrypt(in, out, inSize, &ctr) != CRYPT_OK)
        return KEY_E_FAILURE;
    ctr_done(&ctr);
    *outSize = inSize;
    return KEY_OK;
}

int32_t KeyCipher_Release(KeyCipher* cipher)
{
    enter("KeyCipher_Release");
    if (!cipher)
        return KEY_E_INVALID_PARAMETER;
    delete cipher;
    return KEY_OK;
}

int32_t KeyEngine_CreateTransform(KeyEngine* engine, uint32_t type, const KeyTransformParams* params,
                                  KeyTransform** out)
{
    if (int status = enter("KeyEngine_CreateTransform"))
        return status;
    if (engine != &g_engine || !params || !params->key || !out)
        return KEY_E_INVALID_PARAMETER;
    if (type != 1 || params->kind != 1)
        return KEY_E_NOT_SUPPORTED;
    // The state is heap-allocated so that the CMAC can accumulate across AddBytes calls until
    // GetOutput.
    auto* transform = new KeyTransform;
    if (omac_init(&transform->state, find_cipher("cast5"), params->key->key.data(),
                  (unsigned long)params->key->key.size()) != CRYPT_OK) {
        delete transform;
        return KEY_E_FAILURE;
    }
    *out = transform;
    return KEY_OK;
}

int32_t KeyTransform_AddBytes(KeyTransform* transform, const uint8_t* data, uint32_t size)
{
    if (int status = enter("KeyTransform_AddBytes"))
        return status;
    if (!transform || !data || size == 0)
        return KEY_E_INVALID_PARAMETER;
    return omac_process(&transform->state, data, size) == CRYPT_OK ? KEY_OK : KEY_E_FAILURE;
}

int32_t KeyTransform_GetOutput(KeyTransform* transform, uint8_t* buffer, uint32_t* size)
{
    if (int status = enter("KeyTransform_GetOutput"))
        return status;
    if (!transform || !size)
        return KEY_E_INVALID_PARAMETER;
    // As with ProcessBuffer, a missing or short buffer gets the required size of 8 back.
    if (!buffer || *size < 8) {
        *size = 8;
        return KEY_E_BUFFER_TOO_SMALL;
    }
    // Asks omac_done for only 8 bytes, so the tag is that length.
    unsigned long length = 8;
    if (omac_done(&transform->state, buffer, &length) != CRYPT_OK)
        return KEY_E_FAILURE;
    *size = 8;
    return KEY_OK;
}

int32_t KeyTransform_Release(KeyTransform* transform)
{
    enter("KeyTransform_Release");
    if (!transform)
        return KEY_E_INVALID_PARAMETER;
    delete transform;
    return KEY_OK;
}

} // extern "C"
