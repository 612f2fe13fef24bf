// The work of the secret-bearing entries, counted in additions, subtractions and Montgomery
// multiplications (a build of the arithmetic with PKE_COUNT_WORK): it must not depend on the
// scalar's or the exponent's value.
#include "GmpOracle.h"
#include "PkeExpmod.h"
#include "PkeMath.h"
#include "PkePointMul.h"
#include "PkeStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ryn::test::Mpz;
using ryn::test::Random;
using ryn::test::toBytes;

namespace {

unsigned long pointMulWork(const Mpz& k)
{
    const auto p = toBytes(Mpz("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"), 32);
    const auto x = toBytes(Mpz("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"), 32);
    const auto y = toBytes(Mpz("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"), 32);
    const auto scalar = toBytes(k, 32);
    std::vector<uint8_t> X(32), Y(32), Z(32);
    PkeMath_WorkCount = 0;
    EXPECT_EQ(PkePointMul(256, p.data(), nullptr, 1, x.data(), y.data(), scalar.data(), X.data(), Y.data(),
                          Z.data()),
              PKE_STATUS_OK);
    return PkeMath_WorkCount;
}

TEST(PkeWork, PointMultiplicationDoesTheSameWorkForEveryScalar)
{
    const Mpz n("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    Mpz nMinus1, nPlus30, top;
    mpz_sub_ui(nMinus1, n, 1);
    mpz_add_ui(nPlus30, n, 30);
    mpz_ui_pow_ui(top, 2, 256);
    mpz_sub_ui(top, top, 1);
    Random random(0x57A7);
    const unsigned long work = pointMulWork(Mpz(30ul));
    const struct {
        const char* name;
        Mpz k;
    } cases[] = {{"0", Mpz(0ul)}, {"1", Mpz(1ul)}, {"n - 1", nMinus1}, {"n", n},
                 {"n + 30", nPlus30}, {"2^256 - 1", top}, {"random", random.bits(256)}};
    for (const auto& c : cases)
        EXPECT_EQ(pointMulWork(c.k), work) << "k = " << c.name;
}

// The exponent's value does not change the work; its length does: zero top bytes are trimmed,
// so the time shows the exponent's significant length (a public length for the engine's uses).
TEST(PkeWork, ExponentiationWorkFollowsOnlyTheExponentsLength)
{
    Random random(0x57A8);
    const Mpz modulus = random.oddModulus(1024);
    const auto n = toBytes(modulus, 128);
    const auto base = toBytes(random.below(modulus), 128);
    auto work = [&](const std::vector<uint8_t>& e) {
        std::vector<uint8_t> out(128);
        PkeMath_WorkCount = 0;
        EXPECT_EQ(PkeExpmod(128, base.data(), n.data(), e.data(), e.size(), out.data()), PKE_STATUS_OK);
        return PkeMath_WorkCount;
    };
    std::vector<uint8_t> ones(64, 0xFF), sparse(64, 0), randomBytes = toBytes(random.bits(512), 64);
    sparse[63] = 0x01;
    randomBytes[63] |= 0x01;
    const unsigned long full = work(ones);
    EXPECT_EQ(work(sparse), full);
    EXPECT_EQ(work(randomBytes), full);
    std::vector<uint8_t> shorter(ones);
    shorter[63] = 0;
    EXPECT_LT(work(shorter), full) << "a zero top byte is trimmed";
}

} // namespace
