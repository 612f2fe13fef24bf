// The key engine takes the session's cipher and MAC exactly as the session asks
// for them (algorithm 35 with a one-byte counter, 8-byte IVs; transform type 1)
// and agrees with the simulated reader's own cryptography: the expected bytes come
// from tools/readersim/sessioncrypto.py.
#include "KeyEngine.h"
#include "KeyEngineProvisioning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads each pair of hex digits as one byte, so "0f1e" gives {0x0f, 0x1e}; a lone trailing digit
// is dropped by the i + 1 bound, and a non-hex pair makes std::stoi throw.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

class SessionCipherOnEngine : public ::testing::Test {
protected:
    // Every test gets its own engine; ASSERT stops the test here if it cannot be acquired.
    void SetUp() override { ASSERT_EQ(KEY_OK, KeyEngine_Acquire(&engine)); }
    void TearDown() override
    {
        // Keys provisioned through key() are released before the engine they came from.
        for (KeyData* key : keys)
            KeyData_Release(key);
        KeyEngine_Release(engine);
    }
    KeyData* key(const std::string& text)
    {
        const std::vector<uint8_t> bytes = hex(text);
        KeyData* k = nullptr;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(KEY_OK, KeyEngine_ProvisionSecretKey(engine, bytes.data(), uint32_t(bytes.size()), &k));
        keys.push_back(k);
        return k;
    }
    std::vector<uint8_t> ctr(KeyData* k, uint32_t direction, const std::vector<uint8_t>& iv,
                             const std::vector<uint8_t>& in)
    {
        KeyCipherParams params{1, 0, nullptr, 0}; // as TarsinCryptoLib passes them
        KeyCipher* cipher = nullptr;
        // Direction 0 seals and 1 opens, as the round trip in the test shows; the IV goes with
        // each buffer, not with the cipher.
        EXPECT_EQ(KEY_OK, KeyEngine_CreateCipher(engine, 35, direction, 0, &params, k, &cipher));
        // The output is as long as the input: the cipher adds no padding, and size carries the
        // capacity in.
        std::vector<uint8_t> out(in.size());
        uint32_t size = uint32_t(out.size());
        EXPECT_EQ(KEY_OK, KeyCipher_ProcessBuffer(cipher, in.data(), uint32_t(in.size()), out.data(), &size,
                                                  iv.data(), uint32_t(iv.size())));
        KeyCipher_Release(cipher);
        return out;
    }

    KeyEngine* engine = nullptr;
    std::vector<KeyData*> keys;
};

TEST_F(SessionCipherOnEngine, CtrAndMacMatchTheReader)
{
    KeyData* enc = key("00112233445566778899aabbccddeeff");
    std::vector<uint8_t> plain;
    // 55 bytes is six 8-byte blocks and 7 bytes over, so a partial last block is covered.
    for (int i = 0; i < 55; ++i)
        plain.push_back(uint8_t(i));
    const std::vector<uint8_t> iv = hex("00000007000000ff");
    const std::vector<uint8_t> sealed = ctr(enc, 0, iv, plain);
    EXPECT_EQ(hex("e63a50389b3b9d42beb4fa7f4243b909c55e143da430d29b1079708bda1fd04c8164637ad31780a4f4f94881953d4c"
                  "895da27222eb1509"),
              sealed);
    EXPECT_EQ(plain, ctr(enc, 1, iv, sealed));
    // 2,048 bytes is 256 blocks: the last one still differs from the first.
    const std::vector<uint8_t> stream = ctr(enc, 0, hex("0000000000000000"), std::vector<uint8_t>(2048));
    // The input is all zeros, so these bytes are the raw keystream of the first block.
    EXPECT_EQ(hex("f64b823417abb3d8"), std::vector<uint8_t>(stream.begin(), stream.begin() + 8));
    EXPECT_EQ(hex("88cf17bfb37c761f"), std::vector<uint8_t>(stream.end() - 8, stream.end()));

    KeyTransformParams params{1, key("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), nullptr, 0};
    KeyTransform* mac = nullptr;
    ASSERT_EQ(KEY_OK, KeyEngine_CreateTransform(engine, 1, &params, &mac));
    std::vector<uint8_t> data;
    // 60 bytes is seven 8-byte blocks and 4 bytes over.
    for (int i = 0; i < 60; ++i)
        data.push_back(uint8_t(i));
    ASSERT_EQ(KEY_OK, KeyTransform_AddBytes(mac, data.data(), uint32_t(data.size())));
    uint8_t out[8];
    // Capacity in and written length out; the check below uses the returned size, so a short tag
    // would fail it.
    uint32_t size = sizeof out;
    ASSERT_EQ(KEY_OK, KeyTransform_GetOutput(mac, out, &size));
    KeyTransform_Release(mac);
    EXPECT_EQ(hex("bb9ae7b08773a447"), std::vector<uint8_t>(out, out + size));
}

} // namespace
