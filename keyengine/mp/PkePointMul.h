/* Scalar multiplication of points on y^2 = x^3 + ax + b over a prime field, and the division
 * that turns its result into an affine point.
 *
 * Numbers are little-endian byte strings of (pBits + 7) / 8 bytes. Field elements (a, x, y,
 * X, Y, Z) must be below p; p must be an odd prime of at most PKE_POINT_MAX_BITS bits.
 * Statuses: PkeStatus.h.
 */
#ifndef RYN_PKEPOINTMUL_H
#define RYN_PKEPOINTMUL_H

#include "PkeMath.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PKE_POINT_MAX_BITS 1024
/* 1,024 bits and a spare byte, rounded up to 128 bits. */
#define PKE_POINT_MAX_DIGITS 36

/* out := scalar * (x, y), where the scalar has (pBits + 7) / 8 bytes. With aIsMinus3 non-zero
 * the curve's a is -3 and a is not read. The outputs are (X * Z, Y, Z^3) of the Jacobian result
 * (X, Y, Z), which PkePointDiv turns into the affine point; the point at infinity (a scalar of 0
 * or a multiple of the point's order) comes out with Z = 0. The running time does not depend on
 * the scalar's value, also for scalars of the group order or more. */
int PkePointMul(size_t pBits, const uint8_t* p, const uint8_t* a, int aIsMinus3,
                const uint8_t* x, const uint8_t* y, const uint8_t* scalar, uint8_t* outX,
                uint8_t* outY, uint8_t* outZ);

/* X := X / Z mod p, Y := Y / Z mod p. Z = 0 gives PKE_STATUS_FAILURE and leaves X and Y as
 * they were. Z is inverted by exponentiation (Fermat), in time independent of its value. */
int PkePointDiv(size_t pBits, const uint8_t* p, uint8_t* X, uint8_t* Y, const uint8_t* Z);

/* Building blocks, for the entries above and for tests. */

typedef struct PkeCurve {
    size_t byteLength;   /* (pBits + 7) / 8 */
    size_t count;        /* digits, leaving at least three spare bits above p */
    PkeDigit nprime;
    PkeDigit p[PKE_POINT_MAX_DIGITS];
    PkeDigit r2[PKE_POINT_MAX_DIGITS];  /* R^2 mod p */
    PkeDigit one[PKE_POINT_MAX_DIGITS]; /* 1 in Montgomery form */
} PkeCurve;

/* Sets up the field of p; statuses as the entries. */
int PkeCurve_Init(PkeCurve* curve, size_t pBits, const uint8_t* p);
/* r := the element given as byteLength bytes, in Montgomery form; PKE_STATUS_BAD_FORMAT when it
 * is not below p. */
int PkeCurve_Load(const PkeCurve* curve, PkeDigit* r, const uint8_t* bytes);

/* Points are 3 * count digits: X, Y, Z in Montgomery form (Jacobian coordinates); Z = 0 is the
 * point at infinity. a is the curve's a in Montgomery form, or null for a = -3. out may be an
 * input. */
void PkePoint_Double(const PkeCurve* curve, const PkeDigit* a, const PkeDigit* in,
                     PkeDigit* out);
void PkePoint_Add(const PkeCurve* curve, const PkeDigit* a, const PkeDigit* first,
                  const PkeDigit* second, PkeDigit* out);
void PkePoint_Multiply(const PkeCurve* curve, const PkeDigit* a, const uint8_t* scalar,
                       size_t scalarLength, const PkeDigit* in, PkeDigit* out);

#ifdef __cplusplus
}
#endif

#endif
