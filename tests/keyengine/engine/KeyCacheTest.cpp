// The key cache: most-recently-used order and its bound, the file "pke.kc" (its
// parser on hand-made images, its life across engine restarts, a torn write).
#include "KeyCache.h"
#include "KeyCacheFile.h"
#include "KeyEngine.h"
#include "KeyEngineInternal.h"

#include "FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The identity every cache and file image in these tests is made for; a file whose first 16 bytes
// differ is treated as another engine's.
const uint8_t g_identity[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Made with flags 0, unlike the persistent caches built later with bits 3 and 4.
std::unique_ptr<KeyCache> memoryCache()
{
    std::unique_ptr<KeyCache> cache;
    EXPECT_EQ(KeyCache::create(g_identity, 0, &cache), KEY_OK);
    return cache;
}

// The value under the key, or "" when absent.
std::string lookup(KeyCache& cache, const std::string& key)
{
    KeyBytes::Buffer value;
    // found starts true so a lookup that never sets it is caught; since empty values are refused
    // on insert, found must match a non-empty value.
    bool found = true;
    EXPECT_EQ(cache.lookup(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size()), &value, &found),
              KEY_OK);
    EXPECT_EQ(found, !value.empty());
    return std::string(value.begin(), value.end());
}

int32_t insert(KeyCache& cache, const std::string& key, const std::string& value)
{
    return cache.insert(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size()),
                        reinterpret_cast<const uint8_t*>(value.data()), uint32_t(value.size()));
}

std::string home()
{
    return std::getenv("HOME");
}

// Reads the whole file as bytes; a missing file reads as empty.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    // Truncates, so the new bytes replace the old file entirely.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void appendLe32(Bytes& out, uint32_t v)
{
    // Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A file image: the identity, then records (key, value) with their lengths.
Bytes image(const uint8_t* identity, const std::vector<std::pair<std::string, std::string>>& records)
{
    // For {"k1", "v1"} this gives 16 + 4 + 4 + 2 + 2 = 28 bytes.
    Bytes out(identity, identity + 16);
    for (const auto& r : records) {
        appendLe32(out, uint32_t(r.first.size()));
        appendLe32(out, uint32_t(r.second.size()));
        out.insert(out.end(), r.first.begin(), r.first.end());
        out.insert(out.end(), r.second.begin(), r.second.end());
    }
    return out;
}

// Fills the cache to its bound of 50 and checks which entry each further insert evicts.
TEST(KeyCache, LeastRecentlyUsedEntryGoesFirst)
{
    auto cache = memoryCache();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(insert(*cache, "key" + std::to_string(i), "value" + std::to_string(i)), KEY_OK);
    EXPECT_EQ(cache->count(), 50u);
    // Looking key0 up protects it: key1 is now the least recently used.
    EXPECT_EQ(lookup(*cache, "key0"), "value0");
    // key0 was just used, so this insert evicts key1 and the count stays at 50.
    ASSERT_EQ(insert(*cache, "key50", "value50"), KEY_OK);
    EXPECT_EQ(cache->count(), 50u);
    EXPECT_EQ(lookup(*cache, "key1"), "");
    EXPECT_EQ(lookup(*cache, "key0"), "value0");
    EXPECT_EQ(lookup(*cache, "key2"), "value2");
    // A present key only moves to the front; its value stays.
    ASSERT_EQ(insert(*cache, "key3", "other"), KEY_OK);
    EXPECT_EQ(cache->count(), 50u);
    EXPECT_EQ(lookup(*cache, "key3"), "value3");
    // So key51 evicts key4 and the count stays at 50.
    ASSERT_EQ(insert(*cache, "key51", "value51"), KEY_OK);
    EXPECT_EQ(lookup(*cache, "key4"), "") << "key4 was the oldest after key3 moved up";
    EXPECT_EQ(lookup(*cache, "key3"), "value3");
    // Keys differing in length only are different keys.
    EXPECT_EQ(lookup(*cache, "key"), "");
    cache->clear();
    EXPECT_EQ(cache->count(), 0u);
}

// Null pointers, zero lengths and lengths of KEY_SIZE_LIMIT are all refused, and none of them adds
// an entry.
TEST(KeyCache, RefusedArguments)
{
    auto cache = memoryCache();
    const uint8_t b[4] = {1, 2, 3, 4};
    KeyBytes::Buffer value;
    bool found = false;
    EXPECT_EQ(cache->insert(nullptr, 4, b, 4), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->insert(b, 4, nullptr, 4), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->insert(b, 0, b, 4), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->insert(b, 4, b, 0), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->insert(b, KEY_SIZE_LIMIT, b, 4), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->insert(b, 4, b, KEY_SIZE_LIMIT), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->lookup(b, 0, &value, &found), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->lookup(nullptr, 4, &value, &found), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->lookup(b, 4, nullptr, &found), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->lookup(b, 4, &value, nullptr), KEY_E_INVALID_PARAMETER);
    EXPECT_EQ(cache->count(), 0u);
    std::unique_ptr<KeyCache> none;
    EXPECT_EQ(KeyCache::create(nullptr, 0, &none), KEY_E_INVALID_PARAMETER);
    const char* name = nullptr;
    uint32_t maximum = 0;
    // The name and bound match the engine's key_cache and key_cache_max_items properties.
    KeyCache::nameAndSize(&name, &maximum);
    EXPECT_STREQ(name, "default");
    EXPECT_EQ(maximum, 50u);
}

// Parses hand-made images: a damaged or oversized record ends parsing and keeps the records before
// it, while a wrong identity or an oversized file yields nothing at all.
TEST(KeyCacheFile, ParsesWhatFitsAndRefusesForeignImages)
{
    uint8_t otherIdentity[16];
    std::copy(g_identity, g_identity + 16, otherIdentity);
    otherIdentity[15] ^= 1;
    const Bytes two = image(g_identity, {{"k1", "v1"}, {"key2", "value2"}});
    // One valid k1 record, then a header with the given lengths followed by 40 bytes of 0xEE, so
    // the case expects 1 only if the parser refuses those lengths.
    auto withLengths = [&](uint32_t k, uint32_t v) {
        Bytes b = image(g_identity, {{"k1", "v1"}});
        appendLe32(b, k);
        appendLe32(b, v);
        b.resize(b.size() + 40, 0xEE);
        return b;
    };
    struct Case {
        const char* what;
        Bytes image;
        size_t entries;
    };
    // Dropping the last byte cuts the second record's value short, so only k1 survives.
    Bytes cut = two;
    cut.pop_back();
    // One byte over MaxFileSize, so the whole image is refused.
    Bytes big = two;
    big.resize(KeyCacheFile::MaxFileSize + 1, 0);
    // Sixty records, k1 to k60, after one identity; only the first 50 are kept.
    Bytes sixty = Bytes(g_identity, g_identity + 16);
    for (int i = 1; i <= 60; ++i) {
        const Bytes r = image(g_identity, {{"k" + std::to_string(i), "v"}});
        sixty.insert(sixty.end(), r.begin() + 16, r.end());
    }
    // In the wrap cases, 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, and 0xFFFFFF00 + 0xF8 + 8
    // wraps to 0; both fit within the 40 trailing bytes, so a parser adding in 32 bits would
    // accept a bogus record.
    const Case cases[] = {
        {"identity only", Bytes(g_identity, g_identity + 16), 0},
        {"shorter than the identity", Bytes(g_identity, g_identity + 15), 0},
        {"identity differs in one byte", image(otherIdentity, {{"k1", "v1"}}), 0},
        {"two records", two, 2},
        {"second record runs past the end", cut, 1},
        {"a partial record header", [&] { Bytes b = two; b.push_back(3); return b; }(), 2},
        {"key length 0", withLengths(0, 4), 1},
        {"value length 0", withLengths(4, 0), 1},
        {"key length 16,777,216", withLengths(16777216, 4), 1},
        {"lengths whose 32-bit sum wraps", withLengths(0xFFFFFFF0u, 0x20), 1},
        {"lengths whose sum with 8 wraps", withLengths(0xFFFFFF00u, 0xF8), 1},
        {"larger than 1 MiB", big, 0},
        {"more than 50 records", sixty, 50},
    };
    for (const Case& c : cases) {
        const auto entries = KeyCacheFile::parse(c.image.data(), c.image.size(), g_identity);
        EXPECT_EQ(entries.size(), c.entries) << c.what;
        // Any surviving entries must start with k1, so the records before the damage are kept in
        // order.
        if (!entries.empty()) {
            EXPECT_EQ(Bytes(entries[0].key.begin(), entries[0].key.end()), text("k1")) << c.what;
        }
    }
    // Serializing the parse of a valid image must give back the same bytes.
    const auto parsed = KeyCacheFile::parse(two.data(), two.size(), g_identity);
    const KeyBytes::Buffer written = KeyCacheFile::serialize(g_identity, parsed);
    EXPECT_EQ(Bytes(written.begin(), written.end()), two);
}

std::string cacheFile()
{
    return home() + "/pke.kc";
}

// Inserts through a running engine's cache.
void insertThroughEngine(const std::string& key, const std::string& value)
{
    // Acquires and releases in one go, so the release ends the engine's last request and its
    // teardown saves the cache to the file that the tests below read.
    KeyEngine* engine = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK);
    ASSERT_EQ(insert(*KeyEngine_Cache(KeyEngine_Resolve(engine)), key, value), KEY_OK);
    ASSERT_EQ(KeyEngine_Release(engine), KEY_OK);
}

// Two separate engine lives each add one entry; a third life must load both of them from the file.
TEST(KeyCacheFile, SurvivesARestartOfTheEngine)
{
    insertThroughEngine("first", "one");
    insertThroughEngine("second", "two");
    const Bytes file = readFile(cacheFile());
    ASSERT_GE(file.size(), 16u);
    struct stat st;
    ASSERT_EQ(::stat(cacheFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds sealed key material";

    KeyEngine* engine = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK);
    KeyEngineInfo info;
    ASSERT_EQ(KeyEngine_GetInfo(engine, &info), KEY_OK);
    // The file begins with the engine identity ("diversification_guid").
    std::string identity;
    // Renders the file's first 16 bytes as 32 uppercase hex digits, to compare with property 3.
    for (int i = 0; i < 16; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", file[size_t(i)]);
        identity += two;
    }
    EXPECT_STREQ(info.properties[3].value, identity.c_str());
    KeyCache& cache = *KeyEngine_Cache(KeyEngine_Resolve(engine));
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(lookup(cache, "first"), "one");
    EXPECT_EQ(lookup(cache, "second"), "two");
    ASSERT_EQ(KeyEngine_Release(engine), KEY_OK);

    // A file of another engine is ignored, and replaced at the next teardown.
    Bytes foreign = file;
    // Flipping the top bit of the first byte makes the file belong to another engine.
    foreign[0] ^= 0x80;
    writeFile(cacheFile(), foreign);
    ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK);
    EXPECT_EQ(KeyEngine_Cache(KeyEngine_Resolve(engine))->count(), 0u);
    ASSERT_EQ(KeyEngine_Release(engine), KEY_OK);
    // The teardown rewrites the file for this engine's identity with its empty cache, which is
    // just the 16 identity bytes.
    EXPECT_EQ(readFile(cacheFile()), Bytes(file.begin(), file.begin() + 16));
}

// Names in the folder that do not start with '.'; the list is empty if the folder cannot be
// opened.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return names;
}

TEST(KeyCacheFile, ATornWriteLeavesTheOldFile)
{
    insertThroughEngine("kept", "old value");
    const Bytes before = readFile(cacheFile());
    ASSERT_FALSE(before.empty());

    KeyEngine* engine = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK);
    // The 200000-byte entry makes the file far larger than the limit set below.
    ASSERT_EQ(insert(*KeyEngine_Cache(KeyEngine_Resolve(engine)), "big", std::string(200000, 'x')), KEY_OK);
    {
        // Files may grow to 4 KiB only: the teardown's write fails part way.
        ryn::test::FileSizeLimit full(4096);
        // Release still returns KEY_OK even though the write fails.
        EXPECT_EQ(KeyEngine_Release(engine), KEY_OK);
    }

    // The old file must be intact, and no file whose name contains "pke.kc." may remain in the
    // home folder.
    EXPECT_EQ(readFile(cacheFile()), before);
    for (const std::string& name : filesIn(home()))
        EXPECT_EQ(name.find("pke.kc."), std::string::npos) << "left behind: " << name;
}

// Bits 3 and 4 together give a cache backed by pke.kc that writes the file on each insert; bit 3
// alone, with no HOME folder, gives a cache with no path.
TEST(KeyCacheFile, WriteOnInsertAndNoProfileFolder)
{
    std::unique_ptr<KeyCache> cache;
    ASSERT_EQ(KeyCache::create(g_identity, (1u << 3) | (1u << 4), &cache), KEY_OK);
    EXPECT_EQ(cache->path(), cacheFile());
    ASSERT_EQ(insert(*cache, "now", "written"), KEY_OK);
    // After one insert the file holds exactly the identity and that one record, so whatever the
    // file held before is gone.
    EXPECT_EQ(readFile(cacheFile()), image(g_identity, {{"now", "written"}}));
    cache.reset();

    const std::string saved = home();
    ::unsetenv("HOME");
    // Creation still succeeds without HOME, and HOME is set back before the check so later tests
    // find the profile folder.
    ASSERT_EQ(KeyCache::create(g_identity, 1u << 3, &cache), KEY_OK);
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_TRUE(cache->path().empty()) << "no profile folder: not persistent";
}

} // namespace
