#pragma once

#include "KeyBytes.h"
#include "KeyEngineInternal.h"

#include <cstdint>
#include <vector>

struct KeyData;

// The glue between key objects and the key cache: cache keys, the protected
// record in which key material is kept in the cache, and the cache short-cut of
// sealed exports.
//
// Protected record (big-endian numbers), L + 25 bytes:
//   0   1  the binding flag of the engine that sealed it (0 or 1)
//   1   20 HMAC-SHA-1 of the payload, keyed with the sealing key
//   21  4  payload length L
//   25  L  the payload, AES-128-CTR under the sealing key; the initial counter
//          block is bytes 1-16 (a synthetic IV, so no two payloads share a key stream)
// The sealing key is the binding key; a record with byte 0 = 0 opens with the
// built-in default key whether or not a binding is set.
namespace KeyGlue {

constexpr uint32_t RecordOverhead = 25;

// With a null record only the needed size is written back. -80005 (size written
// back) for a smaller buffer, -80002 for a null payload or one too long for the
// 32-bit record size,
// -80001 for a failing hash or cipher step.
int32_t seal(KeyEngine* engine, const uint8_t* payload, uint32_t length, uint8_t* record, uint32_t* recordSize);

// Opens a record into `payload`: -80006 for a record shorter than 25 bytes, a
// byte 0 other than 0 or the engine's binding flag, a length that does not add
// up to the record's size, or a digest that does not match; -80004, -80001.
int32_t open(KeyEngine* engine, const uint8_t* record, uint32_t size, KeyBytes::Secret* payload);

// The cache key of identifying data: its SHA-512 digest (configuration bit 0) or a copy.
int32_t cacheKey(KeyEngine* engine, const uint8_t* data, uint32_t length, std::vector<uint8_t>* out);

// Looks the cache key up: -80001 for a length of 0, -80102 when the cache fails;
// absent: 0 with *found false and `value` untouched.
int32_t cacheGet(KeyEngine* engine, const uint8_t* key, uint32_t length, KeyBytes::Buffer* value, bool* found);

// Checks the fixed fields of a sealed export (tag 87, type word 0 or 1, this
// engine's identity) and makes the key object from it: -80003 when the bytes
// are no sealed export, -80006 for a foreign or damaged one.
int32_t importSealed(KeyEngine* engine, const uint8_t* data, uint32_t size, KeyData** out);

// Writes the fixed fields (tag word 87, type word, identity) of a sealed export
// into its first 24 bytes and seals the payload behind them.
int32_t writeSealed(KeyEngine* engine, int32_t type, const uint8_t* payload, uint32_t length, uint8_t* out,
                    uint32_t outSize);

constexpr uint8_t SealedTag = 87;
constexpr uint32_t SealedHeader = 24;

} // namespace KeyGlue

// Stores the key's sealed export in the cache under the cache key of `name`
// (configuration bit 1; nothing without a name). -80102 when the cache refuses it.
int32_t KeyBlob_CacheExport(KeyEngine* engine, KeyData* key, const uint8_t* name, uint32_t length);
