// The binary extended Euclidean division against mpz_invert and a multiply, and its edge cases.
#include "GmpOracle.h"
#include "PkeMath.h"

#include <gtest/gtest.h>

using ryn::test::Mpz;
using ryn::test::Random;
using ryn::test::fromBytes;
using ryn::test::toBytes;

namespace {

struct Division {
    int invertible;
    Mpz quotient;
};

Division divide(const Mpz& a, const Mpz& b, const Mpz& p)
{
    // One spare byte beyond p's length sets the digit count, e.g. a 1024-bit p is 128 bytes, and
    // DigitCount(129) = 36 digits.
    const size_t length = (mpz_sizeinbase(p, 2) + 7) / 8;
    const size_t count = PkeMath_DigitCount(length + 1);
    // The result is pre-filled with a pattern, so digits the division leaves unwritten show up as
    // a wrong quotient.
    std::vector<PkeDigit> ad(count), bd(count), pd(count), r(count, 0xA5A5A5A5u);
    PkeMath_Load(count, ad.data(), toBytes(a, length).data(), length);
    PkeMath_Load(count, bd.data(), toBytes(b, length).data(), length);
    PkeMath_Load(count, pd.data(), toBytes(p, length).data(), length);
    Division out;
    out.invertible = PkeMath_ModDiv(count, r.data(), ad.data(), bd.data(), pd.data());
    // Stores every digit at 4 bytes each, so unwritten high digits would also reach the
    // comparison.
    std::vector<uint8_t> bytes(4 * count);
    PkeMath_Store(count, r.data(), bytes.data(), bytes.size());
    out.quotient = fromBytes(bytes);
    return out;
}

} // namespace

TEST(ModDiv, MatchesGmpInverseAndMultiply)
{
    Random random(0x18A0);
    for (size_t bits : {2, 31, 64, 127, 192, 256, 384, 521, 1024}) {
        SCOPED_TRACE(bits);
        // The 2-bit case uses the fixed prime 3.
        const Mpz p = bits == 2 ? Mpz(3ul) : random.prime(bits);
        for (int i = 0; i < 10; ++i) {
            const Mpz a = random.below(p);
            Mpz b = random.below(p);
            // b = 0 has no inverse mod p, so it is replaced by 1 to keep every expected quotient
            // defined.
            if (b.sign() == 0)
                mpz_set_ui(b, 1);
            Mpz expected;
            mpz_invert(expected, b, p);
            mpz_mul(expected, expected, a);
            mpz_mod(expected, expected, p);
            const Division d = divide(a, b, p);
            EXPECT_EQ(d.invertible, 1);
            EXPECT_TRUE(d.quotient == expected);
        }
    }
}

TEST(ModDiv, EdgeCases)
{
    Random random(0x18A1);
    const Mpz p = random.prime(256);
    const Mpz b = random.below(p);
    const Mpz a = random.below(p);

    Mpz inverse;
    mpz_invert(inverse, b, p);
    EXPECT_TRUE(divide(Mpz(1ul), b, p).quotient == inverse) << "a = 1 gives the inverse of b";
    EXPECT_TRUE(divide(a, Mpz(1ul), p).quotient == a) << "b = 1 gives a";
    // Dividing by 0 must report no inverse and leave a zero quotient.
    const Division byZero = divide(a, Mpz(0ul), p);
    EXPECT_TRUE(byZero.quotient == Mpz(0ul)) << "b = 0 gives 0";
    EXPECT_EQ(byZero.invertible, 0);
    // An odd composite modulus sharing a factor with b: no inverse.
    EXPECT_EQ(divide(Mpz(1ul), Mpz(6ul), Mpz(15ul)).invertible, 0);
    // gcd(7, 15) = 1: the inverse is 13, since 7·13 = 91 = 6·15 + 1.
    EXPECT_EQ(divide(Mpz(1ul), Mpz(7ul), Mpz(15ul)).invertible, 1);
}
