// Figures of the key engine's big-number unit beside GMP:
//  - a 2,048-bit modular exponentiation with a full-length exponent: PkeExpmod beside
//    mpz_powm (and mpz_powm_sec, GMP's constant-time form);
//  - a P-256 scalar multiplication to the affine point: PkePointMul and PkePointDiv beside a
//    GMP double-and-add in Jacobian coordinates with one inversion at the end.
// Each figure is the mean over at least BENCH_PKE_SECONDS (default 1) of repetitions; the ratio
// is ours over GMP's time. Operands come from a seeded generator; results are cross-checked.

#include "BenchCommon.h"
#include "PkeExpmod.h"
#include "PkePointMul.h"
#include "PkeStatus.h"

#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Least wall time per figure in seconds. main replaces it only with a positive BENCH_PKE_SECONDS,
// so a value of 0, a negative value or unparsable text keeps 1.
double g_seconds = 1.0;

// Mean microseconds per call of f over at least g_seconds.
double timeIt(const std::function<void()>& f)
{
    using clock = std::chrono::steady_clock;
    // One untimed warm-up call comes first. The loop then needs both g_seconds elapsed and at
    // least three calls: with g_seconds 1 and a call of 0.4 s it stops after three calls at about
    // 1.2 s and returns 400,000.
    f();
    long calls = 0;
    const auto start = clock::now();
    double elapsed = 0;
    do {
        f();
        ++calls;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < g_seconds || calls < 3);
    return elapsed * 1e6 / calls;
}

// Writes least significant byte first, zero-padded to length bytes; for zero, mpz_export writes
// nothing and out stays all zeros. This is the byte form passed to the Pke calls and compared with
// their results.
std::vector<uint8_t> bytesOf(const mpz_t z, size_t length)
{
    std::vector<uint8_t> out(length, 0);
    size_t written = 0;
    std::vector<uint8_t> all((mpz_sizeinbase(z, 2) + 7) / 8 + 1, 0);
    mpz_export(all.data(), &written, -1, 1, 0, 0, z);
    for (size_t i = 0; i < written && i < length; ++i)
        out[i] = all[i];
    return out;
}

void benchExpmod(gmp_randstate_t state)
{
    const size_t bits = 2048, length = bits / 8;
    mpz_t n, base, e, expected;
    mpz_inits(n, base, e, expected, nullptr);
    // The set top bit makes the modulus exactly 2,048 bits, and the set bit 0 makes it odd, which
    // mpz_powm_sec requires; the base is then drawn below n.
    mpz_urandomb(n, state, bits);
    mpz_setbit(n, bits - 1);
    mpz_setbit(n, 0);
    mpz_urandomm(base, state, n);
    // Setting the top bit gives every run a full-length exponent rather than a randomly shorter
    // one.
    mpz_urandomb(e, state, bits);
    mpz_setbit(e, bits - 1);
    const auto nb = bytesOf(n, length), bb = bytesOf(base, length), eb = bytesOf(e, length);
    std::vector<uint8_t> out(length);

    const double ours = timeIt([&] { PkeExpmod(length, bb.data(), nb.data(), eb.data(), length, out.data()); });
    const double gmp = timeIt([&] { mpz_powm(expected, base, e, n); });
    const double gmpSec = timeIt([&] { mpz_powm_sec(expected, base, e, n); });
    // expected was last written by mpz_powm_sec, which gives the same value as mpz_powm, so either
    // one checks ours.
    const bool same = out == bytesOf(expected, length);
    std::printf("expmod 2048-bit: PkeExpmod %.0f us, mpz_powm %.0f us, mpz_powm_sec %.0f us; "
                "ratio %.2f (to mpz_powm_sec %.2f)%s\n",
                ours, gmp, gmpSec, ours / gmp, ours / gmpSec, same ? "" : " RESULTS DIFFER");
    mpz_clears(n, base, e, expected, nullptr);
}

// Jacobian double-and-add over P-256 (a = -3) with GMP, adding the affine point (x, y).
struct GmpCurve {
    // p is the field prime. t1 to t5 are scratch values shared by dbl and addAffine, which is why
    // addAffine calls dbl only as its last step.
    mpz_t p, t1, t2, t3, t4, t5;
    GmpCurve(const char* prime)
    {
        mpz_inits(t1, t2, t3, t4, t5, nullptr);
        mpz_init_set_str(p, prime, 16);
    }
    ~GmpCurve() { mpz_clears(p, t1, t2, t3, t4, t5, nullptr); }
    // mpz_mod returns a value in [0, p) even for the negative differences the formulas produce.
    void mod(mpz_t z) { mpz_mod(z, z, p); }

    // Doubles in place, with Z = 0 standing for infinity, which doubles to itself. With a = -3,
    // alpha = 3(X - delta)(X + delta), Z' = (Y + Z)^2 - gamma - delta, X' = alpha^2 - 8 beta and
    // Y' = alpha(4 beta - X') - 8 gamma^2.
    void dbl(mpz_t X, mpz_t Y, mpz_t Z)
    {
        if (mpz_sgn(Z) == 0)
            return;
        mpz_mul(t1, Z, Z); mod(t1);             // delta
        mpz_mul(t2, Y, Y); mod(t2);             // gamma
        mpz_mul(t3, X, t2); mod(t3);            // beta
        mpz_sub(t4, X, t1); mpz_add(t5, X, t1);
        mpz_mul(t4, t4, t5); mpz_mul_ui(t4, t4, 3); mod(t4); // alpha
        mpz_add(Z, Y, Z); mpz_mul(Z, Z, Z); mpz_sub(Z, Z, t2); mpz_sub(Z, Z, t1); mod(Z);
        mpz_mul(X, t4, t4); mpz_submul_ui(X, t3, 8); mod(X);
        mpz_mul_ui(t3, t3, 4); mpz_sub(t3, t3, X);
        mpz_mul(Y, t4, t3); mpz_mul(t2, t2, t2); mpz_submul_ui(Y, t2, 8); mod(Y);
    }

    // Mixed addition in place; starting from infinity, the result is just (x, y, 1).
    void addAffine(mpz_t X, mpz_t Y, mpz_t Z, const mpz_t x, const mpz_t y)
    {
        if (mpz_sgn(Z) == 0) {
            mpz_set(X, x); mpz_set(Y, y); mpz_set_ui(Z, 1);
            return;
        }
        mpz_mul(t1, Z, Z); mod(t1);                          // Z1Z1
        mpz_mul(t2, x, t1); mpz_sub(t2, t2, X); mod(t2);     // H
        mpz_mul(t3, y, Z); mpz_mul(t3, t3, t1); mpz_sub(t3, t3, Y); mod(t3); // r
        // H = 0 means the x coordinates match: with r = 0 it is the same point, so it doubles;
        // otherwise the points are opposite and the sum is infinity.
        if (mpz_sgn(t2) == 0) {
            if (mpz_sgn(t3) == 0)
                dbl(X, Y, Z);
            else
                mpz_set_ui(Z, 0);
            return;
        }
        mpz_mul(t4, t2, t2); mod(t4);                        // HH
        mpz_mul(t5, t2, t4); mod(t5);                        // HHH
        mpz_mul(t4, X, t4); mod(t4);                         // V
        mpz_mul(Z, Z, t2); mod(Z);
        // X' = r^2 - H^3 - 2V and Y' = r(V - X') - Y H^3, with Z' = Z H already set above.
        mpz_mul(X, t3, t3); mpz_sub(X, X, t5); mpz_submul_ui(X, t4, 2); mod(X);
        mpz_sub(t4, t4, X); mpz_mul(t4, t4, t3);
        mpz_mul(t5, Y, t5); mpz_sub(Y, t4, t5); mod(Y);
    }

    // (x, y) := k * (x, y), affine.
    void multiply(mpz_t outX, mpz_t outY, const mpz_t k, const mpz_t x, const mpz_t y)
    {
        mpz_t X, Y, Z;
        mpz_inits(X, Y, Z, nullptr);
        // Works left to right from infinity, since mpz_inits leaves X, Y and Z at 0. For k = 5
        // (binary 101) this gives P, then 2P, then 4P + P.
        for (size_t bit = mpz_sizeinbase(k, 2); bit-- > 0;) {
            dbl(X, Y, Z);
            if (mpz_tstbit(k, bit))
                addAffine(X, Y, Z, x, y);
        }
        // A single inversion converts to affine: x = X / Z^2 and y = Y / Z^3, using t1 = 1/Z, then
        // t2 = 1/Z^2, then t2 = 1/Z^3.
        mpz_invert(t1, Z, p);
        mpz_mul(t2, t1, t1);
        mpz_mul(outX, X, t2); mod(outX);
        mpz_mul(t2, t2, t1);
        mpz_mul(outY, Y, t2); mod(outY);
        mpz_clears(X, Y, Z, nullptr);
    }
};

void benchPointMul(gmp_randstate_t state)
{
    GmpCurve curve("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    mpz_t x, y, k, n, ex, ey;
    mpz_init_set_str(x, "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296", 16);
    mpz_init_set_str(y, "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5", 16);
    mpz_init_set_str(n, "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 16);
    mpz_inits(k, ex, ey, nullptr);
    // The scalar is drawn below n, so it fits the 32 bytes given to bytesOf.
    mpz_urandomm(k, state, n);
    const auto pb = bytesOf(curve.p, 32), xb = bytesOf(x, 32), yb = bytesOf(y, 32), kb = bytesOf(k, 32);
    std::vector<uint8_t> X(32), Y(32), Z(32);

    // Timing PkePointDiv too makes our figure end at the affine result, like GmpCurve::multiply. X
    // and Y are compared as the last call left them.
    const double ours = timeIt([&] {
        PkePointMul(256, pb.data(), nullptr, 1, xb.data(), yb.data(), kb.data(), X.data(), Y.data(), Z.data());
        PkePointDiv(256, pb.data(), X.data(), Y.data(), Z.data());
    });
    const double gmp = timeIt([&] { curve.multiply(ex, ey, k, x, y); });
    const bool same = X == bytesOf(ex, 32) && Y == bytesOf(ey, 32);
    std::printf("P-256 scalar multiplication: PkePointMul+PkePointDiv %.0f us, GMP double-and-add %.0f us; "
                "ratio %.2f%s\n",
                ours, gmp, ours / gmp, same ? "" : " RESULTS DIFFER");
    mpz_clears(x, y, k, n, ex, ey, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // No options; BENCH_PKE_SECONDS sets the least time per figure.
    if (const int exitCode = bench::checkOptions(
            argc, argv,
            "bench_pkemath: a 2,048-bit exponentiation and a P-256 scalar multiplication beside GMP.\n"
            "BENCH_PKE_SECONDS=S repeats each for at least S seconds (default 1).",
            {});
        exitCode >= 0)
        return exitCode;
    if (const char* s = std::getenv("BENCH_PKE_SECONDS"))
        g_seconds = std::atof(s) > 0 ? std::atof(s) : g_seconds;
    gmp_randstate_t state;
    gmp_randinit_default(state);
    // A fixed seed draws the same operands on every run, so figures from separate runs compare.
    gmp_randseed_ui(state, 0x18B0);
    benchExpmod(state);
    benchPointMul(state);
    gmp_randclear(state);
    return 0;
}
