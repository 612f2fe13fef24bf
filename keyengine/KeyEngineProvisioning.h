#pragma once

/* Provisioning only: not part of the program's interface. Makes a secret key
 * object from raw key bytes, for the key blob tool and for tests that drive the
 * ciphers and the MAC with published keys. */

#include "KeyEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A secret KeyData of `length` bytes (1 to 16,777,215). */
int32_t KeyEngine_ProvisionSecretKey(KeyEngine* engine, const uint8_t* key, uint32_t length, KeyData** out);

#ifdef __cplusplus
}
#endif
