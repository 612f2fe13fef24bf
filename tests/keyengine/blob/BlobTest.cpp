// Wrapped key blobs: export, import, the cache short-cut (also across an engine
// restart through "pke.kc"), re-wrap, and a table of damaged blobs.
#include "BlobFixture.h"
#include "BlobMutations.h"
#include "EncodedPrivateKey.h"
#include "EncodedSecretKey.h"
#include "KeyConstants.h"
#include "KeyEngineInternal.h"
#include "KeyGlue.h"

#include <tomcrypt.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

using namespace keytest;

namespace {

// Adds to the fixture's round-trip checks three helpers: one reads a secret key's raw bytes, one
// computes the name a blob is cached under, and one plants an arbitrary value under that name.
class Blob : public BlobFixture {
protected:
    // Only valid for secret keys, since it casts without a check. The buffer is sized from the
    // key's reported length. A failed decode marks the test but still returns the zero-filled
    // buffer.
    Bytes secretBytes(KeyData* k)
    {
        Bytes out(lengthOf(k), 0);
        EXPECT_TRUE(static_cast<EncodedSecretKey*>(k)->decode(out.data()));
        return out;
    }
    // The cache key under which a blob's key is kept: the digest of its prefix.
    Bytes cacheKeyOf(const Bytes& blob)
    {
        // L is the big-endian word at offset 93. The prefix is 97 + floor(L/16)*16 + 16 + 20: L =
        // 16 gives 149, the whole blob, and L = 15 gives 133.
        const uint32_t length = KeyBytes::loadBe32(blob.data() + 93);
        const uint32_t prefix = 97 + (length / 16) * 16 + 16 + 20;
        std::vector<uint8_t> key;
        EXPECT_EQ(KeyGlue::cacheKey(core(), blob.data(), prefix, &key), KEY_OK);
        return key;
    }
    // Replaces the cache's entry (an insertion only moves a present key to the front).
    void replaceEntry(const Bytes& name, const Bytes& value)
    {
        // The ASSERT returns only from this helper, so a failed insert lets the calling test carry
        // on with an empty cache.
        KeyEngine_Cache(core())->clear();
        ASSERT_EQ(KeyEngine_Cache(core())->insert(name.data(), uint32_t(name.size()), value.data(),
                                                  uint32_t(value.size())),
                  KEY_OK);
    }
};

// Blob size follows 97 + floor(L/16)*16 + 36, so lengths 1 and 15 share 133, 16 and 17 share 149,
// and 32 gives 165.
TEST_F(Blob, KeysComeBackFromTheirBlobs)
{
    struct Case {
        uint32_t length;
        uint32_t size;
    };
    for (const Case c : {Case{16, 149}, Case{15, 133}, Case{1, 133}, Case{17, 149}, Case{32, 165}}) {
        const Bytes raw = counting(c.length);
        KeyData* k = key(raw);
        const Bytes blob = exportKey(k, 1);
        ASSERT_EQ(blob.size(), c.size) << c.length;
        EXPECT_EQ(KeyBlob_Size(c.length, 0), c.size);
        // Header tag words sum to 55, the format byte at offset 4 is 2, the word at 9 holds the
        // key length, and the section tag at 89 sums to 197.
        EXPECT_EQ(KeyBytes::tagOf(blob.data()), 55);
        EXPECT_EQ(blob[4], 2);
        EXPECT_EQ(KeyBytes::loadBe32(blob.data() + 9), c.length);
        EXPECT_EQ(KeyBytes::tagOf(blob.data() + 89), 197);
        // Served by the unwrap, not by the entry the export left in the cache.
        KeyEngine_Cache(core())->clear();
        KeyData* back = import(blob);
        ASSERT_NE(back, nullptr) << c.length;
        EXPECT_EQ(secretBytes(back), raw);
        // sameKey compares cipher and CMAC output, so it is only used for the 16-byte case. For
        // that case the second block of the 32-byte wrapped area (bytes 113–128) must be all
        // zeros.
        if (c.length == 16) {
            EXPECT_TRUE(sameKey(k, back));
            const Bytes zeroBlock(16, 0);
            EXPECT_EQ(Bytes(blob.begin() + 97 + 16, blob.begin() + 97 + 32), zeroBlock);
        }
    }
    // A data section of 10 bytes adds 8 + 10 + 20 = 38 bytes: a tag word, a length word, the data
    // and a 20-byte HMAC, the same layout appended in PrivateKeysTravelAsBlobs.
    EXPECT_EQ(KeyBlob_Size(16, 10), 149u + 38u);
}

TEST_F(Blob, SecondImportComesFromTheCacheAlsoAfterARestart)
{
    KeyData* a = key(counting(16, 1));
    const Bytes blob = exportKey(a, 1);
    // Clearing first means this import unwraps, and the count of 1 afterwards shows that the
    // unwrap stored an entry.
    KeyEngine_Cache(core())->clear();
    KeyData* first = import(blob);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(sameKey(first, a));
    EXPECT_EQ(KeyEngine_Cache(core())->count(), 1u);

    // Put another key's sealed export under the blob's name: an import that
    // returns that key was served from the cache.
    KeyData* b = key(counting(16, 100));
    const Bytes sealedB = exportKey(b, 2);
    const Bytes name = cacheKeyOf(blob);
    replaceEntry(name, sealedB);
    KeyData* second = import(blob);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(sameKey(second, b));

    // Tear the engine down (the cache goes to $HOME/pke.kc) and make it again.
    releaseAll();
    // releaseAll frees the fixture's keys and objects before the engine goes, and releasing the
    // engine must leave the cache file behind.
    ASSERT_EQ(KeyEngine_Release(engine), KEY_OK);
    const std::string file = std::string(std::getenv("HOME")) + "/pke.kc";
    ASSERT_TRUE(std::ifstream(file).good()) << file;
    // The new engine returns b's key for a's blob, so the planted entry survived the restart
    // through the file.
    ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK);
    KeyData* afterRestart = import(blob);
    ASSERT_NE(afterRestart, nullptr);
    EXPECT_TRUE(sameKey(afterRestart, key(counting(16, 100))));

    // A cached export of the wrong length counts as a miss: the unwrap answers.
    const Bytes sealedShort = exportKey(key(counting(15, 100)), 2);
    // Key a is counting(16, 1), so getting it back proves the 15-byte entry was skipped.
    replaceEntry(name, sealedShort);
    KeyData* miss = import(blob);
    ASSERT_NE(miss, nullptr);
    EXPECT_TRUE(sameKey(miss, key(counting(16, 1))));
}

TEST_F(Blob, Format2TriesTheDefaultMaskAfterTheBinding)
{
    const Bytes data{'d', 'e', 'v', 'i', 'c', 'e'};
    KeyData* a = key(counting(16, 5));
    // The same key is exported twice, once before and once after binding, to give one blob per
    // mask.
    const Bytes unbound = exportKey(a, 1);
    ASSERT_EQ(KeyEngine_SetBinding(engine, data.data(), uint32_t(data.size())), KEY_OK);
    const Bytes bound = exportKey(a, 1);
    // Both imports below must go through the unwrap, not the entries the exports left.
    KeyEngine_Cache(core())->clear();

    KeyData* k = import(unbound); // binding mask fails its MAC, the default mask passes
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(sameKey(k, a));
    k = import(bound);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(sameKey(k, a));

    // Without a binding only the default mask is left, and the bound blob's MAC fails under it.
    ASSERT_EQ(KeyEngine_SetBinding(engine, nullptr, 0), KEY_OK);
    int32_t status = 0;
    import(bound, &status); // its cached export is sealed under the binding: a miss
    EXPECT_EQ(status, KEY_E_BAD_FORMAT);
}

TEST_F(Blob, PrivateKeysTravelAsBlobs)
{
    Bytes value = counting(32, 0x21);
    value[0] &= 0x7f; // 255 bits: L = 32
    EncodedPrivateKey* k = nullptr;
    ASSERT_EQ(EncodedPrivateKey::fromBytes(core(), value.data(), 255, &k), KEY_OK);
    own(k);
    const Bytes blob = exportKey(k, 1);
    // L = 32 gives 97 + 32 + 16 + 20 = 165 bytes. The type word at 5 is 1, the word at 9 holds 255
    // (bits), and L sits at 93.
    ASSERT_EQ(blob.size(), 165u);
    EXPECT_EQ(KeyBytes::loadBe32(blob.data() + 5), 1u);
    EXPECT_EQ(KeyBytes::loadBe32(blob.data() + 9), 255u);
    EXPECT_EQ(KeyBytes::loadBe32(blob.data() + 93), 32u);
    KeyEngine_Cache(core())->clear();
    KeyData* back = import(blob);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->type(), KeyTypePrivate);
    Bytes bytes(32, 0);
    static_cast<EncodedPrivateKey*>(back)->toBytes(bytes.data());
    EXPECT_EQ(bytes, value);

    // With a data section (never written here, but read): its MAC is checked.
    Bytes withData = blob;
    // The section count lives in the header (offset 65), so the header HMAC must be recomputed
    // before the appended section is even read.
    KeyBytes::storeBe32(withData.data() + 65, 2);
    resealHeader(withData);
    const Bytes data{'x', 'y', 'z'};
    const size_t at = withData.size();
    // Appends 8 + 3 + 20 = 31 bytes: a tag word summing to 168, the data length, the data, then
    // its HMAC-SHA1.
    withData.resize(at + 8 + data.size() + 20);
    setTag(withData.data() + at, 168);
    KeyBytes::storeBe32(withData.data() + at + 4, uint32_t(data.size()));
    std::memcpy(withData.data() + at + 8, data.data(), data.size());
    unsigned long macLength = 20;
    // The data MAC is keyed with the 16 header bytes starting at offset 49.
    ASSERT_EQ(hmac_memory(find_hash("sha1"), withData.data() + 49, 16, data.data(), data.size(),
                          withData.data() + at + 8 + data.size(), &macLength),
              CRYPT_OK);
    EXPECT_NE(import(withData), nullptr);
    Bytes badData = withData;
    badData[at + 8] ^= 1;
    int32_t status = 0;
    import(badData, &status);
    EXPECT_EQ(status, KEY_E_BAD_FORMAT);
    // L = 31 for a 255-bit key is refused. No reseal is needed because offset 93 lies past the
    // header HMAC (bytes 69–88).
    Bytes shortL = blob;
    KeyBytes::storeBe32(shortL.data() + 93, 31);
    import(shortL, &status);
    EXPECT_EQ(status, KEY_E_BAD_FORMAT);
}

TEST_F(Blob, ExportRefusesOtherFormsAndSmallBuffers)
{
    KeyData* k = key(counting(16));
    uint32_t size = 0;
    EXPECT_EQ(KeyEngine_ExportKey(engine, k, 3, nullptr, &size), KEY_E_NOT_SUPPORTED);
    Bytes buffer(148, 0);
    size = 148;
    // The too-small call reports the needed size, 149, back through size.
    EXPECT_EQ(KeyEngine_ExportKey(engine, k, 1, buffer.data(), &size), KEY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 149u);
}

// Each case changes the sound blob of a 16-byte key; `reseal` recomputes the
// header HMAC afterwards, so that the change reaches the later checks.
TEST_F(Blob, DamagedBlobsGetTheirStatuses)
{
    KeyData* original = key(counting(16, 9));
    const Bytes sound = exportKey(original, 1);
    ASSERT_EQ(sound.size(), 149u);
    // The sound blob's first import unwraps rather than hitting the export's cache entry.
    KeyEngine_Cache(core())->clear();

    using Change = std::function<void(Bytes&)>;
    struct Case {
        std::string name;
        Change change;
        // Changes before byte 69 would otherwise fail the header HMAC first. Cases that leave
        // reseal false test the HMAC itself or bytes outside the header.
        bool reseal;
        int32_t status;
    };
    // Format 1 accepts the legacy identifier and a flipped wrapped byte, both of which format 2
    // refuses.
    auto setFormat1 = [](Bytes& b) { b[4] = 1; };
    auto secondId = [](Bytes& b) { std::memcpy(b.data() + 17, KeyLegacyExportId, 16); };
    // The "L = 15 and size 15" case is still refused: 97 + 0 + 16 + 20 = 133, not the 149 bytes
    // present.
    const Case cases[] = {
        {"sound", [](Bytes&) {}, false, KEY_OK},
        {"116 bytes", [](Bytes& b) { b.resize(116); }, false, KEY_E_BAD_FORMAT},
        {"5 bytes", [](Bytes& b) { b.resize(5); }, false, KEY_E_BAD_FORMAT},
        {"150 bytes", [](Bytes& b) { b.push_back(0); }, false, KEY_E_BAD_FORMAT},
        {"tag sum 56", [](Bytes& b) { b[0] += 1; }, false, KEY_E_NOT_SUPPORTED},
        {"format 3", [](Bytes& b) { b[4] = 3; }, true, KEY_E_BAD_FORMAT},
        {"second identifier, format 2", secondId, true, KEY_E_EXPORT_ID},
        {"second identifier, format 1", [&](Bytes& b) { setFormat1(b), secondId(b); }, true, KEY_OK},
        {"unknown identifier", [](Bytes& b) { b[20] ^= 1; }, true, KEY_E_EXPORT_ID},
        {"version 1", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 13, 1); }, true, KEY_E_EXPORT_VERSION},
        {"header byte changed", [](Bytes& b) { b[40] ^= 1; }, false, KEY_E_BAD_FORMAT},
        {"header HMAC changed", [](Bytes& b) { b[88] ^= 1; }, false, KEY_E_BAD_FORMAT},
        {"no sections", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 65, 0); }, true, KEY_E_BAD_FORMAT},
        {"two sections, secret key", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 65, 2); }, true,
         KEY_E_BAD_FORMAT},
        {"2^30 sections", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 65, 1u << 30); }, true, KEY_E_BAD_FORMAT},
        {"type 2", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 5, 2); }, true, KEY_E_NOT_SUPPORTED},
        {"type 1 (16 bits: L must be 2)", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 5, 1); }, true,
         KEY_E_BAD_FORMAT},
        {"section tag", [](Bytes& b) { b[89] += 1; }, false, KEY_E_BAD_FORMAT},
        {"L = 0", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 93, 0); }, false, KEY_E_BAD_FORMAT},
        {"L near 2^32", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 93, 0xFFFFFFF0u); }, false,
         KEY_E_BAD_FORMAT},
        {"L = 15 for a key of 16", [](Bytes& b) { KeyBytes::storeBe32(b.data() + 93, 15); }, false,
         KEY_E_BAD_FORMAT},
        {"L = 15 and size 15 in 149 bytes",
         [](Bytes& b) { KeyBytes::storeBe32(b.data() + 93, 15), KeyBytes::storeBe32(b.data() + 9, 15); }, true,
         KEY_E_BAD_FORMAT},
        {"flipped wrapped byte, format 2", [](Bytes& b) { b[100] ^= 0x20; }, false, KEY_E_BAD_FORMAT},
        {"flipped key MAC byte", [](Bytes& b) { b[97 + 32 + 3] ^= 1; }, false, KEY_E_BAD_FORMAT},
        {"flipped wrapped byte, format 1", [&](Bytes& b) { setFormat1(b), b[100] ^= 0x20; }, true, KEY_OK},
    };
    for (const Case& c : cases) {
        Bytes blob = sound;
        c.change(blob);
        if (c.reseal)
            resealHeader(blob);
        int32_t status = 0;
        KeyData* k = import(blob, &status);
        EXPECT_EQ(status, c.status) << c.name;
        // A flipped wrapped byte under format 1 still imports, but as a different key. Every other
        // accepted case must give back the original key.
        if (k && c.name.find("flipped") != std::string::npos) {
            EXPECT_FALSE(sameKey(k, original)) << c.name << ": format 1 has no key MAC";
        } else if (k) {
            EXPECT_TRUE(sameKey(k, original)) << c.name;
        }
    }

    // Re-wrap: the one export key is version 0, so nothing is older.
    Bytes out(149, 0);
    // The output buffer is sized to the input blob, so only the version check decides the status.
    uint32_t size = 149;
    EXPECT_EQ(KeyEngine_RewrapBlob(engine, sound.data(), uint32_t(sound.size()), out.data(), &size),
              KEY_E_EXPORT_VERSION);
}

} // namespace
