// The MAC transform (type 1): CMAC with the session cipher (CAST5-128), 8 bytes,
// against OpenSSL. The expected values were made with
//   echo -n <message hex> | xxd -r -p | openssl mac -provider legacy -provider default
//       -cipher CAST5-CBC -macopt hexkey:<key hex> CMAC
// (the empty message: printf '' | openssl mac ...).
#include "EngineFixture.h"
#include "KeyObject.h"
#include "VectorFile.h"

#include <gtest/gtest.h>

using namespace keytest;

namespace {

// Builds MAC transforms on the fixture's engine and reads their 8-byte output.
class MacTransform : public EngineFixture {
protected:
    // With status given, the result code goes there for the caller to check; without it, anything
    // but KEY_OK fails the test. Any transform that was made is kept in the fixture's transforms
    // list.
    KeyTransform* mac(const Bytes& keyBytes, int32_t* status = nullptr, uint32_t type = 1, uint32_t kind = 1)
    {
        KeyTransformParams params{kind, key(keyBytes), nullptr, 0};
        KeyTransform* t = nullptr;
        const int32_t s = KeyEngine_CreateTransform(engine, type, &params, &t);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, KEY_OK);
        if (t)
            transforms.push_back(t);
        return t;
    }
    static Bytes output(KeyTransform* t)
    {
        // The buffer is exactly 8 bytes, and the size must come back as 8, so a MAC of any other
        // length fails here.
        Bytes out(8, 0);
        uint32_t size = 8;
        EXPECT_EQ(KeyTransform_GetOutput(t, out.data(), &size), KEY_OK);
        EXPECT_EQ(size, 8u);
        return out;
    }
};

TEST_F(MacTransform, MatchesOpenSslCmacWithCast5)
{
    struct Case {
        const char* key;
        const char* message;
        const char* mac;
    };
    const Bytes sixtyFour = [] {
        Bytes b;
        for (int i = 0; i < 64; ++i)
            b.push_back(uint8_t(i));
        return b;
    }();
    // Judged by their hex lengths, the messages are empty, 8 bytes (one CAST5 block), 17 bytes
    // (two blocks and one byte) and 16 bytes, so both full and partial last blocks are covered.
    const Case cases[] = {
        {"0123456712345678234567893456789A", "", "CB076F53B5C235D9"},
        {"0123456712345678234567893456789A", "0123456789ABCDEF", "0EB91172886ED472"},
        {"0123456712345678234567893456789A", "000102030405060708090A0B0C0D0E0F10", "61B57C141507935F"},
        {"1f8e4973953f3fb0bd6b16662e9a3c17", "45cf12964fc824ab76616ae2f4bf0822", "F73B8658A97ACCBB"},
    };
    for (const Case& c : cases) {
        const Bytes message = hex(c.message);
        // Each case gets a transform of its own, since a transform gives only one output.
        KeyTransform* t = mac(hex(c.key));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(KeyTransform_AddBytes(t, message.data(), uint32_t(message.size())), KEY_OK);
        EXPECT_EQ(output(t), hex(c.mac)) << c.message;
    }
    // The same 64-byte message in uneven pieces.
    KeyTransform* t = mac(hex(cases[0].key));
    // Piece sizes start at 1 and grow by 4, and the last piece is cut to what remains. At offsets
    // 0, 1, 6, 15, 28 and 45 this gives 1, 5, 9, 13, 17 and then 19 instead of 21: 64 bytes in
    // all.
    for (size_t at = 0, step = 1; at < sixtyFour.size(); at += step, step += 4) {
        const size_t n = std::min(step, sixtyFour.size() - at);
        ASSERT_EQ(KeyTransform_AddBytes(t, sixtyFour.data() + at, uint32_t(n)), KEY_OK);
    }
    EXPECT_EQ(output(t), hex("ADB67C90F2824C59"));
}

TEST_F(MacTransform, OutputSizeRulesAndOneOutputOnly)
{
    KeyTransform* t = mac(hex("0123456712345678234567893456789A"));
    EXPECT_EQ(static_cast<KeyObject*>(t)->word(), 8) << "made by the MAC provider";
    uint32_t size = 0;
    EXPECT_EQ(KeyTransform_GetOutput(t, nullptr, &size), KEY_OK);
    EXPECT_EQ(size, 8u);
    uint8_t small[4];
    size = sizeof small;
    // A 4-byte buffer is refused, and the needed size is written back. Neither this nor the
    // null-size call ends the transform: the full read below still gives the empty message's MAC.
    EXPECT_EQ(KeyTransform_GetOutput(t, small, &size), KEY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(KeyTransform_GetOutput(t, small, nullptr), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(output(t), hex("CB076F53B5C235D9"));
    uint8_t again[8];
    size = 8;
    // After one successful output, the transform takes neither another read nor more input.
    EXPECT_EQ(KeyTransform_GetOutput(t, again, &size), KEY_E_WRONG_STATE);
    EXPECT_EQ(KeyTransform_AddBytes(t, again, 8), KEY_E_WRONG_STATE);
}

TEST_F(MacTransform, RefusedKeysTypesAndKinds)
{
    int32_t status = 0;
    // Only 16-byte keys are accepted; 24 and 15 bytes are invalid parameters, not unsupported
    // ones.
    EXPECT_EQ(mac(Bytes(24, 1), &status), nullptr);
    EXPECT_EQ(status, KEY_E_INVALID_PARAMETER) << "a 24-byte MAC key";
    EXPECT_EQ(mac(Bytes(15, 1), &status), nullptr);
    EXPECT_EQ(status, KEY_E_INVALID_PARAMETER) << "a 15-byte MAC key";
    EXPECT_EQ(mac(Bytes(16, 1), &status, 2), nullptr);
    EXPECT_EQ(status, KEY_E_NOT_SUPPORTED) << "type 2";
    EXPECT_EQ(mac(Bytes(16, 1), &status, 1, 2), nullptr);
    EXPECT_EQ(status, KEY_E_NOT_SUPPORTED) << "kind 2";
    EXPECT_EQ(mac(Bytes(16, 1), &status, 0), nullptr);
    EXPECT_EQ(status, KEY_E_NOT_SUPPORTED) << "type 0";
    KeyTransform* t = nullptr;
    // Missing parameters, or parameters without a key, are invalid, and the output handle stays
    // null.
    EXPECT_EQ(KeyEngine_CreateTransform(engine, 1, nullptr, &t), KEY_E_INVALID_PARAMETER);
    const KeyTransformParams noKey{1, nullptr, nullptr, 0};
    EXPECT_EQ(KeyEngine_CreateTransform(engine, 1, &noKey, &t), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(t, nullptr);
}

} // namespace
