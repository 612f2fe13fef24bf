#pragma once

#include "KeyEngine.h"

#include <cstdint>

// Cipher algorithm ids: family, mode (1 ECB, 2 CBC, 3 CTR, 4 GCM, 5 CCM) and key length.
struct KeyCipherAlgorithm {
    uint32_t family;       // 0 AES, 1 and 2 unsupported, 3 the 8-byte-block session cipher, 4 none
    uint32_t mode;         // 0 for family 4
    uint32_t keyLength[2]; // accepted key lengths (the second 0 when there is one)
};
KeyCipherAlgorithm KeyCipher_Algorithm(uint32_t id);

// What a cipher provider brings to the factory.
struct KeyCipherProviderTraits {
    const char* blockFunction; // LibTomCrypt cipher name
    uint32_t direction;        // 0 encrypting block function, 1 decrypting
    uint32_t flagsBit;         // the provider's flags bit 0
};

// Checks the id and its parameters and builds the cipher object of its mode.
int32_t KeyCipherFactory_Create(KeyEngine* engine, const KeyCipherProviderTraits& provider, uint32_t algorithm,
                                uint32_t direction, uint32_t flags, const KeyCipherParams* params, KeyData* key,
                                KeyCipher** out);
