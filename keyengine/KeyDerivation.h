#pragma once

#include "KeyEngine.h"

#include <cstdint>

// Derivation id 9: the SP 800-108 KDF in counter mode with HMAC-SHA-256. Output
// block i (from 1) is HMAC(K, [i]32 || label || 0x00 || context || [8 x size]32),
// numbers big-endian; the output is the first `size` bytes of blocks 1, 2, ...
constexpr uint32_t KeyDerivationKbkdf = 9;

// The counter-mode loop over given fixed input data: block i is HMAC(K, [i]32 || fixed).
int32_t KeyCore_KbkdfFixed(const uint8_t* key, uint32_t keyLength, const uint8_t* fixed, uint32_t fixedLength,
                           uint8_t* out, uint32_t size);
// Raw form, for the binding key and the derivation below; -80001 when a hash
// step fails, -80004.
int32_t KeyCore_Kbkdf(const uint8_t* key, uint32_t keyLength, const uint8_t* label, uint32_t labelLength,
                      const uint8_t* context, uint32_t contextLength, uint8_t* out, uint32_t size);

// KeyData_Derive with id 9: a new secret key of params->outputSize bytes from a
// secret base key. -80003 for another id; -80002 for a base that is no secret
// key, a null label or context with a length, or a size or length of 0 (size) or
// 16 MiB and above; -80004.
int32_t KeyCore_Derive(KeyEngine* engine, KeyData* base, uint32_t derivation, const KeyDeriveParams* params,
                       KeyData** out);
