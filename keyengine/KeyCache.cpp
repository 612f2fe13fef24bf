/*
 * Keeps cached entries in a most-recently-used list. create sets persistence from configuration
 * bits and loads the file. insert and lookup move touched entries to the front under the one
 * process-wide lock, and the destructor writes the file back when a path is set. Keys and values
 * are KeyBytes::Buffers, so their bytes are wiped when freed.
 */
#include "KeyCache.h"

#include "KeyEngine.h"
#include "platform_keyengine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The cache lock: one per process, made at program start.
std::mutex g_cacheLock;

bool validLength(uint32_t length)
{
    return length != 0 && length < KEY_SIZE_LIMIT;
}

} // namespace

int32_t KeyCache::create(const uint8_t identity[16], uint32_t configuration, std::unique_ptr<KeyCache>* out)
{
    if (!identity || !out)
        return KEY_E_INVALID_PARAMETER;
    std::unique_ptr<KeyCache> cache(new (std::nothrow) KeyCache);
    if (!cache)
        return KEY_E_NO_MEMORY;
    std::memcpy(cache->m_identity, identity, 16);
    // Without a profile folder, persistence is turned off with no error, and the cache lives only
    // in memory.
    cache->m_persistent = (configuration & (1u << 3)) != 0;
    cache->m_writeOnInsert = (configuration & (1u << 4)) != 0;
    if (cache->m_persistent) {
        const std::string folder = platform_keyengine::profileFolder();
        if (folder.empty())
            cache->m_persistent = false;
        else
            cache->m_path = folder + "/" + FileName;
    }
    // A missing or unreadable file leaves the cache empty, and create still succeeds.
    if (cache->m_persistent)
        cache->load();
    *out = std::move(cache);
    return KEY_OK;
}

KeyCache::~KeyCache()
{
    // m_path is set only for a persistent cache; a failed save is ignored here.
    if (!m_path.empty())
        save();
}

void KeyCache::nameAndSize(const char** name, uint32_t* maximum)
{
    if (name)
        *name = Name;
    if (maximum)
        *maximum = MaxItems;
}

void KeyCache::load()
{
    KeyBytes::Buffer image;
    if (platform_keyengine::readWholeFile(m_path, KeyCacheFile::MaxFileSize, &image) !=
        platform_keyengine::ReadResult::Ok)
        return;
    // The entries become whatever parse returns for this identity.
    m_entries = KeyCacheFile::parse(image.data(), image.size(), m_identity);
}

bool KeyCache::save() const
{
    if (m_path.empty())
        return false;
    // A failed allocation returns false rather than throwing out of the destructor.
    try {
        const KeyBytes::Buffer image = KeyCacheFile::serialize(m_identity, m_entries);
        return platform_keyengine::replaceFile(m_path, image.data(), image.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int KeyCache::find(const uint8_t* key, uint32_t keyLength) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const KeyBytes::Buffer& k = m_entries[i].key;
        if (k.size() == keyLength && std::memcmp(k.data(), key, keyLength) == 0)
            return int(i);
    }
    return -1;
}

void KeyCache::moveToFront(int index)
{
    // Moves one entry to the front and keeps the rest in order: index 3 of [a b c d e] gives [d a
    // b c e].
    std::rotate(m_entries.begin(), m_entries.begin() + index, m_entries.begin() + index + 1);
}

int32_t KeyCache::insert(const uint8_t* key, uint32_t keyLength, const uint8_t* value, uint32_t valueLength)
{
    if (!key || !value || !validLength(keyLength) || !validLength(valueLength))
        return KEY_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_cacheLock);
    // Decided before the list changes: the file is written unless the key is already the front
    // entry, even when it only moves forward.
    const bool writeFile = m_writeOnInsert && !m_path.empty() &&
                           (m_entries.empty() || m_entries.front().key.size() != keyLength ||
                            std::memcmp(m_entries.front().key.data(), key, keyLength) != 0);
    const int found = find(key, keyLength);
    if (found >= 0) {
        moveToFront(found);
    } else {
        KeyCacheEntry entry;
        // Every allocation happens before m_entries changes, so a failure leaves the cache as it
        // was. reserve is skipped when the list is full, because pop_back frees a slot.
        try {
            entry.key.assign(key, key + keyLength);
            entry.value.assign(value, value + valueLength);
            if (m_entries.size() < MaxItems)
                m_entries.reserve(m_entries.size() + 1);
        } catch (const std::bad_alloc&) {
            return KEY_E_NO_MEMORY;
        }
        if (m_entries.size() == MaxItems)
            m_entries.pop_back();
        m_entries.insert(m_entries.begin(), std::move(entry));
    }
    if (writeFile)
        save();
    return KEY_OK;
}

int32_t KeyCache::lookup(const uint8_t* key, uint32_t keyLength, KeyBytes::Buffer* value, bool* found)
{
    // Unlike insert, only a zero length is rejected; any other length that no entry has simply
    // misses.
    if (!key || !value || !found || keyLength == 0)
        return KEY_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_cacheLock);
    *found = false;
    const int index = find(key, keyLength);
    if (index < 0)
        return KEY_OK;
    moveToFront(index);
    const KeyBytes::Buffer& v = m_entries.front().value;
    try {
        value->assign(v.begin(), v.end());
    } catch (const std::bad_alloc&) {
        return KEY_E_NO_MEMORY;
    }
    *found = true;
    return KEY_OK;
}

void KeyCache::clear()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    m_entries.clear();
}

uint32_t KeyCache::count() const
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    return uint32_t(m_entries.size());
}
