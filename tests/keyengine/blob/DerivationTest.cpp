// Derivation id 9: SP 800-108 in counter mode with HMAC-SHA-256. The loop is
// checked against NIST's KBKDF vectors (HMAC_SHA256, counter before the fixed
// data, 32-bit counter); KeyData_Derive's fixed data (label, 0x00, context,
// output bits) against OpenSSL. The expected keys were made with
//   openssl kdf -keylen 16 -kdfopt mac:HMAC -kdfopt digest:SHA256 -kdfopt hexkey:<K>
//       -kdfopt hexsalt:<label> -kdfopt hexinfo:<context> KBKDF
// (no hexinfo for an empty context).
#include "BlobFixture.h"
#include "KeyDerivation.h"
#include "KeyHmac.h"
#include "VectorFile.h"

#include <array>
#include <fstream>
#include <string>

using namespace keytest;

namespace {

class Derivation : public BlobFixture {
protected:
    KeyData* derive(KeyData* base, const Bytes& label, const Bytes& context, uint32_t size, int32_t* status = nullptr,
                    uint32_t id = 9)
    {
        KeyDeriveParams params{label.data(), uint32_t(label.size()), context.data(), uint32_t(context.size()), size};
        KeyData* out = nullptr;
        const int32_t s = KeyData_Derive(base, id, &params, &out);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, KEY_OK);
        return own(s == KEY_OK ? out : nullptr);
    }
};

TEST_F(Derivation, CounterLoopMatchesNistVectors)
{
    const std::vector<Vector> all = readVectors("KDF/nist-800-108-KBKDF-CTR.txt");
    ASSERT_FALSE(all.empty()) << "python3-cryptography-vectors is not installed";
    int checked = 0;
    for (const Vector& v : all) {
        if (v.at("PRF") != "HMAC_SHA256" || v.at("CTRLOCATION") != "BEFORE_FIXED" || v.at("RLEN") != "32_BITS")
            continue;
        const Bytes key = hex(v.at("KI")), fixed = hex(v.at("FIXEDINPUTDATA")), expected = hex(v.at("KO"));
        Bytes out(std::stoul(v.at("L")) / 8, 0);
        ASSERT_EQ(expected.size(), out.size());
        ASSERT_EQ(KeyCore_KbkdfFixed(key.data(), uint32_t(key.size()), fixed.data(), uint32_t(fixed.size()),
                                     out.data(), uint32_t(out.size())),
                  KEY_OK);
        EXPECT_EQ(out, expected) << "COUNT " << v.at("COUNT") << " L " << v.at("L");
        ++checked;
    }
    EXPECT_GE(checked, 40);
}

// The engine's own HMAC against RFC 2202 (SHA-1) and RFC 4231 (SHA-256), keys
// longer than a block (hashed first) among them.
TEST_F(Derivation, HmacMatchesRfcVectors)
{
    struct File {
        const char* path;
        const char* hash;
        size_t size;
    };
    for (const File& f : {File{"HMAC/rfc-2202-sha1.txt", "sha1", 20}, File{"HMAC/rfc-4231-sha256.txt", "sha256", 32}}) {
        // "Key = ", "Msg = ", "MD = " lines, one case per MD (the files carry no COUNT lines).
        std::ifstream in(vectorsRoot() + "/" + f.path);
        std::vector<std::array<Bytes, 3>> all;
        std::array<Bytes, 3> current;
        for (std::string line; std::getline(in, line);) {
            for (size_t i = 0; i < 3; ++i) {
                const std::string name = i == 0 ? "Key = " : i == 1 ? "Msg = " : "MD = ";
                if (line.rfind(name, 0) == 0)
                    current[i] = hex(line.substr(name.size()));
            }
            if (line.rfind("MD = ", 0) == 0)
                all.push_back(current);
        }
        ASSERT_GE(all.size(), 6u) << f.path;
        for (const auto& [key, message, expected] : all) {
            Bytes out(f.size, 0);
            ASSERT_TRUE(KeyHmac(f.hash, key.data(), key.size(), {{message.data(), message.size()}}, out.data(),
                                out.size()));
            EXPECT_EQ(out, expected) << f.path << " key of " << key.size() << " bytes";
        }
    }
    Bytes out(20, 0);
    EXPECT_FALSE(KeyHmac("sha256", nullptr, 0, {}, out.data(), out.size())) << "the output must be the digest's size";
}

TEST_F(Derivation, DerivedKeysMatchOpenSsl)
{
    struct Case {
        const char* key;
        const char* label;
        const char* context;
        const char* expected;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "6c6162656c", "636f6e74657874", "6B8121EB7CFE43D1CF3692DEC7BFA60F"},
        {"5b7e0c7f6a2f63c1d0e1f2a3b4c5d6e7", "4175746820456e63", "00112233445566778899aabbccddeeff0011223344556677",
         "A2A1D8936E2E3F7568FF13D1A0C4C00D"},
        {"0f0e0d0c0b0a09080706050403020100", "4d4143", "", "76F053231FB921BC70E829366B39D62E"},
    };
    for (const Case& c : cases) {
        KeyData* derived = derive(key(hex(c.key)), hex(c.label), hex(c.context), 16);
        ASSERT_NE(derived, nullptr);
        EXPECT_EQ(lengthOf(derived), 16u);
        EXPECT_TRUE(sameKey(derived, key(hex(c.expected)))) << c.expected;
    }
}

TEST_F(Derivation, RefusesOtherIdsAndBadParameters)
{
    KeyData* base = key(hex("000102030405060708090a0b0c0d0e0f"));
    const Bytes label{'L'}, context{'C'};
    int32_t status = 0;
    derive(base, label, context, 16, &status, 8);
    EXPECT_EQ(status, KEY_E_NOT_SUPPORTED);
    derive(base, label, context, 0, &status);
    EXPECT_EQ(status, KEY_E_INVALID_PARAMETER);
    derive(base, label, context, KEY_SIZE_LIMIT, &status);
    EXPECT_EQ(status, KEY_E_INVALID_PARAMETER);
    KeyDeriveParams nullLabel{nullptr, 3, context.data(), 1, 16};
    KeyData* out = nullptr;
    EXPECT_EQ(KeyData_Derive(base, 9, &nullLabel, &out), KEY_E_INVALID_PARAMETER);
    // A longer output is the first bytes of the counter blocks for that length.
    KeyData* long40 = derive(base, label, context, 40);
    ASSERT_NE(long40, nullptr);
    EXPECT_EQ(lengthOf(long40), 40u);
}

} // namespace
