#pragma once

#include <cstdint>

// Built-in values of the engine's core, 16 bytes each.
struct KeyExportKey {
    uint32_t version;
    uint8_t key[16];        // AES-128
    uint8_t identifier[16]; // names the key in wrapped blobs
};

extern const uint8_t KeyEngineIdentity[16];  // the cache file's header; names this engine
extern const KeyExportKey KeyExportKeys[1];  // indexed by version; version 0 is current
extern const uint8_t KeyLegacyExportId[16];  // a second identifier, accepted in format-1 blobs only
extern const uint8_t KeyDefaultBindingKey[16];
