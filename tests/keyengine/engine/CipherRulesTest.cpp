// The cipher factory's and ProcessBuffer's status rules, and the behaviour of the
// modes around them: counters, carried key stream, CBC chaining, GCM and CCM state.
#include "EngineFixture.h"
#include "VectorFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace keytest;

namespace {

using CipherRules = EngineFixture;

// A 16-byte nonce; calls pass prefixes of it (11, 12, 13 bytes and so on) by giving a shorter
// length.
const uint8_t g_nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Algorithm ids follow aesId in CipherVectorTest.cpp: the mode plus 0, 13 or 18 for AES keys of
// 16, 24 or 32 bytes, and 32 + mode for the session cipher. So 3, 16 and 21 are CTR at the three
// AES sizes, 19 is 32-byte ECB and 35 is session CTR.
TEST_F(CipherRules, FactoryStatusOfEachBadParameter)
{
    struct Case {
        const char* what;
        uint32_t algorithm;
        uint32_t direction;
        uint32_t flags;
        bool hasParams;
        KeyCipherParams params;
        size_t keyLength;
        int32_t status;
    };
    // As the rows use them, the parameter fields are, in order: the counter width (or CCM's first
    // word), the tag length, the nonce pointer and the nonce length.
    const KeyCipherParams none{};
    // AES CTR accepts counter widths 4, 8 and 16, or no parameters at all. Session CTR accepts
    // widths 1 and 3 but not 0 or 9. GCM needs a 12-byte nonce. CCM accepts tag lengths 4 and 16
    // but refuses 2, 5, 18 and a non-zero first word.
    const Case cases[] = {
        {"algorithm 6 has no family", 6, 0, 0, false, none, 16, KEY_E_NOT_SUPPORTED},
        {"family 1 is not served", 24, 0, 0, false, none, 8, KEY_E_NOT_SUPPORTED},
        {"family 2 is not served", 26, 0, 0, false, none, 16, KEY_E_NOT_SUPPORTED},
        {"flags bit 0 (32-byte AES of providers 2, 3)", 19, 0, 1, false, none, 32, KEY_E_NOT_SUPPORTED},
        {"ECB key of the wrong length", 1, 0, 0, false, none, 24, KEY_E_INVALID_PARAMETER},
        {"session cipher with a 24-byte key", 33, 0, 0, false, none, 24, KEY_E_INVALID_PARAMETER},
        {"ECB with parameters", 1, 0, 0, true, none, 16, KEY_E_INVALID_PARAMETER},
        {"CBC with parameters", 34, 1, 0, true, none, 16, KEY_E_INVALID_PARAMETER},
        {"AES CTR counter width 3", 3, 0, 0, true, {3, 0, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"AES CTR counter width 0", 3, 0, 0, true, {0, 0, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"AES CTR counter width 4", 3, 1, 0, true, {4, 0, nullptr, 0}, 16, KEY_OK},
        {"AES CTR counter width 8", 16, 0, 0, true, {8, 0, nullptr, 0}, 24, KEY_OK},
        {"AES CTR counter width 16", 21, 0, 0, true, {16, 0, nullptr, 0}, 32, KEY_OK},
        {"AES CTR without parameters", 3, 0, 0, false, none, 16, KEY_OK},
        {"session CTR counter width 1", 35, 1, 0, true, {1, 0, nullptr, 0}, 16, KEY_OK},
        {"session CTR counter width 3", 35, 0, 0, true, {3, 0, nullptr, 0}, 16, KEY_OK},
        {"session CTR counter width 9", 35, 0, 0, true, {9, 0, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"session CTR counter width 0", 35, 0, 0, true, {0, 0, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"GCM without parameters", 4, 0, 0, false, none, 16, KEY_E_INVALID_PARAMETER},
        {"GCM without a nonce", 4, 0, 0, true, {0, 0, nullptr, 12}, 16, KEY_E_INVALID_PARAMETER},
        {"GCM with an 11-byte nonce", 4, 0, 0, true, {0, 0, g_nonce, 11}, 16, KEY_E_INVALID_PARAMETER},
        {"GCM with a 16-byte nonce", 4, 1, 0, true, {0, 0, g_nonce, 16}, 16, KEY_E_INVALID_PARAMETER},
        {"GCM decrypting", 17, 1, 0, true, {0, 0, g_nonce, 12}, 24, KEY_OK},
        {"CCM without parameters", 5, 0, 0, false, none, 16, KEY_E_INVALID_PARAMETER},
        {"CCM tag length 5", 5, 0, 0, true, {0, 5, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"CCM tag length 18", 5, 0, 0, true, {0, 18, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"CCM tag length 2", 5, 0, 0, true, {0, 2, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"CCM first word not 0", 5, 0, 0, true, {1, 8, nullptr, 0}, 16, KEY_E_INVALID_PARAMETER},
        {"CCM tag length 4", 23, 1, 0, true, {0, 4, nullptr, 0}, 32, KEY_OK},
        {"CCM tag length 16", 5, 0, 0, true, {0, 16, nullptr, 0}, 16, KEY_OK},
    };
    for (const Case& c : cases) {
        KeyCipher* made = nullptr;
        // Each key is keyLength bytes of 9. The id and the key length decide together: ECB id 1
        // takes a 16-byte key, so a 24-byte key is refused.
        const int32_t status = KeyEngine_CreateCipher(engine, c.algorithm, c.direction, c.flags,
                                                      c.hasParams ? &c.params : nullptr, key(Bytes(c.keyLength, 9)),
                                                      &made);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(made != nullptr, c.status == KEY_OK) << c.what;
        // Created ciphers are kept in the fixture's ciphers list, next to those made through
        // cipher().
        if (made)
            ciphers.push_back(made);
    }
}

// Every row passes a null output buffer, so a valid call only writes the size it needs. size
// starts at 12345 so that a written value shows.
TEST_F(CipherRules, ProcessBufferStatusOfEachBadArgument)
{
    const KeyCipherParams ccm8{0, 8, nullptr, 0};
    // Direction 0 encrypts and 1 decrypts; ccm8 gives both CCM objects an 8-byte tag.
    KeyCipher* ecb = cipher(1, 0, nullptr, Bytes(16, 1));
    KeyCipher* cbc = cipher(2, 1, nullptr, Bytes(16, 1));
    KeyCipher* ctr = cipher(3, 0, nullptr, Bytes(16, 1));
    KeyCipher* ccmEnc = cipher(5, 0, &ccm8, Bytes(16, 1));
    KeyCipher* ccmDec = cipher(5, 1, &ccm8, Bytes(16, 1));
    struct Case {
        const char* what;
        KeyCipher* cipher;
        uint32_t inSize;
        uint32_t ivSize;
        int32_t status;
        uint32_t neededSize; // written back (checked when not 0)
    };
    // The nonce sets the CCM message limit. A 13-byte nonce leaves a 2-byte length field, so
    // 65,535 bytes pass and 65,536 fail; a 12-byte nonce leaves 3 bytes and takes 65,536.
    // Encrypting adds the 8-byte tag, and decrypting 20 bytes leaves 12.
    const Case cases[] = {
        {"ECB with 17 bytes", ecb, 17, 0, KEY_E_INVALID_PARAMETER, 0},
        {"ECB with an IV", ecb, 16, 16, KEY_E_INVALID_PARAMETER, 0},
        {"ECB size query", ecb, 32, 0, KEY_OK, 32},
        {"CBC before any IV", cbc, 16, 0, KEY_E_INVALID_PARAMETER, 0},
        {"CBC with an 8-byte IV", cbc, 16, 8, KEY_E_INVALID_PARAMETER, 0},
        {"CBC with 8 bytes", cbc, 8, 16, KEY_E_INVALID_PARAMETER, 0},
        {"CTR before any IV", ctr, 5, 0, KEY_E_INVALID_PARAMETER, 0},
        {"CTR with a 15-byte IV", ctr, 5, 15, KEY_E_INVALID_PARAMETER, 0},
        {"CTR size query, any length", ctr, 5, 16, KEY_OK, 5},
        {"CCM with a 6-byte nonce", ccmEnc, 16, 6, KEY_E_INVALID_PARAMETER, 0},
        {"CCM with a 14-byte nonce", ccmEnc, 16, 14, KEY_E_INVALID_PARAMETER, 0},
        {"CCM 13-byte nonce, 65,536 bytes", ccmEnc, 65536, 13, KEY_E_INVALID_PARAMETER, 0},
        {"CCM 13-byte nonce, 65,535 bytes", ccmEnc, 65535, 13, KEY_OK, 65535 + 8},
        {"CCM 12-byte nonce, 65,536 bytes", ccmEnc, 65536, 12, KEY_OK, 65536 + 8},
        {"CCM decrypting fewer bytes than the tag", ccmDec, 7, 12, KEY_E_INVALID_PARAMETER, 0},
        {"CCM decrypting size query", ccmDec, 20, 12, KEY_OK, 12},
    };
    // 70,000 bytes covers the largest inSize, 65,536; being static, the buffer is built only once.
    static const Bytes input(70000, 0x5a);
    for (const Case& c : cases) {
        uint32_t size = 12345;
        const int32_t status = KeyCipher_ProcessBuffer(c.cipher, input.data(), c.inSize, nullptr, &size, g_nonce,
                                                       c.ivSize);
        EXPECT_EQ(status, c.status) << c.what;
        if (c.neededSize) {
            EXPECT_EQ(size, c.neededSize) << c.what;
        }
    }
    // A buffer smaller than needed gets the size and -80005.
    uint8_t out[31];
    uint32_t size = sizeof out;
    // 32 bytes of ECB output do not fit in 31, so size is set to 32.
    EXPECT_EQ(KeyCipher_ProcessBuffer(ecb, input.data(), 32, out, &size, nullptr, 0), KEY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 32u);
    size = 23;
    // CCM output is the input plus the tag, 16 + 8 = 24, one more than the 23 given.
    EXPECT_EQ(KeyCipher_ProcessBuffer(ccmEnc, input.data(), 16, out, &size, g_nonce, 12), KEY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 24u);
    // Additional data is refused for ECB. CCM returns its tag inside the ProcessBuffer output, and
    // Finish on it is not supported.
    EXPECT_EQ(KeyCipher_AddAuthData(ecb, input.data(), 4), KEY_E_NOT_SUPPORTED);
    EXPECT_EQ(KeyCipher_Finish(ccmEnc, out, 8), KEY_E_NOT_SUPPORTED);
    EXPECT_EQ(KeyCipher_AddAuthData(ccmEnc, nullptr, 4), KEY_E_INVALID_PARAMETER);
}


// Helpers that check counter modes block by block: block i of the key stream must equal the ECB
// encryption of counter value i.
class CounterMode : public EngineFixture {
protected:
    // A fresh encrypting cipher on each call, so the output depends only on the key and the block.
    // Id 1 is AES-128 ECB and 33 is session ECB.
    Bytes ecb(uint32_t algorithm, const Bytes& k, const Bytes& block)
    {
        Bytes out;
        EXPECT_EQ(process(cipher(algorithm, 0, nullptr, k), block, &out), KEY_OK);
        return out;
    }
    // The key stream: the encryption of zeros.
    Bytes keyStream(KeyCipher* c, size_t length, const Bytes& iv)
    {
        Bytes out;
        // The IV goes to process. An empty IV continues the stream of a cipher already started,
        // which KeyStreamCarriesAcrossCallsAndANewIvDiscardsIt relies on.
        EXPECT_EQ(process(c, Bytes(length, 0), &out, iv), KEY_OK);
        return out;
    }
};

// With width 1 the counter is byte 0 alone. iv[0] is 0xF0, so block 16 has 0x00 there and block
// 256 comes back to 0xF0, block 0's value.
TEST_F(CounterMode, SessionCounterOfWidthOneWrapsWithinItsByte)
{
    const Bytes k = hex("0123456712345678234567893456789A");
    const Bytes iv = hex("F0A1A2A3A4A5A6A7");
    const KeyCipherParams width1{1, 0, nullptr, 0};
    // 257 blocks of 8 bytes: one full period of a one-byte counter plus one more block.
    const Bytes stream = keyStream(cipher(35, 0, &width1, k), 257 * 8, iv);
    ASSERT_EQ(stream.size(), 257u * 8);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), Bytes(stream.end() - 8, stream.end()))
        << "block 256 repeats block 0";
    for (int i : {0, 1, 15, 16, 255}) {
        Bytes counter = iv;
        counter[0] = uint8_t(iv[0] + i); // the first byte only; bytes 1-7 never change
        EXPECT_EQ(Bytes(stream.begin() + 8 * i, stream.begin() + 8 * i + 8), ecb(33, k, counter)) << "block " << i;
    }
    // Width 2: the carry reaches byte 1 (little-endian), not byte 0's neighbour on the right.
    const KeyCipherParams width2{2, 0, nullptr, 0};
    const Bytes wide = keyStream(cipher(35, 0, &width2, k), 17 * 8, iv);
    // Worked: at block 16, byte 0 goes to 0xF0 + 16 = 0x100, which leaves 0x00 and carries 1 into
    // byte 1, taking 0xA1 to 0xA2.
    Bytes counter = iv;
    counter[0] = uint8_t(iv[0] + 16);
    counter[1] = uint8_t(iv[1] + 1);
    EXPECT_EQ(Bytes(wide.begin() + 16 * 8, wide.end()), ecb(33, k, counter));
}

// The low four IV bytes start at 0xFFFFFFFE, so the third block wraps them to zero. With width 4,
// byte 11 (0x0b) stays as it is.
TEST_F(CounterMode, AesCounterOfWidthFourDropsItsCarry)
{
    const Bytes k = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("000102030405060708090a0bfffffffe");
    const KeyCipherParams width4{4, 0, nullptr, 0};
    const Bytes stream = keyStream(cipher(3, 0, &width4, k), 3 * 16, iv);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16), ecb(1, k, iv));
    EXPECT_EQ(Bytes(stream.begin() + 16, stream.begin() + 32), ecb(1, k, hex("000102030405060708090a0bffffffff")));
    EXPECT_EQ(Bytes(stream.begin() + 32, stream.end()), ecb(1, k, hex("000102030405060708090a0b00000000")))
        << "the bytes before the counter never change";
    // Width 8: the carry goes on into byte 11 and stops before byte 7.
    const KeyCipherParams width8{8, 0, nullptr, 0};
    const Bytes eight = keyStream(cipher(3, 0, &width8, k), 3 * 16, iv);
    // Only the third block is compared, because the first two counters, ...fffffffe and
    // ...ffffffff, are the same at either width.
    EXPECT_EQ(Bytes(eight.begin() + 32, eight.end()), ecb(1, k, hex("000102030405060708090a0c00000000")));
}

// The pieces add to 1 + 7 + 13 + 0 + 79 = 100 bytes. Calls without an IV continue the stream, even
// mid-block and with zero bytes, so the joined pieces must equal one 100-byte call. c decrypts,
// yet yields the same stream as the encrypting cipher.
TEST_F(CounterMode, KeyStreamCarriesAcrossCallsAndANewIvDiscardsIt)
{
    const Bytes k(16, 0x42);
    const Bytes iv(16, 0x07);
    const Bytes whole = keyStream(cipher(3, 0, nullptr, k), 100, iv);
    KeyCipher* c = cipher(3, 1, nullptr, k);
    Bytes pieces = keyStream(c, 1, iv);
    for (size_t n : {7u, 13u, 0u, 79u}) {
        const Bytes more = keyStream(c, n, Bytes());
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    EXPECT_EQ(pieces, whole);
    // Five bytes into a block, a new IV starts the stream again.
    keyStream(c, 5, Bytes());
    // Giving the IV again restarts at block 0, even though 11 bytes of the current block are still
    // unused.
    EXPECT_EQ(keyStream(c, 100, iv), whole);
}

// The second call passes no IV, so it chains from the last ciphertext block of the first. Two
// 32-byte calls must therefore equal one 64-byte call.
TEST_F(CounterMode, CbcChainsAcrossCalls)
{
    const Bytes k(16, 0x11), iv(16, 0x22);
    Bytes plain(64);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 7);
    Bytes whole, first, second;
    ASSERT_EQ(process(cipher(2, 0, nullptr, k), plain, &whole, iv), KEY_OK);
    KeyCipher* c = cipher(2, 0, nullptr, k);
    ASSERT_EQ(process(c, Bytes(plain.begin(), plain.begin() + 32), &first, iv), KEY_OK);
    ASSERT_EQ(process(c, Bytes(plain.begin() + 32, plain.end()), &second), KEY_OK);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, whole);
    // Decrypting in place.
    KeyCipher* d = cipher(2, 1, nullptr, k);
    Bytes buffer = whole;
    uint32_t size = uint32_t(buffer.size());
    // Input and output share one buffer. size starts at its length, 64, and the IV comes with this
    // first call.
    ASSERT_EQ(KeyCipher_ProcessBuffer(d, buffer.data(), size, buffer.data(), &size, iv.data(), 16), KEY_OK);
    EXPECT_EQ(buffer, plain);
}

// The order GCM needs is additional data, then data, then Finish with a tag buffer. Any step after
// Finish gets KEY_E_WRONG_STATE.
TEST_F(CipherRules, GcmStateRules)
{
    const KeyCipherParams params{0, 0, g_nonce, 12};
    const Bytes k(16, 0x33), data(20, 0x44);
    uint8_t tag[16] = {};
    KeyCipher* enc = cipher(4, 0, &params, k);
    Bytes out;
    ASSERT_EQ(KeyCipher_AddAuthData(enc, data.data(), 5), KEY_OK);
    ASSERT_EQ(process(enc, data, &out), KEY_OK);
    EXPECT_EQ(KeyCipher_AddAuthData(enc, data.data(), 5), KEY_E_WRONG_STATE) << "additional data after data";
    // A 10-byte or null tag buffer is refused without ending the object: the 16-byte Finish that
    // follows still succeeds.
    EXPECT_EQ(KeyCipher_Finish(enc, tag, 10), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyCipher_Finish(enc, nullptr, 16), KEY_E_INVALID_PARAMETER);
    ASSERT_EQ(KeyCipher_Finish(enc, tag, 16), KEY_OK);
    EXPECT_EQ(process(enc, data, &out), KEY_E_WRONG_STATE) << "data after the tag";
    EXPECT_EQ(KeyCipher_Finish(enc, tag, 16), KEY_E_WRONG_STATE);

    // A decrypting object finished with a wrong tag is done too.
    KeyCipher* dec = cipher(4, 1, &params, k);
    // The decrypting side gets the same 5 bytes of additional data and the same ciphertext, so
    // only the flipped tag bit makes Finish fail.
    ASSERT_EQ(KeyCipher_AddAuthData(dec, data.data(), 5), KEY_OK);
    Bytes back;
    ASSERT_EQ(process(dec, out, &back), KEY_OK);
    tag[3] ^= 1;
    EXPECT_EQ(KeyCipher_Finish(dec, tag, 16), KEY_E_AUTHENTICATION);
    EXPECT_EQ(process(dec, out, &back), KEY_E_WRONG_STATE);
    EXPECT_EQ(KeyCipher_AddAuthData(dec, data.data(), 1), KEY_E_WRONG_STATE);
}

// Unlike GCM, CCM keeps its additional data for every later message until it is replaced, and
// AddAuthData with size 0 removes it.
TEST_F(CipherRules, CcmAdditionalDataAppliesUntilReplacedAndLongHeaders)
{
    const KeyCipherParams params{0, 16, nullptr, 0};
    const Bytes k(16, 0x55), message(40, 0x66), longAad(70000, 0x77);
    KeyCipher* enc = cipher(5, 0, &params, k);
    KeyCipher* dec = cipher(5, 1, &params, k);
    // Additional data of 65,280 bytes and more takes the six-byte length encoding.
    ASSERT_EQ(KeyCipher_AddAuthData(enc, longAad.data(), uint32_t(longAad.size())), KEY_OK);
    Bytes sealed, opened;
    // An 11-byte nonce leaves a 4-byte length field. sealed is the 40-byte message followed by its
    // 16-byte tag.
    ASSERT_EQ(process(enc, message, &sealed, Bytes(g_nonce, g_nonce + 11)), KEY_OK);
    ASSERT_EQ(sealed.size(), message.size() + 16);
    EXPECT_EQ(process(dec, sealed, &opened, Bytes(g_nonce, g_nonce + 11)), KEY_E_AUTHENTICATION)
        << "the decrypting side has no additional data yet";
    ASSERT_EQ(KeyCipher_AddAuthData(dec, longAad.data(), uint32_t(longAad.size())), KEY_OK);
    // The failed open above did not end the object: once the data is added, the same sealed bytes
    // open.
    ASSERT_EQ(process(dec, sealed, &opened, Bytes(g_nonce, g_nonce + 11)), KEY_OK);
    EXPECT_EQ(opened, message);
    // A second message under the same additional data; size 0 clears it.
    ASSERT_EQ(process(dec, sealed, &opened, Bytes(g_nonce, g_nonce + 11)), KEY_OK);
    ASSERT_EQ(KeyCipher_AddAuthData(dec, nullptr, 0), KEY_OK);
    // Once the data is cleared, the tag no longer matches.
    EXPECT_EQ(process(dec, sealed, &opened, Bytes(g_nonce, g_nonce + 11)), KEY_E_AUTHENTICATION);
}

// The length field (15 - nonce length bytes) bounds the message, never the input
// with its tag: every message that seals opens again, and a message at 2^(8L)
// bytes is refused both ways. The largest tag leaves the widest gap between them.
TEST_F(CipherRules, CcmMessageLimitIsTheSameForSealingAndOpening)
{
    struct Case {
        uint32_t nonceLength;
        uint32_t messageLength;
        bool fits;
    };
    // 65,519 + 16 = 65,535 and 65,520 + 16 = 65,536. Both rows seal and open, which they could not
    // if the limit counted the tag. 65,535 and 16,777,215 are the largest values of 2- and 3-byte
    // length fields.
    const Case cases[] = {
        {13, 65519, true}, {13, 65520, true}, {13, 65535, true}, {13, 65536, false},
        {12, 16777215, true}, {12, 16777216, false},
    };
    const uint32_t tagLength = 16;
    const KeyCipherParams params{0, tagLength, nullptr, 0};
    const Bytes k(16, 0x24);
    // All rows reuse one object per direction, and each message is given its own nonce.
    KeyCipher* enc = cipher(5, KEY_DIRECTION_ENCRYPT, &params, k);
    KeyCipher* dec = cipher(5, KEY_DIRECTION_DECRYPT, &params, k);
    for (const Case& c : cases) {
        const Bytes nonce(g_nonce, g_nonce + c.nonceLength);
        const std::string what = "nonce " + std::to_string(c.nonceLength) + ", message " +
                                 std::to_string(c.messageLength);
        // Adding i >> 11 keeps the pattern from repeating with a 256-byte period.
        Bytes message(c.messageLength);
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = uint8_t(i * 31 + (i >> 11));
        Bytes sealed, opened;
        if (!c.fits) {
            EXPECT_EQ(process(enc, message, &sealed, nonce), KEY_E_INVALID_PARAMETER) << what;
            message.resize(message.size() + tagLength); // the message part is still over the limit
            EXPECT_EQ(process(dec, message, &opened, nonce), KEY_E_INVALID_PARAMETER) << what;
            continue;
        }
        ASSERT_EQ(process(enc, message, &sealed, nonce), KEY_OK) << what;
        ASSERT_EQ(sealed.size(), message.size() + tagLength) << what;
        ASSERT_EQ(process(dec, sealed, &opened, nonce), KEY_OK) << what;
        // EXPECT_TRUE on == reports a failure without printing buffers of up to 16 MB.
        EXPECT_TRUE(opened == message) << what;
    }
}

} // namespace
