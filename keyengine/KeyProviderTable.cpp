#include "KeyBlob.h"
#include "KeyCipherFactory.h"
#include "KeyDerivation.h"
#include "KeyGlue.h"
#include "KeyMacTransform.h"
#include "KeyProvider.h"

namespace {

// Providers 0, 1, 5 and 6: ciphers over one block function and direction.
class KeyCipherProvider : public KeyProvider {
public:
    KeyCipherProvider(uint32_t family, const char* blockFunction, uint32_t direction)
        : m_family(family), m_traits{blockFunction, direction, 0}
    {
    }
    int32_t createCipher(KeyEngine* engine, uint32_t algorithm, uint32_t direction, uint32_t flags,
                         const KeyCipherParams* params, KeyData* key, KeyCipher** out) override
    {
        if (KeyCipher_Algorithm(algorithm).family != m_family)
            return KEY_E_NOT_SUPPORTED;
        return KeyCipherFactory_Create(engine, m_traits, algorithm, direction, flags, params, key, out);
    }

private:
    uint32_t m_family;
    KeyCipherProviderTraits m_traits;
};

// Provider 8: the MAC transform (type 1, kind 1). Type 2 is not offered.
class KeyMacProvider : public KeyProvider {
public:
    int32_t createTransform(KeyEngine* engine, uint32_t type, const KeyTransformParams* params,
                            KeyTransform** out) override
    {
        if (type != 1)
            return KEY_E_NOT_SUPPORTED;
        if (!params)
            return KEY_E_INVALID_PARAMETER;
        if (params->kind != 1)
            return KEY_E_NOT_SUPPORTED;
        return KeyMacTransform::make(engine, params->key, out);
    }
};

// Providers 11 (private keys) and 12 (secret keys): wrapped key blobs.
class KeyBlobProvider : public KeyProvider {
public:
    explicit KeyBlobProvider(uint32_t type) : m_type(type) {}
    int32_t exportKey(KeyEngine* engine, KeyData* key, uint32_t form, uint8_t* buffer, uint32_t* size) override
    {
        return KeyBlob_Export(engine, m_type, key, form, buffer, size);
    }
    int32_t rewrap(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, uint8_t* buffer,
                   uint32_t* size) override
    {
        return KeyBlob_Rewrap(engine, m_type, blob, blobSize, buffer, size);
    }
    int32_t importBlob(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, KeyData** out) override
    {
        return KeyBlob_Import(engine, m_type, blob, blobSize, out);
    }

private:
    uint32_t m_type;
};

// Provider 19: the core's operations on key objects: the sealed export (export
// form 2), derivation id 9 and the import of a sealed export (the cache short-cut).
class KeyCoreProvider : public KeyProvider {
public:
    int32_t exportKey(KeyEngine* engine, KeyData* key, uint32_t form, uint8_t* buffer, uint32_t* size) override
    {
        if (form != 2)
            return KEY_E_NOT_SUPPORTED;
        return key->sealedExport(buffer, size);
    }
    int32_t derive(KeyEngine* engine, KeyData* base, uint32_t derivation, const KeyDeriveParams* params,
                   KeyData** out) override
    {
        return KeyCore_Derive(engine, base, derivation, params, out);
    }
    int32_t importBlob(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, KeyData** out) override
    {
        return KeyGlue::importSealed(engine, blob, blobSize, out);
    }
};

// Every provider whose operations this engine does not offer (yet): the 32-byte
// AES providers 2 and 3 (flags bit 0), the private-key operation (4), the other
// transforms (7, 9, 13, 20), key agreement (14) and the core's other
// derivations and operations (10, 15-18).
class KeyUnsupportedProvider : public KeyProvider {
};

} // namespace

void KeyEngine_FillProviderTable(std::array<KeyProvider*, KeyProviderCount>& table)
{
    static KeyCipherProvider aesEncrypt(0, "aes", KEY_DIRECTION_ENCRYPT);
    static KeyCipherProvider aesDecrypt(0, "aes", KEY_DIRECTION_DECRYPT);
    static KeyCipherProvider sessionEncrypt(3, "cast5", KEY_DIRECTION_ENCRYPT);
    static KeyCipherProvider sessionDecrypt(3, "cast5", KEY_DIRECTION_DECRYPT);
    static KeyMacProvider mac;
    static KeyCoreProvider core;
    static KeyBlobProvider privateBlobs(KeyTypePrivate);
    static KeyBlobProvider secretBlobs(KeyTypeSecret);
    static KeyUnsupportedProvider unsupported[KeyProviderCount];
    for (int i = 0; i < KeyProviderCount; ++i)
        table[size_t(i)] = &unsupported[i];
    table[0] = &aesEncrypt;
    table[1] = &aesDecrypt;
    table[5] = &sessionEncrypt;
    table[6] = &sessionDecrypt;
    table[8] = &mac;
    table[11] = &privateBlobs;
    table[12] = &secretBlobs;
    table[19] = &core;
}
