/* Modular exponentiation with Montgomery arithmetic and fixed windows (see PkeExpmod.h). */
#include "PkeExpmod.h"

#include "PkeMath.h"
#include "PkeStatus.h"

#include <stdlib.h>
#include <string.h>

/* 1024 bytes for 8192 bits; it bounds both the modulus and the exponent lengths. */
#define MAX_BYTES (PKE_EXPMOD_MAX_BITS / 8)

/* Null pointers or out-of-range lengths give an invalid-parameter status. An even, zero or
   one-valued modulus, or a base with more significant bytes than the modulus, gives bad format. An
   empty exponent may be null. */
static int checkArguments(size_t modulusLength, const uint8_t* base, const uint8_t* modulus,
                          const uint8_t* exponent, size_t exponentLength, const uint8_t* out)
{
    if (!base || !modulus || !out || (exponentLength > 0 && !exponent))
        return PKE_STATUS_INVALID_PARAMETER;
    if (modulusLength == 0 || modulusLength > MAX_BYTES || exponentLength > MAX_BYTES)
        return PKE_STATUS_INVALID_PARAMETER;
    const size_t nLength = PkeMath_TrimmedLength(modulus, modulusLength);
    /* modulus[0] is the least significant byte, so its low bit is the modulus's parity. */
    if (nLength == 0 || (modulus[0] & 1u) == 0 || (nLength == 1 && modulus[0] == 1))
        return PKE_STATUS_BAD_FORMAT;
    if (PkeMath_TrimmedLength(base, modulusLength) > nLength)
        return PKE_STATUS_BAD_FORMAT;
    return PKE_STATUS_OK;
}

int PkeExpmod(size_t modulusLength, const uint8_t* base, const uint8_t* modulus,
              const uint8_t* exponent, size_t exponentLength, uint8_t* out)
{
    const int status = checkArguments(modulusLength, base, modulus, exponent, exponentLength, out);
    if (status != PKE_STATUS_OK)
        return status;

    const size_t nLength = PkeMath_TrimmedLength(modulus, modulusLength);
    /* Example: a 2048-bit modulus gives 64 digits and 4-bit windows, so the work area holds (5 +
       16) * 64 = 1344 digits. A 4096-bit one gives 128 digits and 8-bit windows, so (5 + 256) *
       128 digits. */
    const size_t count = PkeMath_DigitCount(nLength);
    const size_t eLength = exponentLength > 0 ? PkeMath_TrimmedLength(exponent, exponentLength) : 0;
    const unsigned w = PkeMath_WindowBits(nLength);

    /* n, base, R^2, one, result, then the window table. */
    const size_t digits = (5 + ((size_t)1 << w)) * count;
    PkeDigit* work = (PkeDigit*)malloc(digits * sizeof *work);
    if (!work)
        return PKE_STATUS_NO_MEMORY;
    PkeDigit* n = work;
    PkeDigit* b = n + count;
    PkeDigit* r2 = b + count;
    PkeDigit* one = r2 + count;
    PkeDigit* result = one + count;
    PkeDigit* table = result + count;

    PkeMath_Load(count, n, modulus, nLength);
    PkeMath_Load(count, b, base, PkeMath_TrimmedLength(base, modulusLength));
    const PkeDigit nprime = PkeMath_MontInverse(n[0]);
    PkeMath_MontConstants(count, r2, one, nprime, n);
    /* Multiplying by R^2 mod n puts the base in Montgomery form (b * R^2 / R = bR mod n). Since r2
       < n and b < R, the product stays below 2n before its final subtraction, so a base at or
       above n also comes out reduced. */
    PkeMath_MontMul(count, b, b, r2, nprime, n);
    /* The trimmed exponent length sets the number of windows; eLength 0 leaves result as one. */
    PkeMath_MontPow(count, result, b, exponent, eLength, w, nprime, n, one, table);
    /* Multiplying by plain 1 removes the R factor before the digits are stored. */
    PkeMath_FromMont(count, result, result, nprime, n);
    PkeMath_Store(count, result, out, modulusLength);

    /* The whole work area is wiped, including the table of base powers. */
    PkeMath_Wipe(work, digits * sizeof *work);
    free(work);
    return PKE_STATUS_OK;
}

int PkeExpmodBits(size_t modulusBits, size_t exponentBits, const uint8_t* base,
                  const uint8_t* exponent, const uint8_t* modulus, uint8_t* out)
{
    if (modulusBits == 0 || modulusBits > PKE_EXPMOD_MAX_BITS || exponentBits > PKE_EXPMOD_MAX_BITS)
        return PKE_STATUS_INVALID_PARAMETER;
    /* Example: 1023 bits round to 128 bytes. The arguments here come in the order base, exponent,
       modulus, not PkeExpmod's order. */
    return PkeExpmod((modulusBits + 7) / 8, base, modulus, exponent, (exponentBits + 7) / 8, out);
}
