#pragma once

/* Provisioning only: not part of the program's interface. Makes a secret key
 * object from raw key bytes and exports key objects, for the key blob tool and
 * for tests that drive the ciphers, the MAC and the blob format with published
 * keys. */

#include "KeyEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A secret KeyData of `length` bytes (1 to 16,777,215). */
int32_t KeyEngine_ProvisionSecretKey(KeyEngine* engine, const uint8_t* key, uint32_t length, KeyData** out);

/* Exports a key object (provider slot 2): form 1 the wrapped key blob, form 2
 * the sealed export. `size`: in the buffer's size, out the needed size; a null
 * buffer asks for the size. */
int32_t KeyEngine_ExportKey(KeyEngine* engine, KeyData* key, uint32_t form, uint8_t* buffer, uint32_t* size);

/* Re-wraps a blob made under an older export key (provider slot 10). */
int32_t KeyEngine_RewrapBlob(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, uint8_t* buffer,
                             uint32_t* size);

/* Binds the engine to caller data: the binding key becomes the derivation
 * (id 9) of the built-in default key with the label "binding" and the data as
 * context, and the binding flag 1. No data (null, 0) restores the default key
 * and flag 0. Not while other threads use the engine. */
int32_t KeyEngine_SetBinding(KeyEngine* engine, const uint8_t* data, uint32_t length);

#ifdef __cplusplus
}
#endif
