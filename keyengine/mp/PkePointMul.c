/* Jacobian point arithmetic in Montgomery form and its entries (see PkePointMul.h).
 *
 * The digit count leaves at least three spare bits above p, so p < R / 8 and the unreduced
 * sums below (at most 4p) stay below R. Every Montgomery product is taken of factors whose
 * product is below p * R, which keeps each product below p; the subtractions then need one
 * addition of p at most.
 */
#include "PkePointMul.h"

#include "PkeStatus.h"

#include <string.h>

#define K PKE_POINT_MAX_DIGITS

static void mul(const PkeCurve* c, PkeDigit* r, const PkeDigit* a, const PkeDigit* b)
{
    PkeMath_MontMul(c->count, r, a, b, c->nprime, c->p);
}

int PkeCurve_Init(PkeCurve* curve, size_t pBits, const uint8_t* p)
{
    if (!curve || !p || pBits < 2 || pBits > PKE_POINT_MAX_BITS)
        return PKE_STATUS_INVALID_PARAMETER;
    const size_t length = (pBits + 7) / 8;
    const size_t pLength = PkeMath_TrimmedLength(p, length);
    if (pLength == 0 || (p[0] & 1u) == 0 || (pLength == 1 && p[0] == 1))
        return PKE_STATUS_BAD_FORMAT;
    /* A byte of headroom when the top byte uses any of its top three bits. */
    const size_t headroom = (p[pLength - 1] & 0xE0u) != 0 ? 1 : 0;
    memset(curve, 0, sizeof *curve);
    curve->byteLength = length;
    curve->count = PkeMath_DigitCount(pLength + headroom);
    PkeMath_Load(curve->count, curve->p, p, pLength);
    curve->nprime = PkeMath_MontInverse(curve->p[0]);
    PkeMath_MontConstants(curve->count, curve->r2, curve->one, curve->nprime, curve->p);
    return PKE_STATUS_OK;
}

int PkeCurve_Load(const PkeCurve* curve, PkeDigit* r, const uint8_t* bytes)
{
    const size_t length = PkeMath_TrimmedLength(bytes, curve->byteLength);
    if (length > 4 * curve->count)
        return PKE_STATUS_BAD_FORMAT;
    PkeMath_Load(curve->count, r, bytes, length);
    if (!PkeMath_LessThan(curve->count, r, curve->p))
        return PKE_STATUS_BAD_FORMAT;
    mul(curve, r, r, curve->r2);
    return PKE_STATUS_OK;
}

void PkePoint_Double(const PkeCurve* c, const PkeDigit* a, const PkeDigit* in, PkeDigit* out)
{
    const size_t k = c->count;
    const PkeDigit* p = c->p;
    const PkeDigit* X = in;
    const PkeDigit* Y = in + k;
    const PkeDigit* Z = in + 2 * k;
    PkeDigit m[K], t1[K], t2[K], y2[K], w[K], t[K], s[K], r[3 * K];
    PkeDigit* x3 = r;
    PkeDigit* y3 = r + k;
    PkeDigit* z3 = r + 2 * k;

    if (!a) {
        /* M := 3 (X - Z^2)(X + Z^2) */
        mul(c, t1, Z, Z);
        PkeMath_ModSub(k, t2, X, t1, p);
        PkeMath_Add(k, t1, X, t1);
        mul(c, t1, t2, t1);
        PkeMath_Add(k, m, t1, t1);
        PkeMath_Add(k, m, m, t1);
    } else {
        /* M := 3 X^2 + a Z^4 */
        mul(c, t1, X, X);
        PkeMath_Add(k, m, t1, t1);
        PkeMath_Add(k, m, m, t1);
        mul(c, t1, Z, Z);
        mul(c, t1, t1, t1);
        mul(c, t1, a, t1);
        PkeMath_Add(k, m, m, t1);
    }
    /* M < 4p; two masked subtractions of p bring it below 2p, so that M^2 < p R. */
    PkeMath_ModSub(k, m, m, p, p);
    PkeMath_ModSub(k, m, m, p, p);

    PkeMath_Add(k, y2, Y, Y);
    mul(c, z3, y2, Z);
    mul(c, w, y2, y2);          /* 4 Y^2 */
    mul(c, t, w, w);
    PkeMath_ModHalve(k, t, t, p); /* 8 Y^4 */
    mul(c, s, w, X);            /* 4 X Y^2 */
    mul(c, x3, m, m);
    PkeMath_ModSub(k, x3, x3, s, p);
    PkeMath_ModSub(k, x3, x3, s, p);
    PkeMath_ModSub(k, y3, s, x3, p);
    mul(c, y3, m, y3);
    PkeMath_ModSub(k, y3, y3, t, p);
    memcpy(out, r, 3 * k * sizeof *r);
}

void PkePoint_Add(const PkeCurve* c, const PkeDigit* a, const PkeDigit* first,
                  const PkeDigit* second, PkeDigit* out)
{
    const size_t k = c->count;
    const PkeDigit* p = c->p;
    const PkeDigit* X1 = first;
    const PkeDigit* Y1 = first + k;
    const PkeDigit* Z1 = first + 2 * k;
    const PkeDigit* X2 = second;
    const PkeDigit* Y2 = second + k;
    const PkeDigit* Z2 = second + 2 * k;
    PkeDigit z1z1[K], z2z2[K], u1[K], u2[K], s1[K], s2[K], h[K], d[K], r[3 * K];
    PkeDigit* x3 = r;
    PkeDigit* y3 = r + k;
    PkeDigit* z3 = r + 2 * k;

    mul(c, z1z1, Z1, Z1);
    mul(c, z2z2, Z2, Z2);
    mul(c, u1, X1, z2z2);
    mul(c, u2, X2, z1z1);
    mul(c, s1, Y1, Z2);
    mul(c, s1, s1, z2z2);
    mul(c, s2, Y2, Z1);
    mul(c, s2, s2, z1z1);
    PkeMath_ModSub(k, h, u2, u1, p);
    PkeMath_ModSub(k, d, s2, s1, p);

    const PkeDigit firstInfinite = PkeMath_ZeroMask(k, Z1);
    const PkeDigit secondInfinite = PkeMath_ZeroMask(k, Z2);
    const PkeDigit equal = PkeMath_ZeroMask(k, h) & PkeMath_ZeroMask(k, d) & ~firstInfinite
        & ~secondInfinite;
    /* Two equal finite points (a scalar of the group order or more brings the accumulator onto
     * its table point) need the doubling. It is computed every time and chosen by mask, so that
     * the work does not depend on the points. */
    PkeDigit doubled[3 * K], hh[K], hhh[K], v[K];
    PkePoint_Double(c, a, first, doubled);
    mul(c, hh, h, h);
    mul(c, hhh, h, hh);
    mul(c, v, u1, hh);
    mul(c, x3, d, d);
    PkeMath_ModSub(k, x3, x3, hhh, p);
    PkeMath_ModSub(k, x3, x3, v, p);
    PkeMath_ModSub(k, x3, x3, v, p);
    PkeMath_ModSub(k, y3, v, x3, p);
    mul(c, y3, d, y3);
    mul(c, s1, s1, hhh);
    PkeMath_ModSub(k, y3, y3, s1, p);
    mul(c, z3, Z1, Z2);
    mul(c, z3, z3, h);
    PkeMath_CopyMasked(3 * k, r, doubled, equal);
    PkeMath_CopyMasked(3 * k, r, second, firstInfinite);
    PkeMath_CopyMasked(3 * k, r, first, secondInfinite);
    memcpy(out, r, 3 * k * sizeof *r);
}

void PkePoint_Multiply(const PkeCurve* c, const PkeDigit* a, const uint8_t* scalar,
                       size_t scalarLength, const PkeDigit* in, PkeDigit* out)
{
    const size_t k = c->count;
    const size_t size = 3 * k;
    /* Entry 0 is the point at infinity, entries 1 to 15 are P to 15P. */
    PkeDigit table[16 * 3 * K];
    PkeDigit acc[3 * K], entry[3 * K];
    memcpy(table, c->one, k * sizeof *table);
    memcpy(table + k, c->one, k * sizeof *table);
    memset(table + 2 * k, 0, k * sizeof *table);
    memcpy(table + size, in, size * sizeof *table);
    for (size_t i = 2; i < 16; ++i) {
        if (i % 2 == 0)
            PkePoint_Double(c, a, table + (i / 2) * size, table + i * size);
        else
            PkePoint_Add(c, a, table + (i - 1) * size, table + size, table + i * size);
    }

    /* Every nibble, from the most significant: four doublings, a masked look-up and an
     * addition, whatever the nibble's value. Nibble i is the high half of byte i / 2 for odd
     * i, the low half for even i. */
    memcpy(acc, table, size * sizeof *acc);
    for (size_t nibble = 2 * scalarLength; nibble-- > 0;) {
        if (nibble + 1 != 2 * scalarLength) {
            for (int d = 0; d < 4; ++d)
                PkePoint_Double(c, a, acc, acc);
        }
        const unsigned value = ((unsigned)scalar[nibble / 2] >> (4 * (nibble & 1u))) & 15u;
        PkeMath_Select(size, entry, table, 16, value);
        PkePoint_Add(c, a, acc, entry, acc);
    }
    memcpy(out, acc, size * sizeof *out);
    PkeMath_Wipe(table, 16 * size * sizeof *table);
    PkeMath_Wipe(acc, sizeof acc);
    PkeMath_Wipe(entry, sizeof entry);
}

int PkePointMul(size_t pBits, const uint8_t* p, const uint8_t* a, int aIsMinus3,
                const uint8_t* x, const uint8_t* y, const uint8_t* scalar, uint8_t* outX,
                uint8_t* outY, uint8_t* outZ)
{
    if (!p || !x || !y || !scalar || !outX || !outY || !outZ || (!aIsMinus3 && !a))
        return PKE_STATUS_INVALID_PARAMETER;
    PkeCurve curve;
    int status = PkeCurve_Init(&curve, pBits, p);
    if (status != PKE_STATUS_OK)
        return status;
    const size_t k = curve.count;
    PkeDigit aM[K], point[3 * K], t[K];
    if (!aIsMinus3 && (status = PkeCurve_Load(&curve, aM, a)) != PKE_STATUS_OK)
        return status;
    if ((status = PkeCurve_Load(&curve, point, x)) != PKE_STATUS_OK
        || (status = PkeCurve_Load(&curve, point + k, y)) != PKE_STATUS_OK)
        return status;
    memcpy(point + 2 * k, curve.one, k * sizeof *point);

    PkePoint_Multiply(&curve, aIsMinus3 ? NULL : aM, scalar, curve.byteLength, point, point);

    /* (X Z, Y, Z^3), out of Montgomery form. */
    const PkeDigit* X = point;
    const PkeDigit* Y = point + k;
    const PkeDigit* Z = point + 2 * k;
    mul(&curve, t, X, Z);
    PkeMath_FromMont(k, t, t, curve.nprime, curve.p);
    PkeMath_Store(k, t, outX, curve.byteLength);
    PkeMath_FromMont(k, t, Y, curve.nprime, curve.p);
    PkeMath_Store(k, t, outY, curve.byteLength);
    mul(&curve, t, Z, Z);
    mul(&curve, t, t, Z);
    PkeMath_FromMont(k, t, t, curve.nprime, curve.p);
    PkeMath_Store(k, t, outZ, curve.byteLength);
    PkeMath_Wipe(point, sizeof point);
    PkeMath_Wipe(t, sizeof t);
    return PKE_STATUS_OK;
}

int PkePointDiv(size_t pBits, const uint8_t* p, uint8_t* X, uint8_t* Y, const uint8_t* Z)
{
    if (!p || !X || !Y || !Z)
        return PKE_STATUS_INVALID_PARAMETER;
    PkeCurve curve;
    int status = PkeCurve_Init(&curve, pBits, p);
    if (status != PKE_STATUS_OK)
        return status;
    const size_t k = curve.count;
    PkeDigit x[K], y[K], z[K], inverse[K], t[K], table[16 * K];
    if ((status = PkeCurve_Load(&curve, x, X)) != PKE_STATUS_OK
        || (status = PkeCurve_Load(&curve, y, Y)) != PKE_STATUS_OK
        || (status = PkeCurve_Load(&curve, z, Z)) != PKE_STATUS_OK)
        return status;
    if (PkeMath_IsZero(k, z))
        return PKE_STATUS_FAILURE;

    /* Z^-1 = Z^(p - 2); a Z without an inverse (p not prime) fails the check below. */
    uint8_t exponent[PKE_POINT_MAX_BITS / 8 + 1];
    PkeDigit two[K];
    memset(two, 0, k * sizeof *two);
    two[0] = 2;
    PkeMath_Sub(k, t, curve.p, two);
    PkeMath_Store(k, t, exponent, curve.byteLength);
    PkeMath_MontPow(k, inverse, z, exponent, curve.byteLength, 4, curve.nprime, curve.p,
                    curve.one, table);
    mul(&curve, t, z, inverse);
    if (memcmp(t, curve.one, k * sizeof *t) != 0)
        status = PKE_STATUS_FAILURE;

    if (status == PKE_STATUS_OK) {
        mul(&curve, x, x, inverse);
        mul(&curve, y, y, inverse);
        PkeMath_FromMont(k, x, x, curve.nprime, curve.p);
        PkeMath_FromMont(k, y, y, curve.nprime, curve.p);
        PkeMath_Store(k, x, X, curve.byteLength);
        PkeMath_Store(k, y, Y, curve.byteLength);
    }
    PkeMath_Wipe(table, sizeof table);
    PkeMath_Wipe(inverse, sizeof inverse);
    return status;
}
