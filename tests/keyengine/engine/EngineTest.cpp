// The engine object: acquire and release, properties, handles, dispatch, random bytes.
#include "EngineFixture.h"
#include "EncodedSecretKey.h"
#include "KeyEngine.h"
#include "KeyEngineProvisioning.h"
#include "KeyObject.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace keytest;

namespace {

// Collects the engine's properties into a map from name to value, so a test can read one by name;
// a name given twice would keep its later value.
std::map<std::string, std::string> properties(KeyEngine* engine)
{
    KeyEngineInfo info;
    EXPECT_EQ(KeyEngine_GetInfo(engine, &info), KEY_OK);
    std::map<std::string, std::string> p;
    for (uint32_t i = 0; i < info.propertyCount; ++i)
        p[info.properties[i].name] = info.properties[i].value;
    return p;
}

// Checks the fixed info numbers, and that the eight properties come in exactly this order with
// these starting values, for an engine held by this one request with no objects made.
TEST(KeyEngine, InfoNumbersAndPropertiesInOrder)
{
    KeyEngine* engine = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK);
    KeyEngineInfo info;
    ASSERT_EQ(KeyEngine_GetInfo(engine, &info), KEY_OK);
    EXPECT_EQ(info.version[0], 5u);
    EXPECT_EQ(info.version[1], 13u);
    EXPECT_EQ(info.version[2], 2u);
    EXPECT_EQ(info.configuration, 0x0Fu);
    // ASSERT rather than EXPECT, because the loop below indexes all eight entries.
    ASSERT_EQ(info.propertyCount, 8u);
    const char* names[] = {"implementation",       "key_cache",   "key_cache_max_items", "diversification_guid",
                           "export_guid",          "export_key_version", "request_count", "reference_count"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(info.properties[i].name, names[i]);
    EXPECT_STREQ(info.properties[0].value, "P");
    EXPECT_STREQ(info.properties[1].value, "default");
    EXPECT_STREQ(info.properties[2].value, "50");
    // Properties 3 and 4 must each be 32 uppercase hex digits, which is 16 bytes, and must differ
    // from each other.
    for (int i : {3, 4}) {
        const std::string guid = info.properties[i].value;
        EXPECT_EQ(guid.size(), 32u);
        EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << guid;
    }
    EXPECT_NE(std::string(info.properties[3].value), info.properties[4].value);
    EXPECT_STREQ(info.properties[5].value, "0");
    // request_count is 1 for this test's own acquire, and reference_count is 0 because no key or
    // cipher exists yet.
    EXPECT_STREQ(info.properties[6].value, "1");
    EXPECT_STREQ(info.properties[7].value, "0");
    EXPECT_EQ(KeyEngine_GetInfo(engine, nullptr), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_Release(engine), KEY_OK);
}

// The engine lives while it has requests (acquires not yet released) or references (objects made
// from it); this walks both counts down to zero and then starts a new engine.
TEST(KeyEngine, RequestsAndReferencesKeepTheEngine)
{
    EXPECT_EQ(KeyEngine_Acquire(nullptr), KEY_E_INVALID_PARAMETER);
    KeyEngine* first = nullptr;
    KeyEngine* second = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&first), KEY_OK);
    EXPECT_EQ(properties(first)["request_count"], "1") << "the refused acquire counted nothing";
    ASSERT_EQ(KeyEngine_Acquire(&second), KEY_OK);
    // A second acquire returns the same handle and only raises the request count.
    EXPECT_EQ(first, second);
    EXPECT_EQ(properties(first)["request_count"], "2");

    KeyData* key = nullptr;
    // The first byte is 1 and the other fifteen are zero.
    const uint8_t bytes[16] = {1};
    ASSERT_EQ(KeyEngine_ProvisionSecretKey(first, bytes, 16, &key), KEY_OK);
    // The key counts as a reference, not as a request.
    EXPECT_EQ(properties(first)["reference_count"], "1");

    EXPECT_EQ(KeyEngine_Release(first), KEY_OK);
    EXPECT_EQ(KeyEngine_Release(first), KEY_OK);
    // The key still holds the engine: no request is left to release.
    EXPECT_EQ(KeyEngine_Release(first), KEY_E_WRONG_STATE);
    // With no requests left the handle still answers, because the key's reference keeps the engine
    // alive.
    EXPECT_EQ(properties(first)["request_count"], "0");
    EXPECT_EQ(KeyData_Release(key), KEY_OK);
    // The last reference tore the engine down: its handle is stale.
    EXPECT_EQ(KeyEngine_Release(first), KEY_E_INVALID_PARAMETER);
    KeyEngineInfo info;
    EXPECT_EQ(KeyEngine_GetInfo(first, &info), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_ProvisionSecretKey(first, bytes, 16, &key), KEY_E_INVALID_PARAMETER);

    // A new engine after the teardown.
    KeyEngine* again = nullptr;
    // After the teardown a fresh acquire starts again at request_count 1.
    ASSERT_EQ(KeyEngine_Acquire(&again), KEY_OK);
    EXPECT_EQ(properties(again)["request_count"], "1");
    EXPECT_EQ(KeyEngine_Release(again), KEY_OK);
}

using KeyEngineObjects = EngineFixture;

// Each call gets a handle that is not the engine's, a null, or a bad value, and must fail with
// KEY_E_INVALID_PARAMETER without filling its out pointer, as the checks at the end confirm.
TEST_F(KeyEngineObjects, ForeignHandlesAndNullArgumentsAreRefused)
{
    int foreignObject = 0;
    // The address of a local int posing as an engine handle; the engine must recognise it as not
    // one of its own.
    auto* foreign = reinterpret_cast<KeyEngine*>(&foreignObject);
    KeyEngineInfo info;
    KeyCipher* c = nullptr;
    KeyTransform* t = nullptr;
    KeyData* d = nullptr;
    const uint8_t bytes[16] = {};
    KeyData* k = key(Bytes(16, 7));
    EXPECT_EQ(KeyEngine_GetInfo(foreign, &info), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_Release(foreign), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_Release(nullptr), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_CreateCipher(foreign, 1, 0, 0, nullptr, k, &c), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_CreateCipher(engine, 1, 0, 0, nullptr, nullptr, &c), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_CreateCipher(engine, 1, 0, 0, nullptr, k, nullptr), KEY_E_INVALID_PARAMETER);
    // Direction 2 is refused; only 0 and 1 are accepted anywhere in these tests.
    EXPECT_EQ(KeyEngine_CreateCipher(engine, 1, 2, 0, nullptr, k, &c), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_CreateTransform(foreign, 1, nullptr, &t), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_CreateDataFromBlob(foreign, bytes, 16, &d), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_CreateDataFromBlob(engine, nullptr, 16, &d), KEY_E_INVALID_PARAMETER);
    // A key length of 0, or of KEY_SIZE_LIMIT itself, is refused, so the limit is exclusive.
    EXPECT_EQ(KeyEngine_ProvisionSecretKey(engine, bytes, 0, &d), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_ProvisionSecretKey(engine, bytes, KEY_SIZE_LIMIT, &d), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyData_Release(nullptr), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyTransform_Release(nullptr), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyCipher_Release(nullptr), KEY_E_INVALID_PARAMETER);
    uint32_t size = 8;
    EXPECT_EQ(KeyTransform_AddBytes(nullptr, bytes, 1), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyTransform_GetOutput(nullptr, nullptr, &size), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyCipher_ProcessBuffer(nullptr, bytes, 16, nullptr, &size, nullptr, 0), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(d, nullptr);
}

// Each algorithm and direction pair must be served by the provider whose number ends up in the
// made cipher's type word, while the key's own word stays 0.
TEST_F(KeyEngineObjects, DispatchFindsTheServingProviderAndKeepsKeyTypes)
{
    KeyData* k = key(Bytes(16, 3));
    EXPECT_EQ(static_cast<KeyObject*>(k)->word(), 0) << "a secret key's type word";
    struct Case {
        uint32_t algorithm;
        uint32_t direction;
        int32_t provider;
    };
    const KeyCipherParams ctr{1, 0, nullptr, 0};
    // Only algorithm 35 gets parameters (ctr); the others pass null. Each cipher is released at
    // once, so the fixture's list never holds it.
    for (const Case& c : {Case{1, 0, 0}, Case{1, 1, 1}, Case{2, 1, 1}, Case{33, 0, 5}, Case{34, 1, 6}, Case{35, 1, 5}}) {
        KeyCipher* made = nullptr;
        ASSERT_EQ(KeyEngine_CreateCipher(engine, c.algorithm, c.direction, 0, c.algorithm == 35 ? &ctr : nullptr, k,
                                         &made),
                  KEY_OK)
            << c.algorithm;
        EXPECT_EQ(static_cast<KeyObject*>(made)->word(), c.provider) << "algorithm " << c.algorithm;
        KeyCipher_Release(made);
    }
    EXPECT_EQ(static_cast<KeyObject*>(k)->word(), 0) << "making ciphers leaves the key's type word";

    // Bytes that are no blob of any provider, and a derivation no provider offers.
    KeyData* out = nullptr;
    // 149 zero bytes that no provider recognises as a blob.
    const uint8_t blob[149] = {};
    EXPECT_EQ(KeyEngine_CreateDataFromBlob(engine, blob, sizeof blob, &out), KEY_E_NOT_SUPPORTED);
    // Reuses the zero array as the byte inputs (4 and 13 bytes) for derivation algorithm 8, which
    // no provider offers; out must still be null after both failures.
    const KeyDeriveParams derive{blob, 4, blob, 13, 16};
    EXPECT_EQ(KeyData_Derive(k, 8, &derive, &out), KEY_E_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
}

// The core's encoded form of 16 key bytes: 3 bits per byte, least significant first.
TEST(KeyEngine, EncodedBlocksRoundTripAndRefuseDamage)
{
    // Random key bytes, with the top bit then forced on so the last digit is exercised.
    uint8_t raw[16], encoded[EncodedBlockSize], back[16];
    ASSERT_EQ(KeyEngine_RandomBytes(raw, sizeof raw), 0);
    raw[15] |= 0x80; // bit 127 lands in byte 42
    KeyEncoding_EncodeBlock(raw, encoded);
    for (uint8_t digit : encoded)
        EXPECT_LE(digit, 7);
    // Bit 127 is 3 × 42 + 1, so it is bit 1 of digit 42, which has the value 2.
    EXPECT_EQ(encoded[42] & 2, 2);
    // Decoding must give back the 16 raw bytes exactly.
    ASSERT_TRUE(KeyEncoding_DecodeBlock(encoded, back));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(raw, raw + 16));
    struct Damage {
        size_t at;
        uint8_t value;
    };
    // Each case breaks one rule the decoder must enforce: digit 3 set to 8 needs more than 3 bits;
    // digit 42 with bit 2 set would be bit 128; digit 43 is nonzero although 128 bits end in digit
    // 42; and digit 65 is nonzero.
    for (const Damage& d : {Damage{3, 8}, Damage{42, uint8_t(encoded[42] | 4)}, Damage{43, 1}, Damage{65, 7}}) {
        uint8_t damaged[EncodedBlockSize];
        // Every case starts from a fresh copy, so only one digit differs from a valid encoding.
        std::copy(encoded, encoded + EncodedBlockSize, damaged);
        damaged[d.at] = d.value;
        EXPECT_FALSE(KeyEncoding_DecodeBlock(damaged, back)) << "byte " << d.at;
    }
}

TEST(KeyEngine, RandomBytesFillTheBuffer)
{
    std::vector<uint8_t> a(1001, 0), b(1001, 0);
    ASSERT_EQ(KeyEngine_RandomBytes(a.data(), uint32_t(a.size())), 0);
    ASSERT_EQ(KeyEngine_RandomBytes(b.data(), uint32_t(b.size())), 0);
    EXPECT_NE(a, b);
    // The last bytes are filled too.
    EXPECT_NE(std::vector<uint8_t>(a.end() - 16, a.end()), std::vector<uint8_t>(16, 0));
    // An empty request succeeds even with a null buffer, while a null buffer with a nonzero length
    // returns -1.
    EXPECT_EQ(KeyEngine_RandomBytes(nullptr, 0), 0);
    EXPECT_EQ(KeyEngine_RandomBytes(nullptr, 4), -1);
}

} // namespace
