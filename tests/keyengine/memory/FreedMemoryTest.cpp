// Key material in freed memory, and engine handles that outlive their engine.
// HeapWatch scans every heap block as it is freed (LibTomCrypt's included) for
// each case's keys (raw, as HMAC pads, encoded, as AES's first round key), cache
// values and, in the CCM case, the decrypted text.
#include "HeapWatch.h"

#include "EncodedSecretKey.h"
#include "KeyCache.h"
#include "KeyConstants.h"
#include "KeyDerivation.h"
#include "KeyEngine.h"
#include "KeyEngineInternal.h"
#include "KeyEngineProvisioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using heapwatch::Needle;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes xored(const Bytes& key, uint8_t pad)
{
    Bytes out(key);
    for (uint8_t& b : out)
        b ^= pad;
    return out;
}

Bytes encoded(const Bytes& key16)
{
    Bytes out(EncodedBlockSize);
    KeyEncoding_EncodeBlock(key16.data(), out.data());
    return out;
}

// A 16-byte key as the engine may hold it: raw, as HMAC's inner and outer pads,
// encoded, and as AES's first round key (LibTomCrypt loads it as big-endian words).
void addKey(std::vector<Needle>* needles, const std::string& name, const Bytes& key)
{
    needles->push_back({name, key});
    needles->push_back({name + " ^ ipad", xored(key, 0x36)});
    needles->push_back({name + " ^ opad", xored(key, 0x5c)});
    needles->push_back({name + " encoded", encoded(key)});
    Bytes words(key);
    for (size_t i = 0; i < 16; i += 4)
        std::reverse(words.begin() + long(i), words.begin() + long(i) + 4);
    needles->push_back({name + " round key", words});
}

Bytes pattern(uint8_t first)
{
    Bytes b(16);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(first + 37 * i);
    return b;
}

class FreedKeyMaterial : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK); }
    void TearDown() override { EXPECT_EQ(KeyEngine_Release(engine), KEY_OK); }

    KeyData* provision(const Bytes& bytes)
    {
        KeyData* k = nullptr;
        EXPECT_EQ(KeyEngine_ProvisionSecretKey(engine, bytes.data(), uint32_t(bytes.size()), &k), KEY_OK);
        return k;
    }

    KeyEngine* engine = nullptr;
};

TEST_F(FreedKeyMaterial, DerivationLeavesNoKeyOrOutputInFreedBlocks)
{
    const Bytes base = pattern(0xA1);
    const Bytes label{'s', 'e', 's', 's', 'i', 'o', 'n'};
    const Bytes context{0x10, 0x20, 0x30, 0x40, 0x50};
    Bytes derived(16);
    ASSERT_EQ(KeyCore_Kbkdf(base.data(), 16, label.data(), uint32_t(label.size()), context.data(),
                            uint32_t(context.size()), derived.data(), 16),
              KEY_OK);
    std::vector<Needle> needles;
    addKey(&needles, "base key", base);
    addKey(&needles, "derived key", derived);
    {
        heapwatch::Scan scan(needles);
        KeyData* key = provision(base);
        const KeyDeriveParams params{label.data(), uint32_t(label.size()), context.data(), uint32_t(context.size()),
                                     16};
        KeyData* out = nullptr;
        ASSERT_EQ(KeyData_Derive(key, 9, &params, &out), KEY_OK);
        // The derived key works: a cipher is made from it.
        KeyCipher* cipher = nullptr;
        EXPECT_EQ(KeyEngine_CreateCipher(engine, 1, 0, 0, nullptr, out, &cipher), KEY_OK);
        KeyCipher_Release(cipher);
        KeyData_Release(out);
        KeyData_Release(key);
        EXPECT_EQ(scan.found(), "");
        EXPECT_GT(scan.freedBlocks(), 0u) << "the scan saw no free at all";
    }
}

TEST_F(FreedKeyMaterial, BindingLeavesNoBindingOrDefaultKeyInFreedBlocks)
{
    const Bytes data{'r', 'e', 'a', 'd', 'e', 'r', '-', '0', '0', '4', '2'};
    const Bytes label{'b', 'i', 'n', 'd', 'i', 'n', 'g'};
    Bytes binding(16);
    ASSERT_EQ(KeyCore_Kbkdf(KeyDefaultBindingKey, 16, label.data(), uint32_t(label.size()), data.data(),
                            uint32_t(data.size()), binding.data(), 16),
              KEY_OK);
    std::vector<Needle> needles;
    addKey(&needles, "default key", Bytes(KeyDefaultBindingKey, KeyDefaultBindingKey + 16));
    addKey(&needles, "binding key", binding);
    {
        heapwatch::Scan scan(needles);
        ASSERT_EQ(KeyEngine_SetBinding(engine, data.data(), uint32_t(data.size())), KEY_OK);
        // Seal a key under the binding and open it again; then a wrapped blob masked with it.
        KeyData* key = provision(pattern(0x05));
        for (uint32_t form : {2u, 1u}) {
            uint32_t size = 0;
            ASSERT_EQ(KeyEngine_ExportKey(engine, key, form, nullptr, &size), KEY_OK);
            Bytes exported(size);
            ASSERT_EQ(KeyEngine_ExportKey(engine, key, form, exported.data(), &size), KEY_OK);
            KeyData* back = nullptr;
            EXPECT_EQ(KeyEngine_CreateDataFromBlob(engine, exported.data(), size, &back), KEY_OK) << "form " << form;
            KeyData_Release(back);
        }
        KeyData_Release(key);
        ASSERT_EQ(KeyEngine_SetBinding(engine, nullptr, 0), KEY_OK);
        EXPECT_EQ(scan.found(), "");
    }
}

// Both directions, and a decryption whose tag does not match: neither the key nor
// any of the decrypted text may be left in a freed block.
TEST_F(FreedKeyMaterial, CcmLeavesNoKeyScheduleOrPlaintextInFreedBlocks)
{
    const Bytes keyBytes = pattern(0x3C);
    std::vector<Needle> needles;
    addKey(&needles, "CCM key", keyBytes);
    const Bytes nonce(13, 0x42);
    Bytes message(100);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(0x71 + 53 * i);
    needles.push_back({"plaintext head", Bytes(message.begin(), message.begin() + 16)});
    needles.push_back({"plaintext tail", Bytes(message.end() - 16, message.end())});
    Bytes opened(message.size()), untouched(message.size(), 0xA5);
    {
        heapwatch::Scan scan(needles);
        KeyData* key = provision(keyBytes);
        const KeyCipherParams params{0, 8, nullptr, 0};
        KeyCipher* encrypt = nullptr;
        KeyCipher* decrypt = nullptr;
        ASSERT_EQ(KeyEngine_CreateCipher(engine, 5, KEY_DIRECTION_ENCRYPT, 0, &params, key, &encrypt), KEY_OK);
        ASSERT_EQ(KeyEngine_CreateCipher(engine, 5, KEY_DIRECTION_DECRYPT, 0, &params, key, &decrypt), KEY_OK);
        Bytes sealed(message.size() + 8);
        uint32_t size = uint32_t(sealed.size());
        ASSERT_EQ(KeyCipher_ProcessBuffer(encrypt, message.data(), uint32_t(message.size()), sealed.data(), &size,
                                          nonce.data(), uint32_t(nonce.size())),
                  KEY_OK);
        size = uint32_t(opened.size());
        ASSERT_EQ(KeyCipher_ProcessBuffer(decrypt, sealed.data(), uint32_t(sealed.size()), opened.data(), &size,
                                          nonce.data(), uint32_t(nonce.size())),
                  KEY_OK);
        sealed.back() ^= 1;
        Bytes refused(untouched);
        size = uint32_t(refused.size());
        EXPECT_EQ(KeyCipher_ProcessBuffer(decrypt, sealed.data(), uint32_t(sealed.size()), refused.data(), &size,
                                          nonce.data(), uint32_t(nonce.size())),
                  KEY_E_AUTHENTICATION);
        EXPECT_EQ(refused, untouched) << "nothing decrypted is handed out on a wrong tag";
        KeyCipher_Release(encrypt);
        KeyCipher_Release(decrypt);
        KeyData_Release(key);
        EXPECT_EQ(scan.found(), "");
        EXPECT_GT(scan.freedBlocks(), 0u) << "the scan saw no free at all";
    }
    EXPECT_EQ(opened, message);
}

// Cache values (sealed exports) are wiped when an entry goes, when a looked-up
// copy is freed and when the file image is written or read.
TEST(FreedCacheValues, EntriesCopiesAndFileImagesAreWiped)
{
    Bytes value(48);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = uint8_t(0xC3 ^ (11 * i));
    const uint8_t identity[16] = {9, 8, 7};
    const uint8_t key[] = {'k', 'e', 'y'};
    std::vector<Needle> needles{{"cache value", Bytes(value.begin(), value.begin() + 32)}};
    {
        heapwatch::Scan scan(needles);
        std::unique_ptr<KeyCache> cache;
        ASSERT_EQ(KeyCache::create(identity, KeyEngineConfiguration, &cache), KEY_OK);
        ASSERT_FALSE(cache->path().empty());
        ASSERT_EQ(cache->insert(key, sizeof key, value.data(), uint32_t(value.size())), KEY_OK);
        {
            KeyBytes::Buffer copy;
            bool found = false;
            ASSERT_EQ(cache->lookup(key, sizeof key, &copy, &found), KEY_OK);
            ASSERT_TRUE(found);
            ASSERT_EQ(copy.size(), value.size());
            EXPECT_EQ(std::memcmp(copy.data(), value.data(), copy.size()), 0); // no temporary copy to free
        }
        cache.reset(); // writes the file
        ASSERT_EQ(KeyCache::create(identity, KeyEngineConfiguration, &cache), KEY_OK); // reads it
        EXPECT_EQ(cache->count(), 1u);
        cache->clear();
        cache.reset();
        EXPECT_EQ(scan.found(), "");
    }
}

// LibTomCrypt grows buffers with realloc: the block it leaves behind is scanned too.
TEST(FreedBlocks, TheBlockReallocLeavesIsScanned)
{
    const Bytes secret = pattern(0x5D);
    std::vector<Needle> needles{{"moved", secret}};
    heapwatch::Scan scan(needles);
    auto* block = static_cast<uint8_t*>(std::malloc(secret.size()));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, secret.data(), secret.size());
    auto* moved = static_cast<uint8_t*>(std::realloc(block, 1 << 20));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(scan.found(), "moved x1");
    std::memset(moved, 0, secret.size());
    std::free(moved);
}

// A handle names one engine only: once that engine is gone the handle is refused,
// also when a new engine takes the old one's memory (glibc often gives it the
// same address; HeapWatch makes it so in every build).
TEST(KeyEngineHandles, StaleHandleNeverReachesALaterEngine)
{
    heapwatch::Reuse reuse(sizeof(KeyEngine));
    KeyEngine* a = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&a), KEY_OK);
    ASSERT_EQ(KeyEngine_Release(a), KEY_OK);
    KeyEngineInfo info;
    EXPECT_EQ(KeyEngine_Release(a), KEY_E_INVALID_PARAMETER) << "no engine exists";
    EXPECT_EQ(KeyEngine_GetInfo(a, &info), KEY_E_INVALID_PARAMETER);

    KeyEngine* b = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&b), KEY_OK);
    EXPECT_TRUE(reuse.reused()) << "the new engine should sit in the old one's memory";
    EXPECT_NE(a, b);
    EXPECT_EQ(KeyEngine_Release(a), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(KeyEngine_GetInfo(a, &info), KEY_E_INVALID_PARAMETER);
    const uint8_t bytes[16] = {1};
    KeyData* key = nullptr;
    EXPECT_EQ(KeyEngine_ProvisionSecretKey(a, bytes, 16, &key), KEY_E_INVALID_PARAMETER);

    // b's engine is untouched: its request is still counted and it makes objects.
    ASSERT_EQ(KeyEngine_GetInfo(b, &info), KEY_OK);
    EXPECT_STREQ(info.properties[6].value, "1");
    ASSERT_EQ(KeyEngine_ProvisionSecretKey(b, bytes, 16, &key), KEY_OK);
    EXPECT_EQ(KeyData_Release(key), KEY_OK);
    EXPECT_EQ(KeyEngine_Release(b), KEY_OK);
    EXPECT_EQ(KeyEngine_Release(b), KEY_E_INVALID_PARAMETER);
}

} // namespace
