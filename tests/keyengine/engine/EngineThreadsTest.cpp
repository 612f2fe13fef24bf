// Threads share the one engine: acquiring, making objects and releasing at once.
#include "KeyEngine.h"
#include "KeyEngineInternal.h"
#include "KeyEngineProvisioning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

uint32_t count(KeyEngine* engine, const char* name)
{
    KeyEngineInfo info;
    EXPECT_EQ(KeyEngine_GetInfo(engine, &info), KEY_OK);
    for (uint32_t i = 0; i < info.propertyCount; ++i) {
        if (std::strcmp(info.properties[i].name, name) == 0)
            return uint32_t(std::stoul(info.properties[i].value));
    }
    ADD_FAILURE() << name;
    return 0;
}

// Threads acquire, make objects, use the cache and release at once; at the end
// the engine is gone.
TEST(KeyEngine, ConcurrentAcquireUseAndRelease)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&failures, t] {
            for (int round = 0; round < 40; ++round) {
                KeyEngine* engine = nullptr;
                if (KeyEngine_Acquire(&engine) != KEY_OK) {
                    ++failures;
                    continue;
                }
                uint8_t bytes[16] = {uint8_t(t), uint8_t(round)};
                KeyData* key = nullptr;
                KeyCipher* cipher = nullptr;
                uint8_t block[16] = {}, out[16];
                uint32_t size = sizeof out;
                if (KeyEngine_ProvisionSecretKey(engine, bytes, 16, &key) != KEY_OK ||
                    KeyEngine_CreateCipher(engine, 1, 0, 0, nullptr, key, &cipher) != KEY_OK ||
                    KeyCipher_ProcessBuffer(cipher, block, 16, out, &size, nullptr, 0) != KEY_OK)
                    ++failures;
                KeyCipher_Release(cipher);
                // The cache is shared by all threads (and saved and loaded by each teardown).
                KeyCache* cache = KeyEngine_Cache(KeyEngine_Resolve(engine));
                KeyBytes::Buffer value;
                bool found = false;
                if (cache->insert(bytes, 2, out, 16) != KEY_OK || cache->lookup(bytes, 2, &value, &found) != KEY_OK ||
                    cache->count() > KeyCache::MaxItems)
                    ++failures;
                // Release the request before the key now and then: the key keeps the engine.
                if (round % 2) {
                    KeyEngine_Release(engine);
                    KeyData_Release(key);
                } else {
                    KeyData_Release(key);
                    KeyEngine_Release(engine);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    KeyEngine* engine = nullptr;
    ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK);
    EXPECT_EQ(count(engine, "request_count"), 1u);
    EXPECT_EQ(count(engine, "reference_count"), 0u);
    EXPECT_EQ(KeyEngine_Release(engine), KEY_OK);
}

} // namespace
