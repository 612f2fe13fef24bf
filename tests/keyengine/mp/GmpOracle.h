// GMP as the independent oracle of the big-number tests: numbers, little-endian byte strings,
// a seeded generator and a plain affine reference for elliptic-curve points.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ryn::test {

class Mpz {
public:
    Mpz() { mpz_init(m_value); }
    explicit Mpz(const char* hex) { mpz_init_set_str(m_value, hex, 16); }
    explicit Mpz(unsigned long value) { mpz_init_set_ui(m_value, value); }
    Mpz(const Mpz& other) { mpz_init_set(m_value, other.m_value); }
    Mpz& operator=(const Mpz& other)
    {
        mpz_set(m_value, other.m_value);
        return *this;
    }
    ~Mpz() { mpz_clear(m_value); }
    operator mpz_ptr() { return m_value; }
    operator mpz_srcptr() const { return m_value; }
    bool operator==(const Mpz& other) const { return mpz_cmp(m_value, other.m_value) == 0; }
    int sign() const { return mpz_sgn(m_value); }
    int compare(unsigned long value) const { return mpz_cmp_ui(m_value, value); }

private:
    mpz_t m_value;
};

// Little-endian bytes of z in exactly length bytes (z must fit).
std::vector<uint8_t> toBytes(mpz_srcptr z, size_t length);
Mpz fromBytes(const uint8_t* bytes, size_t length);
inline Mpz fromBytes(const std::vector<uint8_t>& bytes) { return fromBytes(bytes.data(), bytes.size()); }

class Random {
public:
    explicit Random(unsigned long seed);
    ~Random();
    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;
    Mpz below(mpz_srcptr limit);
    Mpz bits(size_t count);
    // An odd number of exactly `count` bits.
    Mpz oddModulus(size_t count);
    // A prime of exactly `count` bits.
    Mpz prime(size_t count);

private:
    gmp_randstate_t m_state;
};

struct RefPoint {
    Mpz x, y;
    bool infinite = true;
};

RefPoint refAdd(const RefPoint& first, const RefPoint& second, const Mpz& a, const Mpz& p);
RefPoint refMultiply(const Mpz& k, const RefPoint& point, const Mpz& a, const Mpz& p);

} // namespace ryn::test
