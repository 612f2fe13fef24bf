/* Modular exponentiation: out := base^exponent mod modulus.
 *
 * Numbers are little-endian byte strings; trailing zero bytes (the most significant ones) are
 * ignored on input; the result is written in modulusLength bytes, zero-filled above.
 * The modulus must be odd and greater than 1, with at most PKE_EXPMOD_MAX_BITS significant
 * bits; the base has modulusLength bytes and no more significant bytes than the modulus (a base
 * at or above the modulus is reduced); the exponent is at most PKE_EXPMOD_MAX_BITS long and may
 * be empty (the result is then 1). The running time does not depend on the values of the base
 * and the exponent, only on the modulus's length and the exponent's significant length: zero top
 * bytes of the exponent are trimmed first, so the time shows how long it really is.
 * Statuses: PkeStatus.h.
 */
#ifndef RYN_PKEEXPMOD_H
#define RYN_PKEEXPMOD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PKE_EXPMOD_MAX_BITS 8192

int PkeExpmod(size_t modulusLength, const uint8_t* base, const uint8_t* modulus,
              const uint8_t* exponent, size_t exponentLength, uint8_t* out);

/* The same with the lengths in bits, each rounded up to whole bytes. */
int PkeExpmodBits(size_t modulusBits, size_t exponentBits, const uint8_t* base,
                  const uint8_t* exponent, const uint8_t* modulus, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
