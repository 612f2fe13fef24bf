#pragma once

#include "KeyCache.h"
#include "KeyEngine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KeyProvider;

constexpr int KeyProviderCount = 21;

// The configuration word of this program: cache keys are SHA-512 digests (bit 0),
// exported keys are cached (bit 1), the key cache is persistent (bit 3) and is
// written when the engine is torn down, not after every insertion (bit 4 clear).
constexpr uint32_t KeyEngineConfiguration = 0x0F;
constexpr uint32_t KeyConfigDigestCacheKeys = 1u << 0;
constexpr uint32_t KeyConfigCacheExports = 1u << 1;
constexpr uint32_t KeyConfigPersistentCache = 1u << 3;
constexpr uint32_t KeyConfigWriteOnInsert = 1u << 4;

// The process-wide engine. Created by the first KeyEngine_Acquire, torn down when
// its last request and last reference are gone.
//
// Threads: the engine lock guards creation, teardown and the two counts (and the
// count texts of the property list); the cache guards itself with the cache lock.
// The other fields are fixed after construction and read without a lock (the
// binding key and flag change only through the provisioning KeyEngine_SetBinding).
struct KeyEngine {
    std::vector<std::pair<std::string, std::string>> properties;
    uint32_t configuration = KeyEngineConfiguration;
    std::unique_ptr<KeyCache> cache;
    uint32_t exportKeyIndex = 0;
    uint32_t exportKeyVersion = 0;
    uint8_t bindingKey[16] = {};
    uint8_t bindingFlag = 0;
    std::string identityText;
    std::string exportIdText;
    uint32_t requestCount = 0;
    uint32_t referenceCount = 0;
    std::array<KeyProvider*, KeyProviderCount> providers{};
};

// A handle (what KeyEngine_Acquire hands out) is a number naming one engine's
// lifetime, not the engine's address; the layers inside the engine work on the
// engine itself. The live engine the handle names, or null for a stale, foreign
// or null handle.
KeyEngine* KeyEngine_Resolve(KeyEngine* handle);

// Export (provider slot 2) of a key object of this engine, for the layers inside it.
int32_t KeyEngine_DispatchExport(KeyEngine* engine, KeyData* key, uint32_t form, uint8_t* buffer, uint32_t* size);

// Reference counting for objects (KeyObject's constructor and destructor).
void KeyEngine_AddReference(KeyEngine* engine);
void KeyEngine_DropReference(KeyEngine* engine);

// The engine's key cache, for the layers inside the engine.
KeyCache* KeyEngine_Cache(KeyEngine* engine);
