#pragma once

/* The protected key engine: one process-wide engine object and opaque handles of
 * three object kinds (protected key data, transforms, ciphers). Every operation
 * returns a status below; 0 is success. Nothing here logs. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. */
#define KEY_OK 0
#define KEY_E_FAILURE (-80001)          /* general failure: a lock, a missing property, a core step */
#define KEY_E_INVALID_PARAMETER (-80002) /* null pointer, foreign handle, size 0 or >= 16,777,216 */
#define KEY_E_NOT_SUPPORTED (-80003)    /* no provider performs the operation */
#define KEY_E_NO_MEMORY (-80004)
#define KEY_E_BUFFER_TOO_SMALL (-80005) /* the needed size is written back */
#define KEY_E_BAD_FORMAT (-80006)       /* input of the wrong length or version */
#define KEY_E_WRONG_STATE (-80008)      /* release without a request; a finished cipher; data before additional data */
#define KEY_E_ENGINE_CONSTRUCTION (-80102) /* the engine's key cache could not be made */
#define KEY_E_EXPORT_VERSION (-80103)   /* a wrapped blob's export key version is not accepted */
#define KEY_E_EXPORT_ID (-80104)        /* a wrapped blob's export key identifier does not match */
#define KEY_E_AUTHENTICATION (-80105)   /* a decrypting GCM or CCM cipher found a wrong tag */

/* Sizes of 16,777,216 bytes and above are refused where a size is checked. */
#define KEY_SIZE_LIMIT 16777216u

typedef struct KeyEngine KeyEngine;
typedef struct KeyData KeyData;
typedef struct KeyTransform KeyTransform;
typedef struct KeyCipher KeyCipher;

#define KEY_ENGINE_MAX_PROPERTIES 8

typedef struct KeyEngineProperty {
    char name[32];
    char value[48];
} KeyEngineProperty;

/* Filled by KeyEngine_GetInfo: the numbers 5, 13 and 2, the configuration word
 * (0x0F), then the property list: "implementation", "key_cache",
 * "key_cache_max_items", "diversification_guid", "export_guid",
 * "export_key_version", "request_count", "reference_count". */
typedef struct KeyEngineInfo {
    uint32_t version[3];
    uint32_t configuration;
    uint32_t propertyCount;
    KeyEngineProperty properties[KEY_ENGINE_MAX_PROPERTIES];
} KeyEngineInfo;

/* Parameters of KeyEngine_CreateCipher; which fields count depends on the mode:
 *   CTR: first = the counter width (none: the block size); the session uses 1;
 *   GCM: nonce and nonceLength (12 bytes);
 *   CCM: first = 0 and tagLength (even, 4 to 16).
 * ECB and CBC take no parameters (null). */
typedef struct KeyCipherParams {
    uint32_t first;
    uint32_t tagLength;
    const uint8_t* nonce;
    uint32_t nonceLength;
} KeyCipherParams;

/* Parameters of KeyEngine_CreateTransform: type 1 with kind 1 and a 16-byte
 * secret key makes the 8-byte MAC. */
typedef struct KeyTransformParams {
    uint32_t kind;
    KeyData* key;
    const uint8_t* iv;
    uint32_t ivLength;
} KeyTransformParams;

/* Parameters of KeyData_Derive. */
typedef struct KeyDeriveParams {
    const uint8_t* label;
    uint32_t labelLength;
    const uint8_t* context;
    uint32_t contextLength;
    uint32_t outputSize;
} KeyDeriveParams;

/* Cipher algorithm ids (each fixes a family, a mode and a key length):
 *   1-5 AES-128, 14-18 AES-192, 19-23 AES-256: ECB, CBC, CTR, GCM, CCM in id order;
 *   33-35 the 8-byte-block session cipher with a 16-byte key: ECB, CBC, CTR.
 * Direction: 0 encrypt, 1 decrypt. */
#define KEY_DIRECTION_ENCRYPT 0
#define KEY_DIRECTION_DECRYPT 1

/* The engine. A handle names one engine from its creation to its teardown;
 * afterwards it is refused (-80002), also once a new engine exists. */
int32_t KeyEngine_Acquire(KeyEngine** engine);
int32_t KeyEngine_Release(KeyEngine* engine);
int32_t KeyEngine_GetInfo(KeyEngine* engine, KeyEngineInfo* info);

/* Fills the buffer from the system's cryptographic random source: 0, or -1. */
int32_t KeyEngine_RandomBytes(uint8_t* buffer, uint32_t length);

/* Objects made through the providers. */
int32_t KeyEngine_CreateDataFromBlob(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, KeyData** out);
int32_t KeyEngine_CreateTransform(KeyEngine* engine, uint32_t type, const KeyTransformParams* params,
                                  KeyTransform** out);
int32_t KeyEngine_CreateCipher(KeyEngine* engine, uint32_t algorithm, uint32_t direction, uint32_t flags,
                               const KeyCipherParams* params, KeyData* key, KeyCipher** out);
int32_t KeyData_Derive(KeyData* base, uint32_t derivation, const KeyDeriveParams* params, KeyData** out);

int32_t KeyData_Release(KeyData* data);
int32_t KeyTransform_Release(KeyTransform* transform);
int32_t KeyCipher_Release(KeyCipher* cipher);

int32_t KeyTransform_AddBytes(KeyTransform* transform, const uint8_t* data, uint32_t size);
/* size: in the buffer's size, out the output's size; a null buffer asks for the size. */
int32_t KeyTransform_GetOutput(KeyTransform* transform, uint8_t* buffer, uint32_t* size);

/* outSize: in the buffer's size, out the needed size; a null out asks for the size. */
int32_t KeyCipher_ProcessBuffer(KeyCipher* cipher, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                uint32_t* outSize, const uint8_t* iv, uint32_t ivSize);
/* GCM: additional data before any data; CCM: the additional data of later messages. */
int32_t KeyCipher_AddAuthData(KeyCipher* cipher, const uint8_t* data, uint32_t size);
/* GCM: closes the cipher; encrypting writes the tag, decrypting compares it (-80105). */
int32_t KeyCipher_Finish(KeyCipher* cipher, uint8_t* tag, uint32_t tagLength);

#ifdef __cplusplus
}
#endif
