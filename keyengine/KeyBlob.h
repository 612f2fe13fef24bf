#pragma once

#include "KeyEngineInternal.h"

#include <cstdint>

struct KeyData;

// The wrapped key blob: a key wrapped under the engine's export key, as keys
// travel between engines. Numbers big-endian; tag words as in KeyBytes.h.
//
//   header (89 bytes)
//   0   4   tag word 55            33  16  identity of the writing engine
//   4   1   format (1 or 2)        49  16  salt
//   5   4   key type (0, 1)        65  4   section count (1, or 2 with data)
//   9   4   key size (bytes; bits for a private key)
//   13  4   export key version     69  20  HMAC-SHA-1(salt, bytes 0-68)
//   17  16  export key identifier
//   key section
//   89  4   tag word 197
//   93  4   key length L
//   97  R   wrapped blocks, R = floor(L / 16) x 16 + 16 (a zero block follows a
//           whole last block)
//   97+R 20 key MAC: HMAC-SHA-1(reversed salt, the L key bytes), reversed
//   optional data section: tag word 168, D, D bytes, HMAC-SHA-1(salt, data)
//
// Block i is wrapped as AES-128(B_i XOR rev(C_i XOR M)) under the export key,
// C_0 the salt and C_i wrapped block i - 1, M the mask: the binding key in
// format 2 (with the default key as a second try when unwrapping), the default
// key in format 1. Format-1 blobs are unwrapped without a key MAC check: they
// carry no integrity check of the key, and this engine writes only format 2.
constexpr uint32_t KeyBlobHeaderSize = 89;
constexpr uint8_t KeyBlobTag = 55;
constexpr uint8_t KeyBlobSectionTag = 197;
constexpr uint8_t KeyBlobDataTag = 168;

struct KeyBlobHeader {
    uint32_t format = 0;
    uint32_t version = 0;
    uint32_t type = 0;
    uint32_t keySize = 0;
    uint32_t sections = 0;
    uint8_t identity[16] = {};
    uint8_t salt[16] = {};
};

// floor(L / 16) x 16 + 133, plus D + 28 with data.
uint64_t KeyBlob_Size(uint32_t keyLength, uint32_t dataLength);

// Checks the header: -80006 for 5 bytes or less, a format other than 1 or 2,
// fewer than 117 bytes, no sections, a header HMAC that differs or fewer than
// 89 + 28 x sections bytes; -80003 when the tag is not 55; -80103 for a version
// above the current one; -80104 for an identifier that does not match.
int32_t KeyBlob_ParseHeader(KeyEngine* engine, const uint8_t* blob, uint32_t size, KeyBlobHeader* out);

// HMAC-SHA-1 of header bytes 0-68 keyed with the salt at 49; false when a hash step fails.
bool KeyBlob_HeaderMac(const uint8_t* header, uint8_t mac[20]);

// The blob of a key object: export form 1 of provider 11 (private keys, type 1)
// and 12 (secret keys, type 0). -80003 for another form or type.
int32_t KeyBlob_Export(KeyEngine* engine, uint32_t type, KeyData* key, uint32_t form, uint8_t* buffer,
                       uint32_t* size);
// Imports a blob of the type: -80003 for another tag or type, -80103, -80104, -80006.
int32_t KeyBlob_Import(KeyEngine* engine, uint32_t type, const uint8_t* blob, uint32_t size, KeyData** out);
// The same key under the current export key; -80103 unless the blob's version is older.
int32_t KeyBlob_Rewrap(KeyEngine* engine, uint32_t type, const uint8_t* blob, uint32_t size, uint8_t* buffer,
                       uint32_t* bufferSize);
