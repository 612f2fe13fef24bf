// Exponentiation and division on fuzzer-chosen operands, compared with GMP.
// Byte 0 picks the operation, bytes 1-2 the modulus length; the rest fills the operands.
#include "GmpOracle.h"
#include "PkeExpmod.h"
#include "PkeMath.h"
#include "PkePointMul.h"
#include "PkeStatus.h"

#include <cstdio>
#include <cstdlib>

using ryn::test::Mpz;
using ryn::test::fromBytes;
using ryn::test::toBytes;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // The next `length` bytes, zero once the input runs out.
    std::vector<uint8_t> take(size_t length)
    {
        std::vector<uint8_t> out(length, 0);
        for (size_t i = 0; i < length && m_offset < m_size; ++i)
            out[i] = m_data[m_offset++];
        return out;
    }
    size_t left() const { return m_size - m_offset; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

void fuzzExpmod(Input& in, size_t length)
{
    auto modulus = in.take(length);
    modulus[0] |= 1;
    const auto base = in.take(length);
    const size_t exponentLength = std::min<size_t>(in.left(), 80);
    const auto exponent = in.take(exponentLength);
    std::vector<uint8_t> out(length, 0xA5);
    const int status =
        PkeExpmod(length, base.data(), modulus.data(), exponent.data(), exponentLength, out.data());

    const Mpz n = fromBytes(modulus), b = fromBytes(base), e = fromBytes(exponent);
    if (n.compare(1) == 0
        || PkeMath_TrimmedLength(base.data(), length) > PkeMath_TrimmedLength(modulus.data(), length)) {
        check(status == PKE_STATUS_BAD_FORMAT, "expmod status for a bad operand");
        return;
    }
    check(status == PKE_STATUS_OK, "expmod status");
    Mpz expected;
    mpz_powm(expected, b, e, n);
    check(out == toBytes(expected, length), "expmod result");
}

void fuzzDivision(Input& in, size_t length)
{
    auto pBytes = in.take(length);
    pBytes[0] |= 1;
    Mpz p = fromBytes(pBytes);
    if (p.compare(1) == 0)
        return;
    Mpz a = fromBytes(in.take(length)), b = fromBytes(in.take(length)), y = fromBytes(in.take(length));
    mpz_mod(a, a, p);
    mpz_mod(b, b, p);
    mpz_mod(y, y, p);
    Mpz gcd;
    mpz_gcd(gcd, b, p);
    const bool invertible = gcd.compare(1) == 0;
    Mpz inverse, qa, qy;
    if (invertible) {
        mpz_invert(inverse, b, p);
        mpz_mul(qa, a, inverse);
        mpz_mod(qa, qa, p);
        mpz_mul(qy, y, inverse);
        mpz_mod(qy, qy, p);
    }

    // The binary Euclidean division, for any odd modulus.
    const size_t count = PkeMath_DigitCount(length + 1);
    std::vector<PkeDigit> ad(count), bd(count), pd(count), r(count);
    PkeMath_Load(count, ad.data(), toBytes(a, length).data(), length);
    PkeMath_Load(count, bd.data(), toBytes(b, length).data(), length);
    PkeMath_Load(count, pd.data(), pBytes.data(), length);
    const int divided = PkeMath_ModDiv(count, r.data(), ad.data(), bd.data(), pd.data());
    check(divided == (invertible ? 1 : 0), "division: invertible");
    if (invertible) {
        std::vector<uint8_t> bytes(4 * count);
        PkeMath_Store(count, r.data(), bytes.data(), bytes.size());
        check(fromBytes(bytes) == qa, "division result");
    }

    // The point division by Fermat inversion: a result is always right; a prime p with a
    // non-zero Z always gives one.
    auto X = toBytes(a, length), Y = toBytes(y, length);
    const auto Z = toBytes(b, length);
    const int status = PkePointDiv(8 * length, pBytes.data(), X.data(), Y.data(), Z.data());
    if (b.sign() == 0)
        check(status == PKE_STATUS_FAILURE, "point division by zero");
    else if (invertible && mpz_probab_prime_p(p, 25) != 0)
        check(status == PKE_STATUS_OK, "point division status");
    if (status == PKE_STATUS_OK)
        check(fromBytes(X) == qa && fromBytes(Y) == qy, "point division result");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    Input in(data + 3, size - 3);
    if (data[0] & 1) {
        fuzzExpmod(in, 1 + ((size_t)data[1] << 8 | data[2]) % 300);
    } else {
        fuzzDivision(in, 1 + ((size_t)data[1] << 8 | data[2]) % (PKE_POINT_MAX_BITS / 8));
    }
    return 0;
}
