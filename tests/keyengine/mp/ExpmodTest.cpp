// Modular exponentiation against GMP's mpz_powm over random odd moduli (seeded, so a failure
// repeats), the digit-count and window rules, and the statuses of bad arguments.
#include "GmpOracle.h"
#include "PkeExpmod.h"
#include "PkeMath.h"
#include "PkeStatus.h"

#include <gtest/gtest.h>

#include <string>

using ryn::test::Mpz;
using ryn::test::Random;
using ryn::test::fromBytes;
using ryn::test::toBytes;

namespace {

// Returns z in lowercase hex for failure messages. mpz_get_str with a null buffer allocates the
// text through GMP's allocator, so it has to be freed through GMP's free function, given the
// string length plus its terminator.
std::string hex(mpz_srcptr z)
{
    char* text = mpz_get_str(nullptr, 16, z);
    std::string s(text);
    void (*freeFunction)(void*, size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &freeFunction);
    freeFunction(text, s.size() + 1);
    return s;
}

// Rounds the bit length up to whole bytes, e.g. 381 bits gives 48 bytes. Zero counts as 1 bit, so
// it gives 1 byte.
size_t byteLength(mpz_srcptr z) { return (mpz_sizeinbase(z, 2) + 7) / 8; }

// base^e mod n by our entry (base and n in n's byte length, e in eLength bytes) and by GMP.
void expectSameAsGmp(const Mpz& base, const Mpz& e, size_t eLength, const Mpz& n)
{
    // Base and modulus share the modulus's byte length, so a base must fit in that many bytes even
    // when it is larger than n.
    const size_t length = byteLength(n);
    const auto b = toBytes(base, length);
    const auto m = toBytes(n, length);
    const auto x = toBytes(e, eLength);
    // The output starts as a non-zero pattern, so any byte the call leaves unwritten differs from
    // the expected bytes.
    std::vector<uint8_t> out(length, 0xA5);
    // ASSERT_EQ inside a helper returns only from the helper. The caller's test keeps running, but
    // the failure is still recorded.
    ASSERT_EQ(PkeExpmod(length, b.data(), m.data(), x.data(), eLength, out.data()), PKE_STATUS_OK);
    Mpz expected;
    // GMP gives 1 for e = 0 whatever the base, so a zero-length or all-zero exponent must produce
    // byte 0 = 1 and zeros above it.
    mpz_powm(expected, base, e, n);
    EXPECT_EQ(out, toBytes(expected, length))
        << "n=" << hex(n) << "\nbase=" << hex(base) << "\ne=" << hex(e);
}

} // namespace

TEST(Expmod, MatchesGmpOverRandomModuli)
{
    Random random(0x18E5);
    // 2,048 bits is the last size with 4-bit windows; 2,080 and 3,072 use 8-bit windows; 381
    // bits leaves exactly three spare bits in its digits.
    const size_t sizes[] = {128, 136, 192, 256, 381, 512, 1024, 1536, 2048, 2080, 3072, 4096};
    for (size_t bits : sizes) {
        // The 3,072- and 4,096-bit sizes get a single modulus each; the smaller sizes get three.
        const int moduli = bits >= 3072 ? 1 : 3;
        for (int i = 0; i < moduli; ++i) {
            SCOPED_TRACE(std::to_string(bits) + " bits, modulus " + std::to_string(i));
            // oddModulus sets the top bit, so the byte length follows the bit count exactly, e.g.
            // 2,080 bits gives 260 bytes.
            const Mpz n = random.oddModulus(bits);
            const size_t length = byteLength(n);
            const Mpz base = random.below(n);
            // 2^(8·length) - 1 sets every exponent bit, giving the longest exponent of that byte
            // length.
            Mpz allOnes;
            mpz_ui_pow_ui(allOnes, 2, 8 * length);
            mpz_sub_ui(allOnes, allOnes, 1);

            // Zero given both as an empty exponent and as three zero bytes; both must yield 1.
            expectSameAsGmp(base, Mpz(0ul), 0, n);
            expectSameAsGmp(base, Mpz(0ul), 3, n);
            expectSameAsGmp(base, Mpz(1ul), 1, n);
            // 65537 fits in three little-endian bytes.
            expectSameAsGmp(base, Mpz(65537ul), 3, n);
            expectSameAsGmp(base, random.bits(8 * length), length, n);
            expectSameAsGmp(base, allOnes, length, n);
            // A base of the modulus's length at or above the modulus is reduced.
            Mpz bigBase = random.bits(8 * length);
            // Setting bit 8·length-1 makes bigBase at least 2^(8·length-1). For 381 bits (48
            // bytes) that is 2^383, always above n < 2^381. With e = 1 the result is bigBase mod
            // n.
            mpz_setbit(bigBase, 8 * length - 1);
            expectSameAsGmp(bigBase, Mpz(1ul), 1, n);
            // A 64-bit exponent in 8 bytes, applied to the unreduced base.
            expectSameAsGmp(bigBase, random.bits(64), 8, n);
        }
    }
}

TEST(Expmod, SmallModuliAndLongExponents)
{
    Random random(0x18E6);
    // Moduli of one to four bytes, including 255 and 65535, whose bits are all ones. The 40-byte
    // exponents are far longer than the modulus.
    for (unsigned long n : {3ul, 5ul, 255ul, 65535ul, 4294967291ul}) {
        SCOPED_TRACE(n);
        for (int i = 0; i < 4; ++i) {
            const Mpz modulus(n);
            expectSameAsGmp(random.below(modulus), random.bits(8 * 40), 40, modulus);
        }
    }
}

TEST(Expmod, ModulusWithTrailingZeroBytesAndBitLengths)
{
    Random random(0x18E7);
    // A 1021-bit modulus needs 128 bytes. Passing it in 140 bytes leaves 12 high zero bytes, and
    // the output still spans all 140.
    const Mpz n = random.oddModulus(1021);
    const Mpz base = random.below(n);
    // The modulus given in 140 bytes, of which 12 are zero: the result has 140 bytes.
    const auto m = toBytes(n, 140);
    const auto b = toBytes(base, 140);
    const auto e = toBytes(Mpz(65537ul), 3);
    std::vector<uint8_t> out(140, 0xA5);
    ASSERT_EQ(PkeExpmod(140, b.data(), m.data(), e.data(), 3, out.data()), PKE_STATUS_OK);
    Mpz expected;
    mpz_powm(expected, base, Mpz(65537ul), n);
    EXPECT_EQ(out, toBytes(expected, 140));

    // Lengths in bits, rounded up to whole bytes.
    std::vector<uint8_t> outBits(128, 0xA5);
    // In the bit-length entry, 1021 bits rounds up to 128 bytes and 17 bits to 3 bytes. This entry
    // takes the exponent before the modulus, unlike PkeExpmod. Only 128 output bytes are compared.
    ASSERT_EQ(PkeExpmodBits(1021, 17, b.data(), e.data(), m.data(), outBits.data()), PKE_STATUS_OK);
    EXPECT_EQ(outBits, toBytes(expected, 128));
}

TEST(Expmod, DigitCountAndWindowRules)
{
    struct Case {
        size_t bytes, digits;
    } const digitCases[] = {{0, 4}, {1, 4}, {16, 4}, {17, 8}, {32, 8}, {33, 12}, {48, 12},
                            {67, 20}, {256, 64}, {260, 68}, {1024, 256}};
    for (const Case& c : digitCases)
        EXPECT_EQ(PkeMath_DigitCount(c.bytes), c.digits) << c.bytes << " bytes";
    // The window width switches between 256 and 257 bytes, matching 2,048 bits (4-bit windows) and
    // 2,080 bits (260 bytes, 8-bit windows) in the random-moduli test.
    EXPECT_EQ(PkeMath_WindowBits(256), 4u);
    EXPECT_EQ(PkeMath_WindowBits(257), 8u);
    EXPECT_EQ(PkeMath_WindowBits(260), 8u);
}

TEST(Expmod, BadArgumentsReturnAStatus)
{
    std::vector<uint8_t> odd(32, 0x55), even(32, 0x55), zero(32, 0), one(32, 0), base(32, 0x33),
        out(32, 0), e(4, 0x07);
    // Byte 0 is least significant, so 0x54 makes the modulus even while odd keeps 0x55.
    even[0] = 0x54;
    one[0] = 1;
    // A modulus of 16 significant bytes in 32: a base using byte 20 does not fit below it.
    std::vector<uint8_t> shortModulus(32, 0), longBase(32, 0);
    // The modulus occupies bytes 0 to 15, so it is below 2^128. Byte 20 = 1 makes the base 2^160.
    std::fill(shortModulus.begin(), shortModulus.begin() + 16, 0x77);
    longBase[20] = 1;

    struct Case {
        const char* name;
        size_t length;
        const uint8_t* base;
        const uint8_t* modulus;
        const uint8_t* exponent;
        size_t exponentLength;
        uint8_t* out;
        int status;
    } const cases[] = {
        {"even modulus", 32, base.data(), even.data(), e.data(), 4, out.data(), PKE_STATUS_BAD_FORMAT},
        {"zero modulus", 32, base.data(), zero.data(), e.data(), 4, out.data(), PKE_STATUS_BAD_FORMAT},
        {"modulus 1", 32, base.data(), one.data(), e.data(), 4, out.data(), PKE_STATUS_BAD_FORMAT},
        {"base longer than modulus", 32, longBase.data(), shortModulus.data(), e.data(), 4, out.data(),
         PKE_STATUS_BAD_FORMAT},
        {"length 0", 0, base.data(), odd.data(), e.data(), 4, out.data(), PKE_STATUS_INVALID_PARAMETER},
        {"length beyond 8192 bits", PKE_EXPMOD_MAX_BITS / 8 + 1, base.data(), odd.data(), e.data(), 4,
         out.data(), PKE_STATUS_INVALID_PARAMETER},
        {"exponent beyond 8192 bits", 32, base.data(), odd.data(), e.data(), PKE_EXPMOD_MAX_BITS / 8 + 1,
         out.data(), PKE_STATUS_INVALID_PARAMETER},
        {"null base", 32, nullptr, odd.data(), e.data(), 4, out.data(), PKE_STATUS_INVALID_PARAMETER},
        {"null modulus", 32, base.data(), nullptr, e.data(), 4, out.data(), PKE_STATUS_INVALID_PARAMETER},
        {"null exponent", 32, base.data(), odd.data(), nullptr, 4, out.data(), PKE_STATUS_INVALID_PARAMETER},
        {"null out", 32, base.data(), odd.data(), e.data(), 4, nullptr, PKE_STATUS_INVALID_PARAMETER},
        {"empty exponent", 32, base.data(), odd.data(), nullptr, 0, out.data(), PKE_STATUS_OK},
    };
    // All cases write into the same out buffer, and the cases run in order. The buffer therefore
    // ends with the result of the last case, the empty exponent, which the check below relies on.
    for (const Case& c : cases)
        EXPECT_EQ(PkeExpmod(c.length, c.base, c.modulus, c.exponent, c.exponentLength, c.out), c.status)
            << c.name;
    // A bit length of 0 is rejected like a byte length of 0.
    EXPECT_EQ(PkeExpmodBits(0, 8, base.data(), e.data(), odd.data(), out.data()),
              PKE_STATUS_INVALID_PARAMETER);
    // The empty exponent gave 1.
    std::vector<uint8_t> expectedOne(32, 0);
    expectedOne[0] = 1;
    EXPECT_EQ(out, expectedOne);
}
