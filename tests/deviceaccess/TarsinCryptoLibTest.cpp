// The session cryptography on the stand-in engine (FakeKeyEngine.cpp), whose
// calls can be counted and made to fail.
#include "FakeKeyEngine.h"
#include "LogCapture.h"
#include "SessionKeyBlobs.h"
#include "TarsinCryptoLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each test starts with the log capture installed and emptied and the fakekeyengine counts and
// failures reset, so every count and log line belongs to this test alone.
class CryptoLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        logcapture::install();
        logcapture::clear();
        fakekeyengine::reset();
    }

    bool init(TarsinCryptoLib& lib)
    {
        // Passes the four session key blobs in order. Their positions 0 to 3 are the blob numbers
        // that the failure cases below target.
        const SessionKeyBlob* b = kSessionKeyBlobs;
        return lib.InitLib(b[0].data, b[0].size, b[1].data, b[1].size, b[2].data, b[2].size, b[3].data, b[3].size);
    }

    const unsigned char random1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char random2[8] = {9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(CryptoLib, EachBlobFailureIsLoggedWithItsText)
{
    struct Case {
        int blob;
        const char* line;
    };
    const Case cases[] = {
        {0, "3 TarsinCryptoLib:InitLib Error initializing authorization crypt generator, error -80006"},
        {1, "3 TarsiCryptoLib:InitLib Error loading authorization MAC generator, error -80006"},
        {2, "3 TarsinCryptoLib:InitLib Error initializing session crypt generator, error -80006"},
        {3, "3 TarsiCryptoLib:InitLib Error loading session MAC generator, error -80006"},
    };
    for (const Case& c : cases) {
        // A fresh library for each case keeps one failed initialisation from affecting the next.
        TarsinCryptoLib lib(8);
        // The third argument picks which CreateDataFromBlob call fails, so each case breaks a
        // different blob and expects its own log line.
        fakekeyengine::failCall("KeyEngine_CreateDataFromBlob", -80006, c.blob);
        EXPECT_FALSE(init(lib));
        EXPECT_TRUE(logcapture::contains(c.line)) << c.line;
    }
    TarsinCryptoLib lib(8);
    // Engine acquisition failing has its own message; a clean library then initialises and logs
    // success.
    fakekeyengine::failCall("KeyEngine_Acquire", -80102);
    EXPECT_FALSE(init(lib));
    EXPECT_TRUE(logcapture::contains("Failed to acquire crypto engine, error -80102"));
    TarsinCryptoLib good(8);
    EXPECT_TRUE(init(good));
    EXPECT_TRUE(logcapture::contains("0 TarsinCryptoLib:InitLib Library initialized"));
}

TEST_F(CryptoLib, OnlySetsOneAndTwoReachTheEngine)
{
    TarsinCryptoLib lib(8);
    ASSERT_TRUE(init(lib));
    ASSERT_TRUE(lib.GenerateKeys(1, "SN0001", 13, "AuthrEnc", "AuthrMAC", nullptr, nullptr));
    // Recorded after one valid set-1 derivation. Sets 0, 3 and -1 must then add no derivation and
    // create no cipher or transform.
    const int derives = fakekeyengine::calls("KeyData_Derive");
    unsigned char in[8] = {}, out[8];
    int outLength = 8;
    for (int set : {0, 3, -1}) {
        EXPECT_FALSE(lib.GenerateKeys(set, "SN0001", 13, "AuthrEnc", "AuthrMAC", nullptr, nullptr));
        EXPECT_FALSE(lib.Encrypt(set, in, 8, in, 8, out, &outLength));
        EXPECT_FALSE(lib.Decrypt(set, in, 8, in, 8, out, &outLength));
        EXPECT_FALSE(lib.GenerateMAC(set, in, 8, out, 8));
    }
    EXPECT_EQ(derives, fakekeyengine::calls("KeyData_Derive"));
    EXPECT_EQ(0, fakekeyengine::calls("KeyEngine_CreateCipher"));
    EXPECT_EQ(0, fakekeyengine::calls("KeyEngine_CreateTransform"));
}

TEST_F(CryptoLib, ShortMacIsTheTailAndCipherRoundTrips)
{
    TarsinCryptoLib lib(8);
    ASSERT_TRUE(init(lib));
    ASSERT_TRUE(lib.GenerateKeys(2, "SN0001", 13, "SessnEnc", "SessnMAC", random1, random2));
    const unsigned char data[60] = {42, 1, 2, 3};
    unsigned char full[8], tail[4];
    // An 8-byte and a 4-byte MAC over the same 60 bytes; the short one must equal bytes 4 to 7 of
    // the long one.
    ASSERT_TRUE(lib.GenerateMAC(2, data, 60, full, 8));
    ASSERT_TRUE(lib.GenerateMAC(2, data, 60, tail, 4));
    EXPECT_EQ(0, std::memcmp(full + 4, tail, 4));
    // Every transform created for a MAC has been released.
    EXPECT_EQ(fakekeyengine::calls("KeyEngine_CreateTransform"), fakekeyengine::calls("KeyTransform_Release"));

    const unsigned char iv[8] = {0, 0, 0, 7, 0, 0, 0, 0xFF};
    // kMaxInput bytes is accepted, and decrypting with the same IV restores the plaintext.
    std::vector<unsigned char> plain(TarsinCryptoLib::kMaxInput, 0x5A), sealed(plain.size()), back(plain.size());
    int length = int(sealed.size());
    ASSERT_TRUE(lib.Encrypt(2, iv, 8, plain.data(), int(plain.size()), sealed.data(), &length));
    length = int(back.size());
    ASSERT_TRUE(lib.Decrypt(2, iv, 8, sealed.data(), int(sealed.size()), back.data(), &length));
    EXPECT_EQ(plain, back);
    EXPECT_EQ(fakekeyengine::calls("KeyEngine_CreateCipher"), fakekeyengine::calls("KeyCipher_Release"));

    // One block more and the one-byte counter would repeat: refused before the engine.
    const int ciphers = fakekeyengine::calls("KeyEngine_CreateCipher");
    // A single extra byte is refused. The unchanged cipher count shows the refusal happens before
    // CreateCipher.
    plain.push_back(0);
    sealed.resize(plain.size());
    length = int(sealed.size());
    EXPECT_FALSE(lib.Encrypt(2, iv, 8, plain.data(), int(plain.size()), sealed.data(), &length));
    EXPECT_EQ(ciphers, fakekeyengine::calls("KeyEngine_CreateCipher"));
}

TEST_F(CryptoLib, DerivingASetAgainReleasesItsKeysFirst)
{
    TarsinCryptoLib lib(8);
    ASSERT_TRUE(init(lib));
    ASSERT_TRUE(lib.GenerateKeys(2, "SN0001", 13, "SessnEnc", "SessnMAC", random1, random2));
    EXPECT_EQ(0, fakekeyengine::calls("KeyData_Release"));
    ASSERT_TRUE(lib.GenerateKeys(2, "SN0001", 13, "SessnEnc", "SessnMAC", random2, random1));
    // Re-deriving set 2 releases its two existing keys, the encryption key and the MAC key.
    EXPECT_EQ(2, fakekeyengine::calls("KeyData_Release"));

    // A failed MAC key derivation leaves the set without keys.
    fakekeyengine::failCall("KeyData_Derive", -80001, 1);
    // With failure index 1 the second derivation, the MAC key, fails.
    EXPECT_FALSE(lib.GenerateKeys(2, "SN0001", 13, "SessnEnc", "SessnMAC", random1, random2));
    EXPECT_TRUE(logcapture::contains("Error generating MAC key, status -80001"));
    unsigned char mac[8];
    // The set was cleared, so a MAC has no key and transform creation fails with its own status.
    EXPECT_FALSE(lib.GenerateMAC(2, random1, 8, mac, 8));
    EXPECT_TRUE(logcapture::contains("Cannot create transform object, status -80002"));
}

TEST_F(CryptoLib, DerivationContextIsBounded)
{
    TarsinCryptoLib lib(8);
    ASSERT_TRUE(init(lib));
    // 200-character contexts with explicit lengths. Set 2 accepts up to 112 and set 1 up to 128;
    // one more is refused before any derivation.
    const std::string longContext(200, 'c');
    const int derives = fakekeyengine::calls("KeyData_Derive");
    EXPECT_FALSE(lib.GenerateKeys(2, longContext.c_str(), 113, "SessnEnc", "SessnMAC", random1, random2));
    EXPECT_FALSE(lib.GenerateKeys(1, longContext.c_str(), 129, "AuthrEnc", "AuthrMAC", nullptr, nullptr));
    EXPECT_EQ(derives, fakekeyengine::calls("KeyData_Derive"));
    EXPECT_TRUE(lib.GenerateKeys(2, longContext.c_str(), 112, "SessnEnc", "SessnMAC", random1, random2));
    EXPECT_TRUE(lib.GenerateKeys(1, longContext.c_str(), 128, "AuthrEnc", "AuthrMAC", nullptr, nullptr));
}

} // namespace
