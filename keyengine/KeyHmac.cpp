/*
 * Computes an HMAC over a list of pieces with a LibTomCrypt hash looked up by name. All of its
 * working state sits in one stack struct that is zeroed first and wiped at the end. A key longer
 * than the hash block is first replaced by its digest. The key is then padded with 0x36 and hashed
 * with the pieces to give the inner digest, and padded with 0x5c and hashed with that digest to
 * give the output. Any failure zeroes the output.
 */
#include "KeyHmac.h"

#include <tomcrypt.h>

#include <cstring>

namespace {

constexpr size_t MaxBlock = 128; // SHA-512's block, the largest the engine uses
constexpr size_t MaxDigest = 64;

struct HmacState {
    hash_state md;
    uint8_t key[MaxBlock]; // the key, zero-padded to the block (hashed when longer)
    uint8_t pad[MaxBlock];
    uint8_t inner[MaxDigest];
};

} // namespace

bool KeyHmac(const char* hash, const uint8_t* key, size_t keyLength, std::initializer_list<KeyHmacPiece> pieces,
             uint8_t* out, size_t outLength)
{
    const int index = find_hash(hash);
    if (index < 0 || (!key && keyLength) || !out)
        return false;
    const ltc_hash_descriptor& d = hash_descriptor[index];
    const size_t block = d.blocksize;
    const size_t digest = d.hashsize;
    // The padded key must fit the fixed buffers, and the inner digest must fit in a block;
    // outLength must equal the digest size exactly, not merely be at least that size.
    if (block > MaxBlock || digest > MaxDigest || digest > block || outLength != digest)
        return false;

    HmacState s;
    std::memset(&s, 0, sizeof s);
    bool ok = true;
    // An over-long key becomes its digest; either way the bytes after the key stay zero from the
    // memset, which gives the padding to the block.
    if (keyLength > block)
        ok = d.init(&s.md) == CRYPT_OK && d.process(&s.md, key, (unsigned long)keyLength) == CRYPT_OK &&
             d.done(&s.md, s.key) == CRYPT_OK;
    else if (keyLength)
        std::memcpy(s.key, key, keyLength);

    for (size_t i = 0; i < block; ++i)
        s.pad[i] = uint8_t(s.key[i] ^ 0x36);
    ok = ok && d.init(&s.md) == CRYPT_OK && d.process(&s.md, s.pad, (unsigned long)block) == CRYPT_OK;
    for (const KeyHmacPiece& piece : pieces) {
        // Zero-length pieces are skipped even with null data; a null pointer with a nonzero length
        // fails. Once ok is false, no later hash call runs.
        if (ok && piece.length)
            ok = piece.data && d.process(&s.md, piece.data, (unsigned long)piece.length) == CRYPT_OK;
    }
    ok = ok && d.done(&s.md, s.inner) == CRYPT_OK;

    for (size_t i = 0; i < block; ++i)
        s.pad[i] = uint8_t(s.key[i] ^ 0x5c);
    ok = ok && d.init(&s.md) == CRYPT_OK && d.process(&s.md, s.pad, (unsigned long)block) == CRYPT_OK &&
         d.process(&s.md, s.inner, (unsigned long)digest) == CRYPT_OK && d.done(&s.md, out) == CRYPT_OK;

    zeromem(&s, sizeof s);
    // A failed call leaves no partial digest in out.
    if (!ok)
        zeromem(out, outLength);
    return ok;
}
