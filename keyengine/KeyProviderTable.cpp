#include "KeyCipherFactory.h"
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

// Every provider whose operations this engine does not offer (yet): the 32-byte
// AES providers 2 and 3 (flags bit 0), the private-key operation (4), the other
// transforms (7, 9, 13, 20), blob import (11, 12), key agreement (14) and the
// core's derivations and operations (10, 15-19).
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
    static KeyUnsupportedProvider unsupported[KeyProviderCount];
    for (int i = 0; i < KeyProviderCount; ++i)
        table[size_t(i)] = &unsupported[i];
    table[0] = &aesEncrypt;
    table[1] = &aesDecrypt;
    table[5] = &sessionEncrypt;
    table[6] = &sessionDecrypt;
    table[8] = &mac;
}
