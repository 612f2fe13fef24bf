/*
 * Seals key material into the protected record and opens it again, builds cache keys, and reads
 * and writes sealed exports. seal computes the HMAC-SHA-1 of the plaintext first and uses its
 * first 16 bytes as the AES-CTR counter block, so open must decrypt with those bytes before it can
 * recompute and compare the digest. writeSealed puts the 24-byte tag, type and identity header in
 * front of a record, and importSealed checks that header. KeyBlob_CacheExport asks the providers
 * for a key's sealed export (form 2) and stores it in the key cache under the name's cache key.
 */
#include "KeyGlue.h"

#include "EncodedPrivateKey.h"
#include "EncodedSecretKey.h"
#include "KeyConstants.h"
#include "KeyEngineProvisioning.h"
#include "KeyHmac.h"
#include "KeyObject.h"

#include <tomcrypt.h>

#include <cstring>
#include <memory>

namespace KeyGlue {
namespace {

constexpr uint32_t DigestSize = 20;

// HMAC-SHA-1 of the payload under the sealing key.
bool recordMac(const uint8_t key[16], const uint8_t* payload, uint32_t length, uint8_t out[DigestSize])
{
    // A single-part HMAC keyed with the 16 key bytes, written at its full 20-byte length.
    return KeyHmac("sha1", key, 16, {{payload, length}}, out, DigestSize);
}

// AES-128-CTR (big-endian counter over the whole block) from the 16-byte initial counter block.
bool ctrCrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, uint8_t* out, uint32_t length)
{
    // An empty payload needs no key stream, so it succeeds without starting the cipher. A round
    // count of 0 selects AES's default rounds, and the CTR state is wiped after use.
    if (length == 0)
        return true;
    symmetric_CTR ctr;
    if (ctr_start(find_cipher("aes"), iv, key, 16, 0, CTR_COUNTER_BIG_ENDIAN, &ctr) != CRYPT_OK)
        return false;
    const bool ok = ctr_encrypt(in, out, length, &ctr) == CRYPT_OK;
    ctr_done(&ctr);
    zeromem(&ctr, sizeof ctr);
    return ok;
}

} // namespace

int32_t seal(KeyEngine* engine, const uint8_t* payload, uint32_t length, uint8_t* record, uint32_t* recordSize)
{
    // Refusing lengths above UINT32_MAX - 25 keeps the needed size within 32 bits: a 100-byte
    // payload needs 125.
    if (!engine || !recordSize || (!payload && length) || length > UINT32_MAX - RecordOverhead)
        return KEY_E_INVALID_PARAMETER;
    const uint32_t needed = length + RecordOverhead;
    if (!record) {
        *recordSize = needed;
        return KEY_OK;
    }
    if (*recordSize < needed) {
        *recordSize = needed;
        return KEY_E_BUFFER_TOO_SMALL;
    }
    record[0] = engine->bindingFlag;
    // The digest must be in bytes 1-20 before encrypting, because ctrCrypt reads bytes 1-16 as its
    // counter block.
    if (!recordMac(engine->bindingKey, payload, length, record + 1))
        return KEY_E_FAILURE;
    KeyBytes::storeBe32(record + 21, length);
    if (!ctrCrypt(engine->bindingKey, record + 1, payload, record + RecordOverhead, length))
        return KEY_E_FAILURE;
    *recordSize = needed;
    return KEY_OK;
}

int32_t open(KeyEngine* engine, const uint8_t* record, uint32_t size, KeyBytes::Secret* payload)
{
    if (!engine || !record || !payload)
        return KEY_E_INVALID_PARAMETER;
    if (size < RecordOverhead)
        return KEY_E_BAD_FORMAT;
    const uint8_t flag = record[0];
    // A record sealed unbound (flag 0) opens on any engine with the default key. A record with
    // flag 1 opens only while this engine's flag is also 1.
    if (flag != 0 && flag != engine->bindingFlag)
        return KEY_E_BAD_FORMAT;
    const uint8_t* key = flag == 0 ? KeyDefaultBindingKey : engine->bindingKey;
    const uint32_t length = KeyBytes::loadBe32(record + 21);
    // The 64-bit sum stops a huge stored length from wrapping: 0xFFFFFFF0 + 25 cannot equal any
    // 32-bit size.
    if (uint64_t(length) + RecordOverhead != size)
        return KEY_E_BAD_FORMAT;
    if (!payload->resize(length))
        return KEY_E_NO_MEMORY;
    uint8_t mac[DigestSize];
    if (!ctrCrypt(key, record + 1, record + RecordOverhead, payload->data(), length) ||
        !recordMac(key, payload->data(), length, mac)) {
        // The payload is emptied on every failure, so no bytes decrypted under a wrong key or from
        // a damaged record are left behind.
        payload->resize(0);
        return KEY_E_FAILURE;
    }
    if (mem_neq(mac, record + 1, DigestSize)) {
        payload->resize(0);
        return KEY_E_BAD_FORMAT;
    }
    return KEY_OK;
}

int32_t cacheKey(KeyEngine* engine, const uint8_t* data, uint32_t length, std::vector<uint8_t>* out)
{
    try {
        // With bit 0 set, every cache key is 64 bytes whatever the data's length. For empty data a
        // dummy pointer is passed with length 0. Without bit 0, empty data gives an empty key,
        // which cacheGet refuses.
        if (engine->configuration & KeyConfigDigestCacheKeys) {
            out->assign(64, 0);
            unsigned long outLength = 64;
            static const uint8_t empty = 0;
            if (hash_memory(find_hash("sha512"), length ? data : &empty, length, out->data(), &outLength) !=
                CRYPT_OK)
                return KEY_E_FAILURE;
        } else {
            out->assign(data, data + length);
        }
    } catch (const std::bad_alloc&) {
        return KEY_E_NO_MEMORY;
    }
    return KEY_OK;
}

int32_t cacheGet(KeyEngine* engine, const uint8_t* key, uint32_t length, KeyBytes::Buffer* value, bool* found)
{
    *found = false;
    if (length == 0)
        return KEY_E_FAILURE;
    KeyCache* cache = KeyEngine_Cache(engine);
    if (!cache)
        return KEY_E_ENGINE_CONSTRUCTION;
    const int32_t status = cache->lookup(key, length, value, found);
    // Any cache failure other than out of memory is reported as -80102.
    return status == KEY_OK || status == KEY_E_NO_MEMORY ? status : KEY_E_ENGINE_CONSTRUCTION;
}

int32_t writeSealed(KeyEngine* engine, int32_t type, const uint8_t* payload, uint32_t length, uint8_t* out,
                    uint32_t outSize)
{
    // Header: bytes 0-3 hold the tag word, 4-7 the type (big-endian) and 8-23 the engine identity.
    // The record gets the remaining outSize - 24 bytes.
    if (outSize < SealedHeader)
        return KEY_E_BUFFER_TOO_SMALL;
    if (KeyBytes::writeTagWord(out, SealedTag) != KEY_OK)
        return KEY_E_FAILURE;
    KeyBytes::storeBe32(out + 4, uint32_t(type));
    std::memcpy(out + 8, KeyEngineIdentity, 16);
    uint32_t recordSize = outSize - SealedHeader;
    return seal(engine, payload, length, out + SealedHeader, &recordSize);
}

int32_t importSealed(KeyEngine* engine, const uint8_t* data, uint32_t size, KeyData** out)
{
    if (!data || !out)
        return KEY_E_INVALID_PARAMETER;
    // -80003 lets dispatch move on to later providers when the bytes are not a sealed export. Only
    // once the tag matches do errors become -80006.
    if (size < 4 || KeyBytes::tagOf(data) != SealedTag)
        return KEY_E_NOT_SUPPORTED;
    if (size < SealedHeader)
        return KEY_E_BAD_FORMAT;
    const uint32_t type = KeyBytes::loadBe32(data + 4);
    if (type > KeyTypePrivate || std::memcmp(data + 8, KeyEngineIdentity, 16) != 0)
        return KEY_E_BAD_FORMAT;
    // Type KeyTypeSecret makes a secret key object; any other accepted type makes a private key
    // object.
    KeyData* key = type == KeyTypeSecret ? static_cast<KeyData*>(EncodedSecretKey::empty(engine))
                                         : static_cast<KeyData*>(EncodedPrivateKey::empty(engine));
    if (!key)
        return KEY_E_NO_MEMORY;
    // sealedImport gets the whole export, header included. On failure the empty key is deleted and
    // *out stays unwritten.
    const int32_t status = key->sealedImport(data, size);
    if (status != KEY_OK) {
        delete key;
        return status;
    }
    *out = key;
    return KEY_OK;
}

} // namespace KeyGlue

int32_t KeyBlob_CacheExport(KeyEngine* engine, KeyData* key, const uint8_t* name, uint32_t length)
{
    // Returns 0 without caching when bit 1 is clear, the name is null or its length is 0.
    if (!(engine->configuration & KeyConfigCacheExports) || !name || length == 0)
        return KEY_OK;
    uint32_t size = 0;
    // The first call has a null buffer and only learns the size; the second writes the export into
    // a Secret buffer of that size.
    int32_t status = KeyEngine_DispatchExport(engine, key, 2, nullptr, &size);
    if (status != KEY_OK)
        return status;
    KeyBytes::Secret sealed;
    if (!sealed.resize(size))
        return KEY_E_NO_MEMORY;
    status = KeyEngine_DispatchExport(engine, key, 2, sealed.data(), &size);
    if (status != KEY_OK)
        return status;
    std::vector<uint8_t> cacheKey;
    status = KeyGlue::cacheKey(engine, name, length, &cacheKey);
    if (status != KEY_OK)
        return status;
    KeyCache* cache = KeyEngine_Cache(engine);
    if (!cache || cache->insert(cacheKey.data(), uint32_t(cacheKey.size()), sealed.data(), size) != KEY_OK)
        return KEY_E_ENGINE_CONSTRUCTION;
    return KEY_OK;
}
