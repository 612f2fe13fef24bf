// Known answers through the engine's C interface, from the published vector files
// of Debian's python3-cryptography-vectors: AES ECB and CBC (CAVP MMT), AES CTR
// (RFC 3686), GCM (CAVP gcmEncryptExtIV / gcmDecrypt, 96-bit IVs), CCM (CAVP
// DVPT) and CAST5-128 (RFC 2144; CBC vectors of the package). CCM past the sizes
// of the vector files is checked against LibTomCrypt's own ccm_memory.
#include "EngineFixture.h"
#include "VectorFile.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <string>

using namespace keytest;

namespace {

// The algorithm id of an AES mode (1 ECB ... 5 CCM) for a key length in bytes.
uint32_t aesId(uint32_t mode, size_t keyLength)
{
    // Example: a 24-byte key with mode 4 (GCM) gives 13 + 4 = 17. Any length other than 16 or 24
    // is treated as 32 and adds 18.
    return (keyLength == 16 ? 0 : keyLength == 24 ? 13 : 18) + mode;
}

std::vector<Vector> vectorsOf(const std::string& path)
{
    // readVectors parses the file under vectorsRoot(). An empty result fails the test here but is
    // still returned, so callers loop over nothing.
    std::vector<Vector> v = readVectors(path);
    EXPECT_FALSE(v.empty()) << "no vectors in " << vectorsRoot() << "/" << path;
    return v;
}

class CipherVectors : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Without the vector files, every test of this fixture stops here rather than passing with
        // nothing checked.
        ASSERT_FALSE(vectorsRoot().empty()) << "python3-cryptography-vectors is not installed (scripts/deps.sh)";
    }

    // Encrypts and decrypts each vector of a block-mode file (ECB, CBC, CTR).
    void runBlockFile(const std::string& path, uint32_t mode, const KeyCipherParams* params)
    {
        int checked = 0;
        for (const Vector& v : vectorsOf(path)) {
            // v.at throws when a field is missing, so KEY, PLAINTEXT and CIPHERTEXT are required,
            // while IV is read only when present.
            const Bytes k = hex(v.at("KEY")), pt = hex(v.at("PLAINTEXT")), ct = hex(v.at("CIPHERTEXT"));
            const Bytes iv = v.count("IV") ? hex(v.at("IV")) : Bytes();
            // CAST5 files with a 16-byte key map to the session ids 32 + mode (33 ECB, 34 CBC);
            // all other keys go through aesId.
            const uint32_t id = k.size() == 16 && path.find("CAST5") != std::string::npos ? 32 + mode
                                                                                          : aesId(mode, k.size());
            // A vector without a DIRECTION field is checked both ways; one with a DIRECTION is
            // checked only in that direction.
            const bool encrypt = !v.count("DIRECTION") || v.at("DIRECTION") == "ENCRYPT";
            const bool decrypt = !v.count("DIRECTION") || v.at("DIRECTION") == "DECRYPT";
            Bytes out;
            if (encrypt) {
                // A new cipher for each vector and direction, so no CBC chain or CTR stream
                // carries over from one vector to the next.
                KeyCipher* c = cipher(id, KEY_DIRECTION_ENCRYPT, params, k);
                ASSERT_EQ(process(c, pt, &out, iv), KEY_OK) << path << " " << v.at("COUNT");
                EXPECT_EQ(out, ct) << path << " encrypt " << v.at("COUNT");
            }
            if (decrypt) {
                KeyCipher* c = cipher(id, KEY_DIRECTION_DECRYPT, params, k);
                ASSERT_EQ(process(c, ct, &out, iv), KEY_OK) << path << " " << v.at("COUNT");
                EXPECT_EQ(out, pt) << path << " decrypt " << v.at("COUNT");
            }
            // checked counts vectors, not directions.
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
};

TEST_F(CipherVectors, AesEcbAndCbc)
{
    for (const char* bits : {"128", "192", "256"}) {
        runBlockFile(std::string("ciphers/AES/ECB/ECBMMT") + bits + ".rsp", 1, nullptr);
        runBlockFile(std::string("ciphers/AES/ECB/ECBVarTxt") + bits + ".rsp", 1, nullptr);
        runBlockFile(std::string("ciphers/AES/CBC/CBCMMT") + bits + ".rsp", 2, nullptr);
    }
}

TEST_F(CipherVectors, AesCtrWithA32BitCounter)
{
    // Width 4 makes the last four IV bytes the block counter.
    const KeyCipherParams width4{4, 0, nullptr, 0};
    for (const char* bits : {"128", "192", "256"})
        runBlockFile(std::string("ciphers/AES/CTR/aes-") + bits + "-ctr.txt", 3, &width4);
}

TEST_F(CipherVectors, Cast5EcbAndCbc)
{
    // RFC 2144's 128-bit key (the 80- and 40-bit keys are not session keys).
    const std::vector<Vector> ecb = vectorsOf("ciphers/CAST5/cast5-ecb.txt");
    ASSERT_FALSE(ecb.empty());
    const Vector& v = ecb.front();
    ASSERT_EQ(hex(v.at("KEY")).size(), 16u);
    Bytes out;
    ASSERT_EQ(process(cipher(33, KEY_DIRECTION_ENCRYPT, nullptr, hex(v.at("KEY"))), hex(v.at("PLAINTEXT")), &out),
              KEY_OK);
    // Both the fixed expected value and the file's CIPHERTEXT are checked, so a misread file
    // cannot pass on its own.
    EXPECT_EQ(out, hex("238B4FE5847E44B2"));
    EXPECT_EQ(out, hex(v.at("CIPHERTEXT")));
    Bytes back;
    ASSERT_EQ(process(cipher(33, KEY_DIRECTION_DECRYPT, nullptr, hex(v.at("KEY"))), out, &back), KEY_OK);
    EXPECT_EQ(back, hex(v.at("PLAINTEXT")));

    // Mode 2 with a 16-byte CAST5 key maps to id 34, session CBC.
    runBlockFile("ciphers/CAST5/cast5-cbc.txt", 2, nullptr);
}

// A few vectors of each section keep the run quick.
bool sampled(const Vector& v)
{
    // Only 96-bit IVs are used, since the engine's GCM takes only a 12-byte nonce, together with
    // the first four COUNT values.
    return v.at("IVLEN") == "96" && std::stoi(v.at("COUNT")) < 4;
}

TEST_F(CipherVectors, GcmEncrypt)
{
    int checked = 0;
    for (const char* bits : {"128", "192", "256"}) {
        for (const Vector& v : vectorsOf(std::string("ciphers/AES/GCM/gcmEncryptExtIV") + bits + ".rsp")) {
            if (!sampled(v))
                continue;
            const Bytes k = hex(v.at("KEY")), iv = hex(v.at("IV")), pt = hex(v.at("PT")), aad = hex(v.at("AAD"));
            const Bytes expectedTag = hex(v.at("TAG"));
            const KeyCipherParams params{0, 0, iv.data(), uint32_t(iv.size())};
            KeyCipher* c = cipher(aesId(4, k.size()), KEY_DIRECTION_ENCRYPT, &params, k);
            ASSERT_NE(c, nullptr);
            // Additional data and data each in two calls: the state carries over.
            const size_t aadSplit = aad.size() / 3, ptSplit = pt.size() / 3;
            // With empty additional data, aadSplit is 0 and both calls pass zero bytes; the same
            // holds for an empty plaintext below.
            ASSERT_EQ(KeyCipher_AddAuthData(c, aad.data(), uint32_t(aadSplit)), KEY_OK);
            ASSERT_EQ(KeyCipher_AddAuthData(c, aad.data() + aadSplit, uint32_t(aad.size() - aadSplit)), KEY_OK);
            Bytes first, second;
            ASSERT_EQ(process(c, Bytes(pt.begin(), pt.begin() + ptSplit), &first), KEY_OK);
            ASSERT_EQ(process(c, Bytes(pt.begin() + ptSplit, pt.end()), &second), KEY_OK);
            first.insert(first.end(), second.begin(), second.end());
            EXPECT_EQ(first, hex(v.at("CT"))) << bits << " count " << v.at("COUNT");
            // The tag buffer has the vector's tag length, so Finish writes a tag of that length.
            Bytes tag(expectedTag.size(), 0);
            ASSERT_EQ(KeyCipher_Finish(c, tag.data(), uint32_t(tag.size())), KEY_OK);
            EXPECT_EQ(tag, expectedTag) << bits << " count " << v.at("COUNT");
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST_F(CipherVectors, GcmDecryptIncludingFailures)
{
    int passes = 0, failures = 0;
    for (const char* bits : {"128", "192", "256"}) {
        for (const Vector& v : vectorsOf(std::string("ciphers/AES/GCM/gcmDecrypt") + bits + ".rsp")) {
            if (!sampled(v))
                continue;
            const Bytes k = hex(v.at("KEY")), iv = hex(v.at("IV")), ct = hex(v.at("CT")), aad = hex(v.at("AAD"));
            const Bytes tag = hex(v.at("TAG"));
            const KeyCipherParams params{0, 0, iv.data(), uint32_t(iv.size())};
            KeyCipher* c = cipher(aesId(4, k.size()), KEY_DIRECTION_DECRYPT, &params, k);
            ASSERT_NE(c, nullptr);
            // Here all additional data goes in a single call, unlike GcmEncrypt.
            ASSERT_EQ(KeyCipher_AddAuthData(c, aad.data(), uint32_t(aad.size())), KEY_OK);
            Bytes pt;
            ASSERT_EQ(process(c, ct, &pt), KEY_OK);
            // given is a copy, so the check after Finish can tell whether Finish wrote into it.
            Bytes given = tag;
            const int32_t status = KeyCipher_Finish(c, given.data(), uint32_t(given.size()));
            EXPECT_EQ(given, tag) << "the received tag is only read";
            // A vector with a FAIL field must end in KEY_E_AUTHENTICATION; pt is compared only for
            // the passing vectors.
            if (v.count("FAIL")) {
                EXPECT_EQ(status, KEY_E_AUTHENTICATION) << bits << " count " << v.at("COUNT");
                ++failures;
            } else {
                EXPECT_EQ(status, KEY_OK) << bits << " count " << v.at("COUNT");
                EXPECT_EQ(pt, hex(v.at("PT")));
                ++passes;
            }
            // Finish ends the object whatever it returned, as in GcmStateRules.
            EXPECT_EQ(KeyCipher_Finish(c, given.data(), uint32_t(given.size())), KEY_E_WRONG_STATE);
        }
    }
    EXPECT_GT(passes, 50);
    EXPECT_GT(failures, 50);
}

// The DVPT files give decryption vectors; each passing one is also sealed again to check
// encryption.
TEST_F(CipherVectors, CcmDecryptAndEncrypt)
{
    int passes = 0, failures = 0;
    for (const char* bits : {"128", "192", "256"}) {
        for (const Vector& v : vectorsOf(std::string("ciphers/AES/CCM/DVPT") + bits + ".rsp")) {
            const Bytes k = hex(v.at("KEY")), nonce = hex(v.at("NONCE")), ct = hex(v.at("CT"));
            Bytes aad = hex(v.at("ADATA"));
            // ADATA is cut to ALEN bytes, so a zero ALEN gives empty additional data whatever the
            // field holds.
            aad.resize(std::stoul(v.at("ALEN")));
            const uint32_t tagLength = uint32_t(std::stoul(v.at("TLEN")));
            const KeyCipherParams params{0, tagLength, nullptr, 0};
            KeyCipher* dec = cipher(aesId(5, k.size()), KEY_DIRECTION_DECRYPT, &params, k);
            ASSERT_NE(dec, nullptr);
            ASSERT_EQ(KeyCipher_AddAuthData(dec, aad.data(), uint32_t(aad.size())), KEY_OK);
            // CT holds the message followed by the tag, so the plain length is the difference.
            const uint32_t plainLength = uint32_t(ct.size()) - tagLength;
            // One spare byte and a 0xA5 fill show that a failed tag leaves the whole buffer
            // untouched.
            Bytes out(plainLength + 1, 0xA5);
            uint32_t size = uint32_t(out.size());
            const int32_t status = KeyCipher_ProcessBuffer(dec, ct.data(), uint32_t(ct.size()), out.data(), &size,
                                                           nonce.data(), uint32_t(nonce.size()));
            // size is set to the plain length whether or not the tag matches.
            EXPECT_EQ(size, plainLength);
            if (v.at("RESULT") == "Fail") {
                EXPECT_EQ(status, KEY_E_AUTHENTICATION) << bits << " count " << v.at("COUNT");
                EXPECT_EQ(out, Bytes(plainLength + 1, 0xA5)) << "nothing written on a wrong tag";
                ++failures;
                continue;
            }
            ASSERT_EQ(status, KEY_OK) << bits << " count " << v.at("COUNT");
            Bytes payload = hex(v.at("PAYLOAD"));
            // PAYLOAD is likewise cut to PLEN bytes.
            payload.resize(std::stoul(v.at("PLEN")));
            out.resize(plainLength);
            EXPECT_EQ(out, payload);

            // Encrypting the payload again with the same key, nonce and additional data must give
            // back CT, tag included.
            KeyCipher* enc = cipher(aesId(5, k.size()), KEY_DIRECTION_ENCRYPT, &params, k);
            ASSERT_EQ(KeyCipher_AddAuthData(enc, aad.data(), uint32_t(aad.size())), KEY_OK);
            Bytes sealed;
            ASSERT_EQ(process(enc, payload, &sealed, nonce), KEY_OK);
            EXPECT_EQ(sealed, ct) << bits << " count " << v.at("COUNT");
            ++passes;
        }
    }
    EXPECT_GT(passes, 50);
    EXPECT_GT(failures, 50);
}

// Long messages and additional data (both length encodings), every length-field
// size, against LibTomCrypt's one-call CCM; the engine also encrypts in place.
TEST_F(CipherVectors, CcmAgreesWithLibTomCryptOnLongInputs)
{
    struct Case {
        size_t keyLength, nonceLength, aadLength, messageLength;
        uint32_t tagLength;
    };
    const Case cases[] = {
        {16, 13, 65279, 65531, 4}, // largest short additional-data length
        {16, 13, 0, 65535, 16},    // largest L = 2 message, opened with the largest tag
        {16, 12, 65280, 0, 8},     // smallest six-byte additional-data length, no message
        {24, 11, 70000, 17, 10},
        {32, 10, 1, 4097, 14},
        {32, 7, 0, 70000, 16}, // L = 8
    };
    // find_cipher returns the index of LibTomCrypt's registered AES; a negative index means it is
    // not registered.
    const int aes = find_cipher("aes");
    ASSERT_GE(aes, 0);
    for (const Case& c : cases) {
        Bytes k(c.keyLength), nonce(c.nonceLength), aad(c.aadLength), message(c.messageLength);
        // The patterns depend only on the index, and the shifted terms keep long buffers from
        // repeating every 256 bytes.
        for (size_t i = 0; i < k.size(); ++i)
            k[i] = uint8_t(7 * i + 1);
        for (size_t i = 0; i < nonce.size(); ++i)
            nonce[i] = uint8_t(0xA0 + i);
        for (size_t i = 0; i < aad.size(); ++i)
            aad[i] = uint8_t(i * 13 + (i >> 8));
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = uint8_t(i * 29 + (i >> 9));
        const std::string what = "key " + std::to_string(c.keyLength) + ", nonce " + std::to_string(c.nonceLength) +
                                 ", aad " + std::to_string(c.aadLength) + ", message " +
                                 std::to_string(c.messageLength);

        // expected holds the ciphertext followed by the tag, the same layout as the engine's CCM
        // output.
        Bytes expected(message.size() + c.tagLength);
        // pad gives ccm_memory a real pointer wherever a buffer is empty; plain is the copy passed
        // in as its input.
        Bytes plain(message), pad(1);
        // ccm_memory takes the tag length through a pointer.
        unsigned long tagLength = c.tagLength;
        ASSERT_EQ(ccm_memory(aes, k.data(), k.size(), nullptr, nonce.data(), nonce.size(),
                             aad.empty() ? pad.data() : aad.data(), aad.size(),
                             plain.empty() ? pad.data() : plain.data(), plain.size(),
                             message.empty() ? pad.data() : expected.data(), expected.data() + message.size(),
                             &tagLength, CCM_ENCRYPT),
                  CRYPT_OK)
            << what;

        const KeyCipherParams params{0, c.tagLength, nullptr, 0};
        KeyCipher* enc = cipher(aesId(5, k.size()), KEY_DIRECTION_ENCRYPT, &params, k);
        KeyCipher* dec = cipher(aesId(5, k.size()), KEY_DIRECTION_DECRYPT, &params, k);
        ASSERT_EQ(KeyCipher_AddAuthData(enc, aad.data(), uint32_t(aad.size())), KEY_OK);
        ASSERT_EQ(KeyCipher_AddAuthData(dec, aad.data(), uint32_t(aad.size())), KEY_OK);
        // For encryption in place, inPlace holds the message with room for the tag after it, and
        // only message.size() bytes are given as input.
        Bytes inPlace(message);
        inPlace.resize(expected.size());
        uint32_t size = uint32_t(inPlace.size());
        ASSERT_EQ(KeyCipher_ProcessBuffer(enc, inPlace.data(), uint32_t(message.size()), inPlace.data(), &size,
                                          nonce.data(), uint32_t(nonce.size())),
                  KEY_OK)
            << what;
        EXPECT_TRUE(inPlace == expected) << what;
        Bytes opened;
        // The decrypting object must open LibTomCrypt's output, tag included.
        ASSERT_EQ(process(dec, expected, &opened, nonce), KEY_OK) << what;
        EXPECT_TRUE(opened == message) << what;
    }
}

} // namespace
