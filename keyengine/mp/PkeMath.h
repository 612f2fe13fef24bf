/* Multi-precision primitives shared by the exponentiation and the point unit.
 *
 * Numbers are arrays of 32-bit digits, least significant digit first. Every operand of one
 * operation has the same digit count, a multiple of 4 (PkeMath_DigitCount). Carries are
 * returned as 0 or 1, borrows and masks as all-zero or all-one words.
 *
 * Functions that take secret data run in time independent of its value (masks instead of
 * branches), except PkeMath_Reduce and PkeMath_ModDiv, which are meant for public values.
 */
#ifndef RYN_PKEMATH_H
#define RYN_PKEMATH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t PkeDigit;

#ifdef PKE_COUNT_WORK
/* Test builds only: the additions, subtractions and Montgomery multiplications done so far, the
 * measure of the work that must not depend on secret values. */
extern unsigned long PkeMath_WorkCount;
#endif

/* Largest digit count: 8,192 bits. */
#define PKE_MAX_DIGITS 256

/* Digits for a number of byteLength bytes: the bits rounded up to a multiple of 128, at least
 * 128 bits, in 32-bit digits. */
size_t PkeMath_DigitCount(size_t byteLength);

/* Byte length without the trailing zero bytes (the most significant ones). */
size_t PkeMath_TrimmedLength(const uint8_t* bytes, size_t length);

/* Window width of the exponentiation for a modulus of that many significant bytes: 4 bits,
 * or 8 bits above 2,048 bits. */
unsigned PkeMath_WindowBits(size_t modulusBytes);

PkeDigit PkeMath_Add(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b);
/* r := a + (b AND mask); mask all-zero or all-one. Returns the carry. */
PkeDigit PkeMath_AddMasked(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                           PkeDigit mask);
/* r := a - b; returns the borrow as a mask (0 or all-one). */
PkeDigit PkeMath_Sub(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b);
/* 1 when a < b. */
int PkeMath_LessThan(size_t count, const PkeDigit* a, const PkeDigit* b);
int PkeMath_IsZero(size_t count, const PkeDigit* a);
/* All-one when a is zero, all-zero otherwise. */
PkeDigit PkeMath_ZeroMask(size_t count, const PkeDigit* a);
/* r := a where mask is all-one, unchanged where it is all-zero. */
void PkeMath_CopyMasked(size_t count, PkeDigit* r, const PkeDigit* a, PkeDigit mask);

/* Little-endian bytes into digits, zero above; length <= 4 * count. */
void PkeMath_Load(size_t count, PkeDigit* r, const uint8_t* bytes, size_t length);
/* Digits into length little-endian bytes, zero above the digits. */
void PkeMath_Store(size_t count, const PkeDigit* a, uint8_t* bytes, size_t length);
/* r := a << bits; r must differ from a. */
void PkeMath_ShiftLeft(size_t count, PkeDigit* r, const PkeDigit* a, size_t bits);
/* r := a >> 1 */
void PkeMath_ShiftRight1(size_t count, PkeDigit* r, const PkeDigit* a);

/* r := a - b mod n for a, b < n. */
void PkeMath_ModSub(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                    const PkeDigit* n);
/* r := a / 2 mod n for a < n. */
void PkeMath_ModHalve(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* n);

/* n' = -n^-1 mod 2^32 from n's lowest digit (odd). */
PkeDigit PkeMath_MontInverse(PkeDigit n0);
/* r := a * b / R mod n, R = 2^(32 * count). For a * b < n * R the result is below n.
 * r may be a or b. */
void PkeMath_MontMul(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                     PkeDigit nprime, const PkeDigit* n);
/* r := a / R mod n (out of Montgomery form). */
void PkeMath_FromMont(size_t count, PkeDigit* r, const PkeDigit* a, PkeDigit nprime,
                      const PkeDigit* n);
/* r := r mod n by shift-and-subtract (public values). */
void PkeMath_Reduce(size_t count, PkeDigit* r, const PkeDigit* n);
/* r2 := R^2 mod n, one := R mod n (1 in Montgomery form). */
void PkeMath_MontConstants(size_t count, PkeDigit* r2, PkeDigit* one, PkeDigit nprime,
                           const PkeDigit* n);

/* r := table[index] of entries numbers of count digits, reading every entry. */
void PkeMath_Select(size_t count, PkeDigit* r, const PkeDigit* table, size_t entries,
                    size_t index);

/* r := base^e in Montgomery form; base and one (R mod n) in Montgomery form; e as
 * expLength little-endian bytes, scanned in windows of w bits (4 or 8) from
 * bit 8 * expLength - w down. Every window does the same work: w squarings, a masked table
 * look-up and a multiplication. table holds 2^w * count digits. */
void PkeMath_MontPow(size_t count, PkeDigit* r, const PkeDigit* base, const uint8_t* e,
                     size_t expLength, unsigned w, PkeDigit nprime, const PkeDigit* n,
                     const PkeDigit* one, PkeDigit* table);

/* r := a * b^-1 mod p by the binary extended Euclidean algorithm, for a < p and p odd.
 * Its running time depends on the operands: public values only. Returns 1 when b is
 * invertible; otherwise r is not a quotient (b = 0 gives r = 0) and the result is 0. */
int PkeMath_ModDiv(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                   const PkeDigit* p);

/* Overwrites secret working data. */
void PkeMath_Wipe(void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
