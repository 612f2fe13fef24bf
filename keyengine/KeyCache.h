#pragma once

#include "KeyCacheFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The engine's cache of prepared key material: at most 50 entries, most recently
// used first, kept in the file "pke.kc" of the user's profile folder ($HOME) when
// the configuration makes it persistent.
//
// Threads: the cache lock (one per process) guards the entries in insert, lookup,
// clear and count. Loading (create) and saving (destroy) run during engine
// construction and teardown under the engine lock.
class KeyCache {
public:
    static constexpr uint32_t MaxItems = 50;
    static constexpr const char* Name = "default";
    static constexpr const char* FileName = "pke.kc";

    // An empty cache for the identity; bit 3 of the configuration makes it
    // persistent (the file is loaded now and written by the destructor), bit 4
    // writes the file after every insertion that changes the front entry.
    static int32_t create(const uint8_t identity[16], uint32_t configuration, std::unique_ptr<KeyCache>* out);
    ~KeyCache(); // saves the file when persistent

    static void nameAndSize(const char** name, uint32_t* maximum);

    // Copies key and value in at the front (a present key only moves to the
    // front). The 51st entry pushes out the least recently used one. On a failed
    // copy nothing changes (-80004).
    int32_t insert(const uint8_t* key, uint32_t keyLength, const uint8_t* value, uint32_t valueLength);
    // Copies the value into `value` (wiped when freed) and moves the entry to the
    // front; absent: *found false and `value` untouched. -80004 on a failed copy.
    int32_t lookup(const uint8_t* key, uint32_t keyLength, KeyBytes::Buffer* value, bool* found);
    void clear();
    uint32_t count() const;

    // The file's path; empty when the cache is not persistent.
    const std::string& path() const { return m_path; }
    // Writes the file now (a temporary file renamed over the old one); false on failure.
    bool save() const;

private:
    KeyCache() = default;
    void load();
    // The index of the key, or -1; caller holds the cache lock.
    int find(const uint8_t* key, uint32_t keyLength) const;
    void moveToFront(int index);

    std::string m_path;
    bool m_persistent = false;
    bool m_writeOnInsert = false;
    uint8_t m_identity[16] = {};
    std::vector<KeyCacheEntry> m_entries; // front: most recently used
};
