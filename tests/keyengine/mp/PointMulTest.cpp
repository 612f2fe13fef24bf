// Point multiplication and division: the FIPS 186-3 key pairs (a = -3) and the RFC 7027
// brainpool vectors (general a) from Debian's python3-cryptography-vectors, random curves
// against a GMP affine reference (among them a 381-bit prime with exactly three spare bits),
// the doubling edge cases and the statuses.
#include "GmpOracle.h"
#include "PkeMath.h"
#include "PkePointMul.h"
#include "PkeStatus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using ryn::test::Mpz;
using ryn::test::Random;
using ryn::test::RefPoint;
using ryn::test::fromBytes;
using ryn::test::refMultiply;
using ryn::test::toBytes;

namespace {

// Curve parameters as hex strings, parsed by the Mpz hex constructor. bits is the field's bit
// length, which sets the byte length of every buffer.
struct Curve {
    const char* name;
    size_t bits;
    const char* p;
    const char* a; // null: a = -3
    const char* gx;
    const char* gy;
};

const Curve kCurves[] = {
    {"P-192", 192, "fffffffffffffffffffffffffffffffeffffffffffffffff", nullptr,
     "188da80eb03090f67cbf20eb43a18800f4ff0afd82ff1012", "07192b95ffc8da78631011ed6b24cdd573f977a11e794811"},
    {"P-224", 224, "ffffffffffffffffffffffffffffffff000000000000000000000001", nullptr,
     "b70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21",
     "bd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34"},
    {"P-256", 256, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", nullptr,
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
    {"P-384", 384,
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff", nullptr,
     "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
     "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f"},
    {"P-521", 521,
     "1"
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     nullptr,
     "c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a4"
     "29bf97e7e31c2e5bd66",
     "11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272"
     "c24088be94769fd16650"},
    {"brainpoolP256r1", 256, "a9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377",
     "7d5a0975fc2c3057eef67530417affe7fb8055c126dc5c6ce94a4b44f330b5d9",
     "8bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262",
     "547ef835c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997"},
    {"brainpoolP384r1", 384,
     "8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b412b1da197fb71123acd3a729901d1a71874700133107ec53",
     "7bc382c63d8c150c3c72080ace05afa0c2bea28e4fb22787139165efba91f90f8aa5814a503ad4eb04a8c7dd22ce2826",
     "1d1c64f068cf45ffa2a63a81b7c13f6b8847a3e77ef14fe3db7fcafe0cbd10e8e826e03436d646aaef87b2e247d4af1e",
     "8abe1d7520f9c2a45cb1eb8e95cfd55262b70b29feec5864e19c054ff99129280e4646217791811142820341263c5315"},
    {"brainpoolP512r1", 512,
     "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca703308717d4d9b009bc66842aecda12ae6a380e62881ff2f2d82c68"
     "528aa6056583a48f3",
     "7830a3318b603b89e2327145ac234cc594cbdd8d3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b"
     "9e7c1ac4d77fc94ca",
     "81aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098eff3b1f78e2d0d48d50d1687b93b97d5f7c6d5047406a5e6"
     "88b352209bcb9f822",
     "7dde385d566332ecc0eabfa9cf7822fdf209f70024a57b1aa000c55b881f8111b2dcde494a5f485e5bca4bd88a2763aed1ca2b2fa8f0540"
     "678cd1e0f3ad80892"},
};

// An unknown name throws, so a vector section missing from kCurves fails the test instead of being
// skipped.
const Curve& curveNamed(const std::string& name)
{
    for (const Curve& c : kCurves) {
        if (name == c.name)
            return c;
    }
    throw std::runtime_error("no curve " + name);
}

// An affine result of our multiplication and division.
struct Affine {
    bool infinite = false;
    Mpz x, y;
};

// k * (x, y) on the curve of prime p; a null a uses the a = -3 form. Fails the test on a
// status other than success (division by Z = 0 gives the point at infinity).
Affine multiply(size_t bits, const Mpz& p, const Mpz* a, const Mpz& k, const Mpz& x, const Mpz& y)
{
    // Every buffer takes the field's byte length, e.g. 521 bits gives 66 bytes.
    const size_t length = (bits + 7) / 8;
    const auto pb = toBytes(p, length);
    // With no a, a zero buffer is still built, but a null pointer is passed with the -3 flag set
    // to 1.
    const auto ab = toBytes(a ? *a : Mpz(0ul), length);
    const auto xb = toBytes(x, length);
    const auto yb = toBytes(y, length);
    const auto kb = toBytes(k, length);
    std::vector<uint8_t> X(length, 0xA5), Y(length, 0xA5), Z(length, 0xA5);
    Affine out;
    EXPECT_EQ(PkePointMul(bits, pb.data(), a ? ab.data() : nullptr, a ? 0 : 1, xb.data(), yb.data(),
                          kb.data(), X.data(), Y.data(), Z.data()),
              PKE_STATUS_OK);
    // Z = 0 is the point at infinity. Dividing by it must fail, and no coordinates are read.
    if (fromBytes(Z) == Mpz(0ul)) {
        out.infinite = true;
        EXPECT_EQ(PkePointDiv(bits, pb.data(), X.data(), Y.data(), Z.data()), PKE_STATUS_FAILURE);
        return out;
    }
    // X and Y are read back after the division, so the division writes the affine coordinates in
    // place.
    EXPECT_EQ(PkePointDiv(bits, pb.data(), X.data(), Y.data(), Z.data()), PKE_STATUS_OK);
    out.x = fromBytes(X);
    out.y = fromBytes(Y);
    return out;
}

std::string vectorsDir()
{
    // The vectors directory is fixed at build time by the RYN_CRYPTO_VECTORS_DIR macro.
    return RYN_CRYPTO_VECTORS_DIR;
}

// "name = value" lines of a vector file, with the last "[section]" or "curve = " before them.
struct VectorLine {
    std::string section, name, value;
};

std::vector<VectorLine> readVectors(const std::string& path)
{
    std::ifstream in(path);
    std::vector<VectorLine> lines;
    // A missing file gives an empty list, which the tests turn into a failed assertion with a
    // hint.
    if (!in)
        return lines;
    std::string line, section;
    while (std::getline(in, line)) {
        // Strips a trailing carriage return so files with CRLF line endings parse the same way.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && line.front() == '[') {
            // Curve sections ("[P-256]"), not the method lines below them.
            if (line.find(' ') == std::string::npos)
                section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto eq = line.find(" = ");
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        VectorLine v{section, line.substr(0, eq), line.substr(eq + 3)};
        // A "curve = " line changes the section instead of being stored; COUNT lines are dropped.
        if (v.name == "curve")
            section = v.value;
        else if (v.name != "COUNT")
            lines.push_back(v);
    }
    return lines;
}

// p - 3 is -3 mod p, the a of the curves whose table entry has no a.
Mpz minus3(const Mpz& p)
{
    Mpz a;
    mpz_sub_ui(a, p, 3);
    return a;
}

} // namespace

TEST(PointMul, FipsKeyPairsOfThePrimeCurves)
{
    const auto lines = readVectors(vectorsDir() + "/asymmetric/ECDSA/FIPS_186-3/KeyPair.rsp");
    ASSERT_FALSE(lines.empty()) << "no FIPS 186-3 KeyPair.rsp under " << vectorsDir()
                                << " (scripts/deps.sh installs python3-cryptography-vectors)";
    std::map<std::string, int> checked;
    // Each d is followed by its Qx and Qy lines, taken in that order; i + 2 < size keeps both in
    // range.
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        // rfind with position 0 is a prefix test, so only the P- curve sections are checked.
        if (lines[i].name != "d" || lines[i].section.rfind("P-", 0) != 0)
            continue;
        const Curve& curve = curveNamed(lines[i].section);
        const Mpz p(curve.p), d(lines[i].value.c_str());
        const Mpz qx(lines[i + 1].value.c_str()), qy(lines[i + 2].value.c_str());
        SCOPED_TRACE(std::string(curve.name) + " d=" + lines[i].value);
        const Affine q = multiply(curve.bits, p, nullptr, d, Mpz(curve.gx), Mpz(curve.gy));
        ASSERT_FALSE(q.infinite);
        EXPECT_TRUE(q.x == qx && q.y == qy);
        // The general-a path with a = p - 3 gives the same key, for the first pair of a curve.
        if (checked[curve.name]++ == 0) {
            const Mpz a = minus3(p);
            const Affine general = multiply(curve.bits, p, &a, d, Mpz(curve.gx), Mpz(curve.gy));
            EXPECT_TRUE(general.x == qx && general.y == qy);
        }
    }
    // Ten pairs per curve are expected. Any other P- section would add a map entry and fail the
    // comparison.
    EXPECT_EQ(checked, (std::map<std::string, int>{{"P-192", 10}, {"P-224", 10}, {"P-256", 10},
                                                   {"P-384", 10}, {"P-521", 10}}));
}

TEST(PointMul, BrainpoolVectorsOfRfc7027)
{
    const auto lines = readVectors(vectorsDir() + "/asymmetric/ECDH/brainpool.txt");
    ASSERT_FALSE(lines.empty()) << "no brainpool.txt under " << vectorsDir();
    // Groups the values by section, one map of name to value per curve. Exactly three sets are
    // expected.
    std::map<std::string, std::map<std::string, std::string>> sets;
    for (const VectorLine& v : lines)
        sets[v.section][v.name] = v.value;
    ASSERT_EQ(sets.size(), 3u);
    for (auto& [name, v] : sets) {
        SCOPED_TRACE(name);
        const Curve& curve = curveNamed(name);
        const Mpz p(curve.p), a(curve.a), gx(curve.gx), gy(curve.gy);
        const Mpz dA(v["dA"].c_str()), dB(v["dB"].c_str());
        const Mpz xA(v["x_qA"].c_str()), yA(v["y_qA"].c_str());
        const Mpz xB(v["x_qB"].c_str()), yB(v["y_qB"].c_str());
        const Mpz xZ(v["x_Z"].c_str()), yZ(v["y_Z"].c_str());
        const Affine qA = multiply(curve.bits, p, &a, dA, gx, gy);
        EXPECT_TRUE(qA.x == xA && qA.y == yA);
        const Affine qB = multiply(curve.bits, p, &a, dB, gx, gy);
        EXPECT_TRUE(qB.x == xB && qB.y == yB);
        // The agreement check: dA·QB and dB·QA must both give Z.
        const Affine zA = multiply(curve.bits, p, &a, dA, xB, yB);
        EXPECT_TRUE(zA.x == xZ && zA.y == yZ);
        const Affine zB = multiply(curve.bits, p, &a, dB, xA, yA);
        EXPECT_TRUE(zB.x == xZ && zB.y == yZ);
    }
}

namespace {

// A prime of `bits` bits just below 2^bits: the largest values, and so the least room.
Mpz primeJustBelow(size_t bits)
{
    Mpz p;
    mpz_ui_pow_ui(p, 2, bits);
    mpz_sub_ui(p, p, 1);
    // Steps down through odd numbers from 2^bits - 1 until GMP's test with 30 rounds accepts one.
    while (mpz_probab_prime_p(p, 30) == 0)
        mpz_sub_ui(p, p, 2);
    return p;
}

} // namespace

TEST(PointMul, RandomCurvesMatchGmp)
{
    Random random(0x18C0);
    struct Field {
        size_t bits;
        bool nearTop;
        int points;
    } const fields[] = {{127, false, 3}, {192, false, 3}, {255, true, 3}, {256, true, 3},
                        {381, true, 40}, {381, false, 10}, {384, true, 3}, {521, true, 3}};
    for (const Field& f : fields) {
        const Mpz p = f.nearTop ? primeJustBelow(f.bits) : random.prime(f.bits);
        const size_t length = (f.bits + 7) / 8;
        for (int i = 0; i < f.points; ++i) {
            // A random point on y^2 = x^3 + ax + b for b chosen to fit it, a = -3 every other time.
            const bool minusThree = i % 2 == 0;
            const Mpz a = minusThree ? minus3(p) : random.below(p);
            RefPoint point;
            // b is never computed: neither refAdd nor this test uses a b term.
            point.infinite = false;
            point.x = random.below(p);
            point.y = random.below(p);
            SCOPED_TRACE(std::to_string(f.bits) + " bits, point " + std::to_string(i));
            // Two full-length random scalars plus small ones: 1, 2, 15 (all ones), and 16 and 0xF0
            // (zero low bits).
            std::vector<Mpz> scalars = {random.bits(8 * length), random.bits(8 * length), Mpz(1ul),
                                        Mpz(2ul), Mpz(15ul), Mpz(16ul), Mpz(0xF0ul)};
            for (const Mpz& k : scalars) {
                const RefPoint expected = refMultiply(k, point, a, p);
                const Affine got = multiply(f.bits, p, minusThree ? nullptr : &a, k, point.x, point.y);
                ASSERT_EQ(got.infinite, expected.infinite);
                // mpz_get_ui prints only the low word of k, which is the whole scalar for the
                // small ones.
                EXPECT_TRUE(got.x == expected.x && got.y == expected.y) << "k=" << mpz_get_ui(k);
            }
        }
    }
}

TEST(PointMul, ZeroScalarGivesThePointAtInfinity)
{
    const Curve& curve = curveNamed("P-256");
    const auto p = toBytes(Mpz(curve.p), 32);
    const auto x = toBytes(Mpz(curve.gx), 32);
    const auto y = toBytes(Mpz(curve.gy), 32);
    const std::vector<uint8_t> zero(32, 0);
    std::vector<uint8_t> X(32, 0xA5), Y(32, 0xA5), Z(32, 0xA5);
    // A zero scalar with the -3 form.
    ASSERT_EQ(PkePointMul(256, p.data(), nullptr, 1, x.data(), y.data(), zero.data(), X.data(),
                          Y.data(), Z.data()),
              PKE_STATUS_OK);
    // The point at infinity comes back as all-zero X and Z.
    EXPECT_EQ(Z, zero);
    EXPECT_EQ(X, zero);
    const std::vector<uint8_t> heldX = X, heldY = Y;
    // Division by Z = 0 must fail and leave X and Y as they were.
    EXPECT_EQ(PkePointDiv(256, p.data(), X.data(), Y.data(), Z.data()), PKE_STATUS_FAILURE);
    EXPECT_EQ(X, heldX);
    EXPECT_EQ(Y, heldY);
    // A multiple of the group order is the point at infinity too.
    const Affine atOrder = multiply(
        256, Mpz(curve.p), nullptr, Mpz("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"),
        Mpz(curve.gx), Mpz(curve.gy));
    EXPECT_TRUE(atOrder.infinite);
}

// A scalar of the group order or more names the same point as the scalar reduced mod n: the
// accumulator then meets its table point, which takes the doubling inside the addition.
TEST(PointMul, ScalarsAtOrAboveTheOrderGiveTheReducedScalarsPoint)
{
    const Curve& curve = curveNamed("P-256");
    const Mpz p(curve.p), gx(curve.gx), gy(curve.gy);
    const Mpz n("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    Mpz top; // 2^256 - 1, the largest scalar of 32 bytes
    mpz_ui_pow_ui(top, 2, 256);
    mpz_sub_ui(top, top, 1);
    for (unsigned long k : {30ul, 1ul, 15ul, 16ul, 0x123456ul}) {
        Mpz above;
        // n + k must give the same point as k itself.
        mpz_add_ui(above, n, k);
        const Affine reduced = multiply(256, p, nullptr, Mpz(k), gx, gy);
        const Affine got = multiply(256, p, nullptr, above, gx, gy);
        ASSERT_FALSE(got.infinite) << "k = n + " << k;
        EXPECT_TRUE(got.x == reduced.x && got.y == reduced.y) << "k = n + " << k;
    }
    Mpz topReduced;
    // 2^256 - 1 is checked against its value reduced mod n.
    mpz_mod(topReduced, top, n);
    const Affine got = multiply(256, p, nullptr, top, gx, gy);
    const Affine expected = multiply(256, p, nullptr, topReduced, gx, gy);
    EXPECT_TRUE(got.x == expected.x && got.y == expected.y) << "k = 2^256 - 1";
}

namespace {

// Sets up a PkeCurve for p and loads values into its digit form. A point is X, Y and Z back to
// back, each curve.count digits long, so Z starts at 2·count.
struct Field {
    PkeCurve curve;
    explicit Field(const Mpz& p, size_t bits)
    {
        const auto bytes = toBytes(p, (bits + 7) / 8);
        // The curve is initialised from p in (bits + 7) / 8 bytes.
        EXPECT_EQ(PkeCurve_Init(&curve, bits, bytes.data()), PKE_STATUS_OK);
    }
    std::vector<PkeDigit> load(const Mpz& value) const
    {
        std::vector<PkeDigit> digits(curve.count);
        const auto bytes = toBytes(value, curve.byteLength);
        // Each value must fit in curve.byteLength bytes.
        EXPECT_EQ(PkeCurve_Load(&curve, digits.data(), bytes.data()), PKE_STATUS_OK);
        return digits;
    }
    std::vector<PkeDigit> point(const Mpz& x, const Mpz& y, const Mpz& z) const
    {
        std::vector<PkeDigit> out;
        for (const Mpz* v : {&x, &y, &z}) {
            const auto d = load(*v);
            out.insert(out.end(), d.begin(), d.end());
        }
        return out;
    }
};

} // namespace

TEST(PointMul, DoublingWithoutAEqualsDoublingWithMinus3)
{
    Random random(0x18D0);
    for (size_t bits : {192, 256, 381, 521}) {
        const Mpz p = bits == 381 ? primeJustBelow(bits) : random.prime(bits);
        const Field field(p, bits);
        // The a = -3 form must match an explicit a of p - 3.
        const auto a = field.load(minus3(p));
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(std::to_string(bits) + " bits, point " + std::to_string(i));
            // A random projective point, not on any particular curve. The comparison needs only
            // the two doublings to agree digit for digit.
            const auto in = field.point(random.below(p), random.below(p), random.below(p));
            std::vector<PkeDigit> without(in.size()), with(in.size());
            PkePoint_Double(&field.curve, nullptr, in.data(), without.data());
            PkePoint_Double(&field.curve, a.data(), in.data(), with.data());
            EXPECT_EQ(without, with);
        }
    }
}

TEST(PointMul, DoublingAPointWithYZeroGivesZ3Zero)
{
    Random random(0x18D1);
    const Mpz p = random.prime(256);
    const Field field(p, 256);
    // y = 0 with a random Z. Doubling such a point must give Z3 = 0, read at offset 2·count.
    const auto in = field.point(random.below(p), Mpz(0ul), random.below(p));
    std::vector<PkeDigit> out(in.size(), 0xA5A5A5A5u);
    PkePoint_Double(&field.curve, nullptr, in.data(), out.data());
    // Only Z3 is checked; the pre-filled X3 and Y3 are not.
    EXPECT_TRUE(PkeMath_IsZero(field.curve.count, out.data() + 2 * field.curve.count));
}

TEST(PointMul, BadArgumentsReturnAStatus)
{
    const Curve& curve = curveNamed("P-256");
    const Mpz pValue(curve.p);
    auto p = toBytes(pValue, 32);
    auto even = p;
    // Flipping bit 0 of the least significant byte makes p even.
    even[0] ^= 1;
    const auto one = toBytes(Mpz(1ul), 32);
    const auto x = toBytes(Mpz(curve.gx), 32);
    const auto y = toBytes(Mpz(curve.gy), 32);
    const auto k = toBytes(Mpz(12345ul), 32);
    // A copy of p used as x, as a, and as Z, each out of range because it is not below p.
    const auto atP = p;
    std::vector<uint8_t> X(32), Y(32), Z(32);
    struct Case {
        const char* name;
        size_t bits;
        const uint8_t* p;
        const uint8_t* a;
        int minus3;
        const uint8_t* x;
        int status;
    } const cases[] = {
        {"even p", 256, even.data(), nullptr, 1, x.data(), PKE_STATUS_BAD_FORMAT},
        {"p = 1", 256, one.data(), nullptr, 1, x.data(), PKE_STATUS_BAD_FORMAT},
        {"x = p", 256, p.data(), nullptr, 1, atP.data(), PKE_STATUS_BAD_FORMAT},
        {"a = p", 256, p.data(), atP.data(), 0, x.data(), PKE_STATUS_BAD_FORMAT},
        {"no a", 256, p.data(), nullptr, 0, x.data(), PKE_STATUS_INVALID_PARAMETER},
        {"null x", 256, p.data(), nullptr, 1, nullptr, PKE_STATUS_INVALID_PARAMETER},
        {"bits 0", 0, p.data(), nullptr, 1, x.data(), PKE_STATUS_INVALID_PARAMETER},
        {"bits beyond 1024", PKE_POINT_MAX_BITS + 1, p.data(), nullptr, 1, x.data(),
         PKE_STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PkePointMul(c.bits, c.p, c.a, c.minus3, c.x, y.data(), k.data(), X.data(), Y.data(),
                              Z.data()),
                  c.status)
            << c.name;
    }
    auto gx = x, gy = y;
    // Z = p is rejected as bad format, the same as an even p.
    EXPECT_EQ(PkePointDiv(256, p.data(), gx.data(), gy.data(), atP.data()), PKE_STATUS_BAD_FORMAT);
    EXPECT_EQ(PkePointDiv(256, even.data(), gx.data(), gy.data(), one.data()), PKE_STATUS_BAD_FORMAT);
    EXPECT_EQ(PkePointDiv(256, p.data(), nullptr, gy.data(), one.data()), PKE_STATUS_INVALID_PARAMETER);
    // A Z without an inverse: p = 15 is not prime and shares 3 with Z.
    std::vector<uint8_t> p15{15}, x1{1}, y1{1}, z3{3};
    // One-byte buffers with 8 bits; gcd(3, 15) = 3, so Z = 3 has no inverse and the division
    // fails.
    EXPECT_EQ(PkePointDiv(8, p15.data(), x1.data(), y1.data(), z3.data()), PKE_STATUS_FAILURE);
}
