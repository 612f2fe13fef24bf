#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// HMAC (RFC 2104) on LibTomCrypt's hash primitives. Every byte of its state (the
// padded key, the hash state, the inner digest) lives on this function's stack
// and is wiped before it returns. LibTomCrypt's own hmac_* functions keep the
// key and the output in heap blocks that they free without wiping.
struct KeyHmacPiece {
    const uint8_t* data;
    size_t length;
};

// The HMAC of the pieces, in order, under `key` with the hash of that name
// ("sha1", "sha256"); out receives the full digest, `outLength` must be its size.
// False when the hash is unknown or a hash step fails.
bool KeyHmac(const char* hash, const uint8_t* key, size_t keyLength, std::initializer_list<KeyHmacPiece> pieces,
             uint8_t* out, size_t outLength);
