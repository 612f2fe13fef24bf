/* Multi-precision primitives and the Montgomery layer (see PkeMath.h). */
#include "PkeMath.h"

#include <assert.h>
#include <string.h>

#ifdef PKE_COUNT_WORK
/* Incremented by Add, AddMasked, Sub and MontMul when PKE_COUNT_WORK is defined; nothing here
   resets it. */
unsigned long PkeMath_WorkCount;
#define COUNT_WORK() (++PkeMath_WorkCount)
#else
#define COUNT_WORK() ((void)0)
#endif

/* Rounds the byte length up to 16-byte blocks, at least one, at four 32-bit digits each, so every
   count is a multiple of 4 as the unrolled loops in Add and MontMul need. For example, 129 bytes
   give 9 blocks and 36 digits, and 0 bytes give 4. */
size_t PkeMath_DigitCount(size_t byteLength)
{
    size_t blocks = (byteLength + 15) / 16;
    if (blocks == 0)
        blocks = 1;
    return blocks * 4;
}

/* Little-endian, so the zero bytes at the end are the top ones; all-zero or empty input gives 0. */
size_t PkeMath_TrimmedLength(const uint8_t* bytes, size_t length)
{
    while (length > 0 && bytes[length - 1] == 0)
        --length;
    return length;
}

/* Moduli above 2048 bits get 8-bit windows, a 256-entry table in MontPow; the rest get 4-bit
   windows and 16 entries. Exactly 256 bytes still gets 4. */
unsigned PkeMath_WindowBits(size_t modulusBytes)
{
    return modulusBytes * 8 > 2048 ? 8u : 4u;
}

/* All-one when x is zero. */
static PkeDigit zeroWordMask(PkeDigit x)
{
    /* For x == 0, x - 1 in 64 bits is all ones, so bit 63 is set and 0 - 1 gives all ones. Any
       nonzero 32-bit x gives x - 1 below 2^63, so the mask is 0, with no branch on x. */
    return (PkeDigit)0 - (PkeDigit)(((uint64_t)x - 1) >> 63);
}

/* r may alias a or b, since each digit is read before it is written. The return value is the carry
   out, 0 or 1. */
PkeDigit PkeMath_Add(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b)
{
    COUNT_WORK();
    assert(count % 4 == 0);
    uint64_t c = 0;
    for (size_t i = 0; i < count; i += 4) {
        c += (uint64_t)a[i] + b[i];
        r[i] = (PkeDigit)c;
        c >>= 32;
        c += (uint64_t)a[i + 1] + b[i + 1];
        r[i + 1] = (PkeDigit)c;
        c >>= 32;
        c += (uint64_t)a[i + 2] + b[i + 2];
        r[i + 2] = (PkeDigit)c;
        c >>= 32;
        c += (uint64_t)a[i + 3] + b[i + 3];
        r[i + 3] = (PkeDigit)c;
        c >>= 32;
    }
    assert(c <= 1);
    return (PkeDigit)c;
}

/* Adds b only where mask is all ones, so callers add n back or not without branching. Any count is
   allowed, and the carry out is returned. */
PkeDigit PkeMath_AddMasked(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                           PkeDigit mask)
{
    COUNT_WORK();
    assert(mask == 0 || mask == 0xFFFFFFFFu);
    uint64_t c = 0;
    for (size_t i = 0; i < count; ++i) {
        c += (uint64_t)a[i] + (b[i] & mask);
        r[i] = (PkeDigit)c;
        c >>= 32;
    }
    return (PkeDigit)c;
}

/* A negative digit difference wraps to a 64-bit value with bit 63 set, which is the next borrow.
   The return is all ones when a < b, else 0, exactly the mask AddMasked takes. */
PkeDigit PkeMath_Sub(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b)
{
    COUNT_WORK();
    uint64_t borrow = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t d = (uint64_t)a[i] - b[i] - borrow;
        r[i] = (PkeDigit)d;
        borrow = d >> 63;
    }
    return (PkeDigit)0 - (PkeDigit)borrow;
}

/* Yields 1 for a < b from the final borrow of a - b, without storing the difference. */
int PkeMath_LessThan(size_t count, const PkeDigit* a, const PkeDigit* b)
{
    uint64_t borrow = 0;
    for (size_t i = 0; i < count; ++i)
        borrow = ((uint64_t)a[i] - b[i] - borrow) >> 63;
    return (int)borrow;
}

/* ORs every digit so that only an all-zero number gives the all-ones mask. */
PkeDigit PkeMath_ZeroMask(size_t count, const PkeDigit* a)
{
    PkeDigit acc = 0;
    for (size_t i = 0; i < count; ++i)
        acc |= a[i];
    return zeroWordMask(acc);
}

int PkeMath_IsZero(size_t count, const PkeDigit* a)
{
    return (int)(PkeMath_ZeroMask(count, a) & 1u);
}

void PkeMath_CopyMasked(size_t count, PkeDigit* r, const PkeDigit* a, PkeDigit mask)
{
    assert(mask == 0 || mask == 0xFFFFFFFFu);
    for (size_t i = 0; i < count; ++i)
        r[i] = (r[i] & ~mask) | (a[i] & mask);
}

/* Byte i lands in digit i / 4 at bit 8 * (i % 4); for example, byte 5 fills bits 8-15 of digit 1.
   Digits above the bytes are zeroed first. */
void PkeMath_Load(size_t count, PkeDigit* r, const uint8_t* bytes, size_t length)
{
    assert(length <= 4 * count);
    memset(r, 0, count * sizeof *r);
    for (size_t i = 0; i < length; ++i)
        r[i / 4] |= (PkeDigit)bytes[i] << (8 * (i % 4));
}

/* Writes exactly length bytes, with zeros for any byte beyond the digits. */
void PkeMath_Store(size_t count, const PkeDigit* a, uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        bytes[i] = i < 4 * count ? (uint8_t)(a[i / 4] >> (8 * (i % 4))) : 0;
}

/* Bits shifted past the top digit are lost. The shift != 0 test avoids shifting the neighbour
   digit by 32. */
void PkeMath_ShiftLeft(size_t count, PkeDigit* r, const PkeDigit* a, size_t bits)
{
    assert(r != a);
    const size_t words = bits / 32;
    const unsigned shift = (unsigned)(bits % 32);
    for (size_t i = count; i-- > 0;) {
        PkeDigit v = 0;
        if (i >= words) {
            v = a[i - words] << shift;
            if (shift != 0 && i > words)
                v |= a[i - words - 1] >> (32 - shift);
        }
        r[i] = v;
    }
}

/* Works in place, since a[i + 1] is read before that digit is rewritten; count must be at least 1. */
void PkeMath_ShiftRight1(size_t count, PkeDigit* r, const PkeDigit* a)
{
    for (size_t i = 0; i + 1 < count; ++i)
        r[i] = (a[i] >> 1) | (a[i + 1] << 31);
    r[count - 1] = a[count - 1] >> 1;
}

/* For a, b < n: when a - b borrows, adding n brings the wrapped difference back into range. */
void PkeMath_ModSub(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                    const PkeDigit* n)
{
    const PkeDigit borrow = PkeMath_Sub(count, r, a, b);
    PkeMath_AddMasked(count, r, r, n, borrow);
}

/* Needs odd n. An odd a gets n added, making it even, and the carry out of that sum becomes the
   top bit after the shift. Example: a = 3, n = 7 gives 10, halved to 5, and 2 * 5 = 10 ≡ 3. */
void PkeMath_ModHalve(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* n)
{
    const PkeDigit odd = (PkeDigit)0 - (a[0] & 1u);
    const PkeDigit carry = PkeMath_AddMasked(count, r, a, n, odd);
    PkeMath_ShiftRight1(count, r, r);
    r[count - 1] |= carry << 31;
}

/* r := a + b mod n for a, b < n; the sum may carry out of the digits. */
static void modAdd(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                   const PkeDigit* n)
{
    /* carry - 1 is all ones only when the sum did not carry; together with a borrow, that means
       the true sum was below n, so n goes back. */
    const PkeDigit carry = PkeMath_Add(count, r, a, b);
    const PkeDigit borrow = PkeMath_Sub(count, r, r, n);
    /* The subtraction borrowed beyond the carry: the sum was below n. */
    PkeMath_AddMasked(count, r, r, n, borrow & (carry - 1u));
}

/* Returns -1/n0 mod 2^32, as the final assert checks. An odd x has x*x ≡ 1 mod 8, so x(2 - x*x) is
   x's inverse to 6 bits, negated here. Each step y(2 + xy) doubles the correct bits, so four steps
   reach 96, past 32. */
PkeDigit PkeMath_MontInverse(PkeDigit n0)
{
    assert((n0 & 1u) == 1u);
    const PkeDigit x = n0;
    PkeDigit y = (2u - x * x) * (0u - x);
    for (int i = 0; i < 4; ++i)
        y = (x * y + 2u) * y;
    assert(y * (0u - x) == 1u);
    return y;
}

/* r := a * b / R mod n with R = 2^(32*count), one digit of a at a time: add ai*b into t, then add
   m*n to zero the lowest digit, then drop that digit. With a < R and b < n, t ends below 2n, so
   one conditional subtraction suffices. r may alias a or b. */
void PkeMath_MontMul(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                     PkeDigit nprime, const PkeDigit* n)
{
    COUNT_WORK();
    assert(count % 4 == 0 && count <= PKE_MAX_DIGITS);
    /* t[-1] takes the digit shifted out by each reduction step. */
    PkeDigit buffer[PKE_MAX_DIGITS + 3];
    PkeDigit* t = buffer + 1;
    /* Only the count + 3 digits that t[-1] to t[count + 1] cover are cleared. */
    memset(buffer, 0, (count + 3) * sizeof *buffer);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t ai = a[i];
        uint64_t c = 0;
        for (size_t j = 0; j < count; j += 4) {
            c += t[j] + ai * b[j];
            t[j] = (PkeDigit)c;
            c >>= 32;
            c += t[j + 1] + ai * b[j + 1];
            t[j + 1] = (PkeDigit)c;
            c >>= 32;
            c += t[j + 2] + ai * b[j + 2];
            t[j + 2] = (PkeDigit)c;
            c >>= 32;
            c += t[j + 3] + ai * b[j + 3];
            t[j + 3] = (PkeDigit)c;
            c >>= 32;
        }
        c += t[count];
        t[count] = (PkeDigit)c;
        t[count + 1] = (PkeDigit)(c >> 32);

        /* t += m * n makes the lowest digit zero; store everything one digit down. */
        const uint64_t m = (PkeDigit)(t[0] * nprime);
        c = 0;
        for (size_t j = 0; j < count; j += 4) {
            c += t[j] + m * n[j];
            t[j - 1] = (PkeDigit)c;
            c >>= 32;
            c += t[j + 1] + m * n[j + 1];
            t[j] = (PkeDigit)c;
            c >>= 32;
            c += t[j + 2] + m * n[j + 2];
            t[j + 1] = (PkeDigit)c;
            c >>= 32;
            c += t[j + 3] + m * n[j + 3];
            t[j + 2] = (PkeDigit)c;
            c >>= 32;
        }
        assert(t[-1] == 0);
        c += t[count];
        t[count - 1] = (PkeDigit)c;
        /* After the shift, t[count] gathers both top carries, so t spans count + 1 digits again. */
        t[count] = t[count + 1] + (PkeDigit)(c >> 32);
    }
    assert(t[count] <= 1);
    /* When t[count] is 1, t is at least R, which exceeds n, and the borrow out of the low digits
       is absorbed by that top digit. */
    const PkeDigit borrow = PkeMath_Sub(count, r, t, n);
    /* Add n back when the subtraction borrowed beyond t's top digit. */
    const PkeDigit mask = borrow & ~((PkeDigit)0 - t[count]);
    PkeMath_AddMasked(count, r, r, n, mask);
}

/* Montgomery multiplication by plain 1 gives a*R * 1 / R = a. */
void PkeMath_FromMont(size_t count, PkeDigit* r, const PkeDigit* a, PkeDigit nprime,
                      const PkeDigit* n)
{
    PkeDigit one[PKE_MAX_DIGITS];
    memset(one, 0, count * sizeof *one);
    one[0] = 1;
    PkeMath_MontMul(count, r, a, one, nprime, n);
}

/* Example: a top nonzero digit of 5 at index 1 gives 32 + 3 = 35 bits; zero gives 0. */
static size_t bitLength(size_t count, const PkeDigit* a)
{
    for (size_t i = count; i-- > 0;) {
        if (a[i] != 0) {
            size_t bits = i * 32;
            for (PkeDigit v = a[i]; v != 0; v >>= 1)
                ++bits;
            return bits;
        }
    }
    return 0;
}

/* Shift-and-subtract reduction: n is shifted up to r's bit length, which fits in count digits,
   then one trial subtraction is made per bit position, undone by the masked add when it borrows. */
void PkeMath_Reduce(size_t count, PkeDigit* r, const PkeDigit* n)
{
    const size_t rBits = bitLength(count, r);
    const size_t nBits = bitLength(count, n);
    assert(nBits > 0);
    if (rBits < nBits)
        return;
    PkeDigit shifted[PKE_MAX_DIGITS];
    /* Example: r of 40 bits and n of 35 bits shift n by 5 and make six trial subtractions, at
       shifts 5 down to 0. */
    const size_t steps = rBits - nBits;
    PkeMath_ShiftLeft(count, shifted, n, steps);
    for (size_t s = 0; s <= steps; ++s) {
        const PkeDigit borrow = PkeMath_Sub(count, r, r, shifted);
        PkeMath_AddMasked(count, r, r, shifted, borrow);
        PkeMath_ShiftRight1(count, shifted, shifted);
    }
}

/* Gives one = R mod n and r2 = R^2 mod n, with only a bit-length reduction of R - n and Montgomery
   multiplications. */
void PkeMath_MontConstants(size_t count, PkeDigit* r2, PkeDigit* one, PkeDigit nprime,
                           const PkeDigit* n)
{
    PkeDigit zero[PKE_MAX_DIGITS];
    PkeDigit two[PKE_MAX_DIGITS];
    memset(zero, 0, count * sizeof *zero);
    /* -n mod R, reduced mod n, is R mod n; doubled it is 2 in Montgomery form. */
    PkeMath_Sub(count, one, zero, n);
    PkeMath_Reduce(count, one, n);
    modAdd(count, two, one, one, n);
    /* 2^(32 * count) in Montgomery form is R^2 mod n: square and multiply by 2 along the
     * bits of the exponent, from its top bit (already in two) down. */
    const size_t e = 32 * count;
    /* top is e's highest set bit. Example: count 4 gives e = 128 = 2^7, so seven squarings and no
       multiplications take 2 to 2^128, whose Montgomery form 2^128 * R is R^2 mod n. */
    int top = 63;
    while (((uint64_t)e >> top) == 0)
        --top;
    memcpy(r2, two, count * sizeof *r2);
    for (int bit = top - 1; bit >= 0; --bit) {
        PkeMath_MontMul(count, r2, r2, r2, nprime, n);
        if ((e >> bit) & 1u)
            PkeMath_MontMul(count, r2, r2, two, nprime, n);
    }
}

/* Reads every entry and keeps only the one numbered index through a mask, so the memory touched is
   the same for any index; an index at or beyond entries gives zero. */
void PkeMath_Select(size_t count, PkeDigit* r, const PkeDigit* table, size_t entries,
                    size_t index)
{
    memset(r, 0, count * sizeof *r);
    for (size_t e = 0; e < entries; ++e) {
        const PkeDigit mask = zeroWordMask((PkeDigit)(e ^ index));
        const PkeDigit* entry = table + e * count;
        for (size_t i = 0; i < count; ++i)
            r[i] |= entry[i] & mask;
    }
}

/* base and one must already be in Montgomery form, and table must hold 2^w * count digits; r
   receives base^e in Montgomery form. */
void PkeMath_MontPow(size_t count, PkeDigit* r, const PkeDigit* base, const uint8_t* e,
                     size_t expLength, unsigned w, PkeDigit nprime, const PkeDigit* n,
                     const PkeDigit* one, PkeDigit* table)
{
    assert(w == 4 || w == 8);
    const size_t entries = (size_t)1 << w;
    memcpy(table, one, count * sizeof *table);
    memcpy(table + count, base, count * sizeof *table);
    /* Entry i ends as base^i: an even i squares entry i/2, and an odd i multiplies entry i-1 by
       base. */
    for (size_t i = 2; i < entries; ++i) {
        PkeDigit* entry = table + i * count;
        if (i % 2 == 0)
            PkeMath_MontMul(count, entry, table + (i / 2) * count, table + (i / 2) * count,
                            nprime, n);
        else
            PkeMath_MontMul(count, entry, table + (i - 1) * count, base, nprime, n);
    }

    PkeDigit acc[PKE_MAX_DIGITS];
    PkeDigit entry[PKE_MAX_DIGITS];
    memcpy(acc, one, count * sizeof *acc);
    const unsigned windowMask = (unsigned)entries - 1u;
    /* Windows run from the exponent's top bit down; 8*expLength is a multiple of 8 and w is 4 or
       8, so no window crosses a byte. Example: e = 0xA3, w = 4: window 10 gives base^10, four
       squarings give base^160, and window 3 gives base^163. */
    for (size_t pos = 8 * expLength; pos >= w;) {
        pos -= w;
        /* The first window skips the squarings because acc is still one. */
        if (pos + w != 8 * expLength) {
            for (unsigned k = 0; k < w; ++k)
                PkeMath_MontMul(count, acc, acc, acc, nprime, n);
        }
        const unsigned value = ((unsigned)e[pos / 8] >> (pos % 8)) & windowMask;
        PkeMath_Select(count, entry, table, entries, value);
        /* Every window multiplies, entry 0 being one, so a zero window costs the same as any
           other; with expLength 0 the loop never runs and r is one. */
        PkeMath_MontMul(count, acc, acc, entry, nprime, n);
    }
    memcpy(r, acc, count * sizeof *r);
    PkeMath_Wipe(acc, sizeof acc);
    PkeMath_Wipe(entry, sizeof entry);
}

/* Binary extended Euclid for a / b mod odd p. It keeps x1 * b ≡ a * u and x2 * b ≡ a * v mod p, so
   when u reaches 0 with v equal to 1, x2 * b ≡ a. It returns 1 only in that case, when gcd(b, p)
   is 1. */
int PkeMath_ModDiv(size_t count, PkeDigit* r, const PkeDigit* a, const PkeDigit* b,
                   const PkeDigit* p)
{
    assert((p[0] & 1u) == 1u);
    assert(PkeMath_LessThan(count, a, p));
    PkeDigit u[PKE_MAX_DIGITS], v[PKE_MAX_DIGITS], x1[PKE_MAX_DIGITS], x2[PKE_MAX_DIGITS];
    memcpy(u, b, count * sizeof *u);
    memcpy(v, p, count * sizeof *v);
    memcpy(x1, a, count * sizeof *x1);
    memset(x2, 0, count * sizeof *x2);
    /* Each pass makes u and v odd before one is subtracted from the other, so v never reaches
       zero. A zero b skips the loop and returns 0 unless p is 1. */
    while (!PkeMath_IsZero(count, u)) {
        while ((u[0] & 1u) == 0) {
            PkeMath_ShiftRight1(count, u, u);
            PkeMath_ModHalve(count, x1, x1, p);
        }
        while ((v[0] & 1u) == 0) {
            PkeMath_ShiftRight1(count, v, v);
            PkeMath_ModHalve(count, x2, x2, p);
        }
        if (PkeMath_LessThan(count, u, v)) {
            PkeMath_Sub(count, v, v, u);
            PkeMath_ModSub(count, x2, x2, x1, p);
        } else {
            PkeMath_Sub(count, u, u, v);
            PkeMath_ModSub(count, x1, x1, x2, p);
        }
    }
    memcpy(r, x2, count * sizeof *r);
    /* v ends as gcd(b, p). */
    PkeDigit one[PKE_MAX_DIGITS];
    memset(one, 0, count * sizeof *one);
    one[0] = 1;
    return memcmp(v, one, count * sizeof *v) == 0;
}

void PkeMath_Wipe(void* data, size_t size)
{
    /* Stores through a volatile pointer must all be performed, so the compiler cannot drop the
       wipe even though the memory is not read again. */
    volatile uint8_t* bytes = (volatile uint8_t*)data;
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}
