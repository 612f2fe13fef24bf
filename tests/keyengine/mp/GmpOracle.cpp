/*
 * Provides the GMP-side helpers the big-number tests check the engine against. Values convert
 * between mpz and byte strings with the least significant byte first, the order of the engine's
 * buffers. Random owns one seeded GMP state, so each seed replays the same sequence of numbers.
 * refMultiply is a left-to-right double-and-add over refAdd, which does affine point addition and
 * doubling modulo p and treats a default RefPoint as the point at infinity.
 */
#include "GmpOracle.h"

namespace ryn::test {

std::vector<uint8_t> toBytes(mpz_srcptr z, size_t length)
{
    std::vector<uint8_t> bytes(length, 0);
    // mpz_export writes nothing for zero, so zero returns the all-zero buffer directly.
    if (mpz_sgn(z) == 0)
        return bytes;
    const size_t needed = (mpz_sizeinbase(z, 2) + 7) / 8;
    std::vector<uint8_t> all(needed, 0);
    size_t written = 0;
    // Order -1 with 1-byte words exports least significant byte first.
    mpz_export(all.data(), &written, -1, 1, 0, 0, z);
    // Copies at most length bytes; any higher bytes of z are dropped.
    for (size_t i = 0; i < written && i < length; ++i)
        bytes[i] = all[i];
    return bytes;
}

Mpz fromBytes(const uint8_t* bytes, size_t length)
{
    Mpz z;
    // With length 0 nothing is imported and the value stays 0.
    if (length > 0)
        mpz_import(z, length, -1, 1, 0, 0, bytes);
    return z;
}

Random::Random(unsigned long seed)
{
    gmp_randinit_default(m_state);
    gmp_randseed_ui(m_state, seed);
}

Random::~Random() { gmp_randclear(m_state); }

Mpz Random::below(mpz_srcptr limit)
{
    Mpz z;
    mpz_urandomm(z, m_state, limit);
    return z;
}

Mpz Random::bits(size_t count)
{
    Mpz z;
    mpz_urandomb(z, m_state, count);
    return z;
}

Mpz Random::oddModulus(size_t count)
{
    Mpz z = bits(count);
    // Setting the top bit fixes the bit length at count; setting bit 0 makes the value odd.
    mpz_setbit(z, count - 1);
    mpz_setbit(z, 0);
    return z;
}

Mpz Random::prime(size_t count)
{
    for (;;) {
        Mpz z = bits(count);
        mpz_setbit(z, count - 1);
        // The next prime above z can cross into count+1 bits; such a result is discarded and a new
        // candidate drawn.
        mpz_nextprime(z, z);
        if (mpz_sizeinbase(z, 2) == count)
            return z;
    }
}

namespace {

void mod(Mpz& z, const Mpz& p) { mpz_mod(z, z, p); }

} // namespace

RefPoint refAdd(const RefPoint& first, const RefPoint& second, const Mpz& a, const Mpz& p)
{
    if (first.infinite)
        return second;
    if (second.infinite)
        return first;
    Mpz lambda, t;
    // Equal x means either P + (-P), which is infinity, or P + P. The doubling slope is used when
    // y1 + y2 is not 0 mod p.
    if (first.x == second.x) {
        mpz_add(t, first.y, second.y);
        mod(t, p);
        // This also catches y = 0 when doubling, so the inverse below never sees 2y = 0.
        if (t.sign() == 0)
            return RefPoint{};
        // (3x^2 + a) / 2y
        mpz_mul(lambda, first.x, first.x);
        mpz_mul_ui(lambda, lambda, 3);
        mpz_add(lambda, lambda, a);
        mpz_mul_ui(t, first.y, 2);
    } else {
        mpz_sub(lambda, second.y, first.y);
        mpz_sub(t, second.x, first.x);
    }
    // Reducing first brings negative differences into [0, p). Distinct x values give a non-zero t,
    // which has an inverse when p is prime.
    mod(t, p);
    mpz_invert(t, t, p);
    mpz_mul(lambda, lambda, t);
    mod(lambda, p);
    RefPoint out;
    out.infinite = false;
    mpz_mul(out.x, lambda, lambda);
    mpz_sub(out.x, out.x, first.x);
    mpz_sub(out.x, out.x, second.x);
    mod(out.x, p);
    mpz_sub(out.y, first.x, out.x);
    mpz_mul(out.y, out.y, lambda);
    mpz_sub(out.y, out.y, first.y);
    mod(out.y, p);
    return out;
}

RefPoint refMultiply(const Mpz& k, const RefPoint& point, const Mpz& a, const Mpz& p)
{
    RefPoint acc;
    // Scans k from its top bit down: double, then add the point on a set bit. For k = 0,
    // sizeinbase still reports 1 bit, so one pass doubles infinity and returns infinity.
    for (size_t bit = mpz_sizeinbase(k, 2); bit-- > 0;) {
        acc = refAdd(acc, acc, a, p);
        if (mpz_tstbit(k, bit))
            acc = refAdd(acc, point, a, p);
    }
    return acc;
}

} // namespace ryn::test
