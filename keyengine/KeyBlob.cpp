/*
 * Builds, checks and opens wrapped key blobs. KeyBlob_Export pads the key's bytes through
 * keyBytes, and writeBlob lays out the header, the chained AES wrap and the key MAC.
 * KeyBlob_Import and KeyBlob_Rewrap both run KeyBlob_ParseHeader and then importSection, which
 * checks the key and data sections, tries the export cache, unwraps through unwrapSection and
 * builds the object; Rewrap then exports the recovered key again under the current export key. Key
 * material passes only through KeyBytes::Secret buffers and zeromem-wiped locals. The salt at
 * offset 49 keys the header and data MACs, and its reversal keys the key MAC.
 */
#include "KeyBlob.h"

#include "EncodedPrivateKey.h"
#include "EncodedSecretKey.h"
#include "KeyBytes.h"
#include "KeyConstants.h"
#include "KeyGlue.h"
#include "KeyHmac.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstring>

namespace {

// SHA-1 output size, shared by the header MAC, the key MAC and the data section's MAC.
constexpr uint32_t MacSize = 20;
// The key section starts right after the 89-byte header; its tag word and length take 8 bytes, so
// the wrapped blocks start at 97.
constexpr uint32_t SectionStart = KeyBlobHeaderSize;
constexpr uint32_t WrappedStart = SectionStart + 8;
// 89 + 28, the same as ParseHeader's later bound of 89 + 28 x sections for one section; it is
// checked before any field past the format byte is read.
constexpr uint32_t MinimumSize = 117;

uint64_t wrappedSize(uint32_t keyLength)
{
    // R of the layout: L = 20 gives 32 (two blocks, both holding key bytes); L = 16 also gives 32,
    // one key block and one zero block.
    return uint64_t(keyLength / 16) * 16 + 16;
}

// AES-128 scheduled with an export key; wiped when it goes.
class ExportCipher {
public:
    // ok() is false when "aes" is not registered with libtomcrypt or its setup rejects the key;
    // callers check it before encrypt or decrypt.
    explicit ExportCipher(const uint8_t key[16])
    {
        m_cipher = find_cipher("aes");
        m_ok = m_cipher >= 0 && cipher_descriptor[m_cipher].setup(key, 16, 0, &m_key) == CRYPT_OK;
    }
    ~ExportCipher()
    {
        // done runs only on a schedule that setup accepted; the schedule is zeroed either way.
        if (m_ok)
            cipher_descriptor[m_cipher].done(&m_key);
        zeromem(&m_key, sizeof m_key);
    }
    ExportCipher(const ExportCipher&) = delete;
    ExportCipher& operator=(const ExportCipher&) = delete;
    bool ok() const { return m_ok; }
    bool encrypt(const uint8_t* in, uint8_t* out) const
    {
        return cipher_descriptor[m_cipher].ecb_encrypt(in, out, &m_key) == CRYPT_OK;
    }
    bool decrypt(const uint8_t* in, uint8_t* out) const
    {
        return cipher_descriptor[m_cipher].ecb_decrypt(in, out, &m_key) == CRYPT_OK;
    }

private:
    int m_cipher = -1;
    bool m_ok = false;
    // Mutable because libtomcrypt's ECB calls take a non-const key pointer, while encrypt and
    // decrypt are const.
    mutable symmetric_key m_key;
};

// rev(chain XOR mask), the value a key block is combined with.
void chainValue(const uint8_t* chain, const uint8_t* mask, uint8_t out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = uint8_t(chain[i] ^ mask[i]);
    KeyBytes::reverse16(out);
}

// Wraps the key's bytes (zero-padded to whole blocks) into ceil(L / 16) blocks at out.
bool wrapBlocks(const ExportCipher& cipher, const uint8_t* salt, const uint8_t* mask, const uint8_t* padded,
                uint32_t blocks, uint8_t* out)
{
    // Chained as in CBC: block 0 uses the salt and each later block uses the ciphertext just
    // written.
    const uint8_t* chain = salt;
    uint8_t x[16];
    bool ok = true;
    // Stops after the first failed encryption and returns false; blocks already written stay in
    // out.
    for (uint32_t b = 0; b < blocks && ok; ++b) {
        chainValue(chain, mask, x);
        for (int i = 0; i < 16; ++i)
            x[i] ^= padded[b * 16 + i];
        ok = cipher.encrypt(x, out + b * 16);
        chain = out + b * 16;
    }
    zeromem(x, sizeof x);
    return ok;
}

// Inverse of wrapBlocks: each block is decrypted into out and then XORed with rev(C XOR mask). C
// is the previous wrapped block (the salt for block 0), read from the input, so the chain does not
// depend on out.
bool unwrapBlocks(const ExportCipher& cipher, const uint8_t* salt, const uint8_t* mask, const uint8_t* wrapped,
                  uint32_t blocks, uint8_t* out)
{
    const uint8_t* chain = salt;
    uint8_t x[16];
    bool ok = true;
    for (uint32_t b = 0; b < blocks && ok; ++b) {
        ok = cipher.decrypt(wrapped + b * 16, out + b * 16);
        chainValue(chain, mask, x);
        for (int i = 0; i < 16; ++i)
            out[b * 16 + i] ^= x[i];
        chain = wrapped + b * 16;
    }
    zeromem(x, sizeof x);
    return ok;
}

// HMAC-SHA-1 keyed with the reversed salt over the key's bytes;
// the output reversed, as the blob stores it.
bool keyMac(const uint8_t* salt, const uint8_t* bytes, uint32_t length, uint8_t out[MacSize])
{
    uint8_t key[16];
    // The salt is copied before it is reversed, because it lives in the blob and must stay as
    // stored.
    std::memcpy(key, salt, 16);
    KeyBytes::reverse16(key);
    const bool ok = KeyHmac("sha1", key, 16, {{bytes, length}}, out, MacSize);
    zeromem(key, sizeof key);
    std::reverse(out, out + MacSize);
    return ok;
}

// Keyed with the plain, unreversed salt, and the output is kept as computed: the form used by
// KeyBlob_HeaderMac and by the data section's MAC.
bool saltMac(const uint8_t* salt, const uint8_t* data, uint32_t length, uint8_t out[MacSize])
{
    return KeyHmac("sha1", salt, 16, {{data, length}}, out, MacSize);
}

// The data section after the key section: tag 168, D, the data, its MAC; it
// must fill the rest of the blob.
int32_t checkDataSection(const uint8_t* section, uint64_t remaining, const uint8_t* salt)
{
    // remaining covers everything after the key section; its first 8 bytes hold the tag word and
    // D.
    if (remaining < 8 || KeyBytes::tagOf(section) != KeyBlobDataTag)
        return KEY_E_BAD_FORMAT;
    const uint32_t length = KeyBytes::loadBe32(section + 4);
    // 8 bytes of head plus 20 of MAC: D = 10 needs exactly 38 bytes, so any trailing byte is
    // rejected.
    if (uint64_t(length) + 28 != remaining)
        return KEY_E_BAD_FORMAT;
    uint8_t mac[MacSize];
    if (!saltMac(salt, section + 8, length, mac))
        return KEY_E_FAILURE;
    // A MAC that cannot be computed is a failure, while one that differs is a format error.
    return mem_neq(mac, section + 8 + length, MacSize) ? KEY_E_BAD_FORMAT : KEY_OK;
}

// The key's bytes, zero-padded to whole blocks, and its size field.
int32_t keyBytes(KeyData* key, uint32_t length, KeyBytes::Secret* out, uint32_t* keySize)
{
    // resize zero-fills, so the tail of the last block is zero for both key kinds.
    if (!out->resize(size_t((length + 15) / 16) * 16))
        return KEY_E_NO_MEMORY;
    if (key->type() == KeyTypePrivate) {
        const auto* privateKey = static_cast<const EncodedPrivateKey*>(key);
        privateKey->toBytes(out->data());
        *keySize = privateKey->bitLength();
        return KEY_OK;
    }
    // A damaged encoded block fails the export; the Secret buffer wipes whatever was decoded.
    if (!static_cast<const EncodedSecretKey*>(key)->decode(out->data()))
        return KEY_E_FAILURE;
    *keySize = length;
    return KEY_OK;
}

// Writes the blob (no data section); the caller has checked the buffer's size.
int32_t writeBlob(KeyEngine* engine, KeyData* key, uint32_t keySize, const KeyBytes::Secret& padded,
                  uint32_t length, uint8_t* out)
{
    // The blob is wrapped under the export key at exportKeyIndex, while the header records
    // exportKeyVersion, which ParseHeader later uses to index KeyExportKeys.
    const KeyExportKey& exportKey = KeyExportKeys[engine->exportKeyIndex];
    if (KeyBytes::writeTagWord(out, KeyBlobTag) != KEY_OK)
        return KEY_E_FAILURE;
    // Format 2: the binding key masks the chain, and a key MAC follows the wrapped blocks.
    out[4] = 2;
    KeyBytes::storeBe32(out + 5, uint32_t(key->type()));
    KeyBytes::storeBe32(out + 9, keySize);
    KeyBytes::storeBe32(out + 13, engine->exportKeyVersion);
    std::memcpy(out + 17, exportKey.identifier, 16);
    std::memcpy(out + 33, KeyEngineIdentity, 16);
    // The salt must be drawn before the header MAC, which is keyed with it and covers bytes 0-68,
    // the salt included.
    uint8_t* salt = out + 49;
    if (KeyEngine_RandomBytes(salt, 16) != 0)
        return KEY_E_FAILURE;
    // One section: blobs written here never carry a data section.
    KeyBytes::storeBe32(out + 65, 1);
    if (!KeyBlob_HeaderMac(out, out + 69))
        return KEY_E_FAILURE;

    if (KeyBytes::writeTagWord(out + SectionStart, KeyBlobSectionTag) != KEY_OK)
        return KEY_E_FAILURE;
    KeyBytes::storeBe32(out + SectionStart + 4, length);
    const uint32_t blocks = (length + 15) / 16;
    const uint32_t wrapped = uint32_t(wrappedSize(length));
    // A cipher that fails to set up is reported as out of memory.
    ExportCipher cipher(exportKey.key);
    if (!cipher.ok())
        return KEY_E_NO_MEMORY;
    if (!wrapBlocks(cipher, salt, engine->bindingKey, padded.data(), blocks, out + WrappedStart))
        return KEY_E_FAILURE;
    // Zeroes the extra block of wrappedSize when L is a multiple of 16; for other lengths the span
    // is empty.
    std::memset(out + WrappedStart + blocks * 16, 0, wrapped - blocks * 16);
    // The key MAC covers only the L key bytes, not the padding.
    if (!keyMac(salt, padded.data(), length, out + WrappedStart + wrapped))
        return KEY_E_FAILURE;
    // The length 97 + R + 20 matches KeyBlob_Size with no data; the status of caching the export
    // becomes the result.
    return KeyBlob_CacheExport(engine, key, out, WrappedStart + wrapped + MacSize);
}

// True when the object made from a cached export is the blob's key.
bool matchesBlob(KeyData* key, uint32_t type, uint32_t keySize)
{
    // keySize is compared in the header's units: bits for a private key, bytes for a secret key.
    if (uint32_t(key->type()) != type)
        return false;
    if (type == KeyTypePrivate)
        return static_cast<EncodedPrivateKey*>(key)->bitLength() == keySize;
    return static_cast<EncodedSecretKey*>(key)->length() == keySize;
}

// The cache short-cut: the key of a blob imported before, from its sealed export.
int32_t lookupCached(KeyEngine* engine, uint32_t type, uint32_t keySize, const uint8_t* prefix, uint32_t length,
                     KeyData** out)
{
    std::vector<uint8_t> cacheKey;
    KeyBytes::Buffer value;
    // The cache key is derived from the blob's first `length` bytes, up to the end of the key
    // section.
    int32_t status = KeyGlue::cacheKey(engine, prefix, length, &cacheKey);
    if (status != KEY_OK)
        return status;
    bool found = false;
    // Errors from deriving or reading the entry are returned; a miss leaves *out untouched and
    // still returns KEY_OK.
    status = KeyGlue::cacheGet(engine, cacheKey.data(), uint32_t(cacheKey.size()), &value, &found);
    if (status != KEY_OK)
        return status;
    KeyData* cached = nullptr;
    if (found && KeyGlue::importSealed(engine, value.data(), uint32_t(value.size()), &cached) == KEY_OK) {
        if (matchesBlob(cached, type, keySize))
            *out = cached;
        else
            delete cached; // a stale or foreign entry counts as a miss
    }
    return KEY_OK;
}

// Unwraps the key section of a checked blob into `padded` (whole blocks).
int32_t unwrapSection(KeyEngine* engine, const KeyBlobHeader& header, const uint8_t* blob, uint32_t length,
                      KeyBytes::Secret* padded)
{
    // Only ceil(L / 16) blocks are unwrapped; the trailing zero block of wrappedSize is skipped,
    // as in writeBlob.
    const uint32_t blocks = (length + 15) / 16;
    if (!padded->resize(size_t(blocks) * 16))
        return KEY_E_NO_MEMORY;
    // Uses the export key of the blob's own version, which is what lets Rewrap open blobs written
    // under an older key.
    ExportCipher cipher(KeyExportKeys[header.version].key);
    if (!cipher.ok())
        return KEY_E_NO_MEMORY;
    const uint8_t* wrapped = blob + WrappedStart;
    const uint8_t* storedMac = wrapped + wrappedSize(length);
    // Format 1: one unwrap with the default key and no MAC check, so a wrong key yields wrong
    // bytes rather than an error.
    if (header.format == 1)
        return unwrapBlocks(cipher, header.salt, KeyDefaultBindingKey, wrapped, blocks, padded->data()) ? KEY_OK
                                                                                                        : KEY_E_FAILURE;
    // Format 2: first the engine's binding key, then the default key; each try unwraps every block
    // again into padded, and the first whose key MAC matches wins.
    for (const uint8_t* mask : {static_cast<const uint8_t*>(engine->bindingKey), KeyDefaultBindingKey}) {
        uint8_t mac[MacSize];
        if (!unwrapBlocks(cipher, header.salt, mask, wrapped, blocks, padded->data()) ||
            !keyMac(header.salt, padded->data(), length, mac))
            return KEY_E_FAILURE;
        if (!mem_neq(mac, storedMac, MacSize))
            return KEY_OK;
    }
    // Neither mask gave a matching MAC, so the unwrapped bytes are wiped before the error returns.
    padded->wipe();
    return KEY_E_BAD_FORMAT;
}

// Import steps after the header: the key section's checks, the cache short-cut,
// the unwrap, the new object and its cached export.
int32_t importSection(KeyEngine* engine, uint32_t type, const KeyBlobHeader& header, const uint8_t* blob,
                      uint32_t size, KeyData** out)
{
    // Only a private key blob may add the data section.
    if (header.sections > (type == KeyTypePrivate ? 2u : 1u))
        return KEY_E_BAD_FORMAT;
    if (KeyBytes::tagOf(blob + SectionStart) != KeyBlobSectionTag)
        return KEY_E_BAD_FORMAT;
    const uint32_t length = KeyBytes::loadBe32(blob + SectionStart + 4);
    // length is checked before it sizes anything, so a zero or oversized value from the blob never
    // reaches an allocation.
    if (length == 0 || length >= KEY_SIZE_LIMIT)
        return KEY_E_BAD_FORMAT;
    // Private: length is the bit count rounded up to bytes, e.g. 2048 bits need 256; secret:
    // length must equal keySize.
    if (type == KeyTypePrivate) {
        if (header.keySize == 0 || header.keySize > EncodedPrivateKey::MaxBits ||
            length != (header.keySize + 7) / 8)
            return KEY_E_BAD_FORMAT;
    } else if (length != header.keySize) {
        return KEY_E_BAD_FORMAT;
    }
    // For L = 32: R = 48, so section = 68 and prefix = 97 + 68 = 165.
    const uint64_t section = wrappedSize(length) + MacSize;
    // After ParseHeader, size is at least 117, so this never goes below zero.
    const uint64_t remaining = uint64_t(size) - WrappedStart;
    // With one section the blob must end right after the key MAC; with two, the rest goes to
    // checkDataSection.
    if (header.sections == 1 ? remaining != section : remaining < section)
        return KEY_E_BAD_FORMAT;
    const uint32_t prefix = uint32_t(WrappedStart + section);
    if (header.sections == 2) {
        const int32_t status = checkDataSection(blob + prefix, size - prefix, header.salt);
        if (status != KEY_OK)
            return status;
    }

    // The cache is tried only after the structure and any data MAC pass; a hit returns the cached
    // object without unwrapping.
    if (engine->configuration & KeyConfigCacheExports) {
        KeyData* cached = nullptr;
        const int32_t status = lookupCached(engine, type, header.keySize, blob, prefix, &cached);
        if (status != KEY_OK)
            return status;
        if (cached) {
            *out = cached;
            return KEY_OK;
        }
    }

    KeyBytes::Secret padded;
    int32_t status = unwrapSection(engine, header, blob, length, &padded);
    if (status != KEY_OK)
        return status;
    KeyData* key = nullptr;
    if (type == KeyTypePrivate) {
        EncodedPrivateKey* privateKey = nullptr;
        // The private key is built from header.keySize bits, the secret key from length bytes.
        status = EncodedPrivateKey::fromBytes(engine, padded.data(), header.keySize, &privateKey);
        key = privateKey;
    } else {
        key = EncodedSecretKey::fromBytes(engine, padded.data(), length);
        status = key ? KEY_OK : KEY_E_NO_MEMORY;
    }
    if (status != KEY_OK)
        return status;
    // The cache is only a short-cut: a store that fails leaves the import good.
    KeyBlob_CacheExport(engine, key, blob, prefix);
    *out = key;
    return KEY_OK;
}

} // namespace

// Example: L = 20 gives 16 + 133 = 149 bytes, and D = 10 adds 38. 133 is 89 + 8 + 16 + 20: header,
// section head, the extra block and the MAC.
uint64_t KeyBlob_Size(uint32_t keyLength, uint32_t dataLength)
{
    return uint64_t(keyLength / 16) * 16 + 133 + (dataLength ? uint64_t(dataLength) + 28 : 0);
}

bool KeyBlob_HeaderMac(const uint8_t* header, uint8_t mac[20])
{
    return saltMac(header + 49, header, 69, mac);
}

int32_t KeyBlob_ParseHeader(KeyEngine* engine, const uint8_t* blob, uint32_t size, KeyBlobHeader* out)
{
    // The order sets the code: too short for the format byte, then a wrong tag (not supported),
    // then the format, then the minimum size.
    if (size <= 5)
        return KEY_E_BAD_FORMAT;
    if (KeyBytes::tagOf(blob) != KeyBlobTag)
        return KEY_E_NOT_SUPPORTED;
    const uint32_t format = blob[4];
    if (format != 1 && format != 2)
        return KEY_E_BAD_FORMAT;
    if (size < MinimumSize)
        return KEY_E_BAD_FORMAT;
    out->format = format;
    out->type = KeyBytes::loadBe32(blob + 5);
    out->keySize = KeyBytes::loadBe32(blob + 9);
    out->version = KeyBytes::loadBe32(blob + 13);
    // The version is checked before it is used as an index into KeyExportKeys.
    if (out->version > engine->exportKeyVersion)
        return KEY_E_EXPORT_VERSION;
    const uint8_t* identifier = blob + 17;
    const bool current = std::memcmp(identifier, KeyExportKeys[out->version].identifier, 16) == 0;
    // The legacy identifier is accepted only for format 1.
    const bool legacy = format == 1 && std::memcmp(identifier, KeyLegacyExportId, 16) == 0;
    if (!current && !legacy)
        return KEY_E_EXPORT_ID;
    std::memcpy(out->identity, blob + 33, 16);
    std::memcpy(out->salt, blob + 49, 16);
    out->sections = KeyBytes::loadBe32(blob + 65);
    if (out->sections == 0)
        return KEY_E_BAD_FORMAT;
    // out is filled before the MAC check; callers use it only on KEY_OK.
    uint8_t mac[MacSize];
    if (!KeyBlob_HeaderMac(blob, mac))
        return KEY_E_FAILURE;
    if (mem_neq(mac, blob + 69, MacSize))
        return KEY_E_BAD_FORMAT;
    // The product is 64-bit, so a huge section count cannot wrap around and pass.
    if (size < KeyBlobHeaderSize + 28 * uint64_t(out->sections))
        return KEY_E_BAD_FORMAT;
    return KEY_OK;
}

int32_t KeyBlob_Export(KeyEngine* engine, uint32_t type, KeyData* key, uint32_t form, uint8_t* buffer,
                       uint32_t* size)
{
    if (form != 1 || !key || uint32_t(key->type()) != type)
        return KEY_E_NOT_SUPPORTED;
    uint32_t kind = 0, length = 0;
    if (key->info(&kind, &length) != KEY_OK || length == 0 || length >= KEY_SIZE_LIMIT)
        return KEY_E_INVALID_PARAMETER;
    // needed has no data section, as the blob written here has none.
    const uint32_t needed = uint32_t(KeyBlob_Size(length, 0));
    // A null buffer is a size query that returns KEY_OK; a short buffer gets the same size with
    // KEY_E_BUFFER_TOO_SMALL.
    if (!buffer || *size < needed) {
        const bool query = !buffer;
        *size = needed;
        return query ? KEY_OK : KEY_E_BUFFER_TOO_SMALL;
    }
    KeyBytes::Secret padded;
    uint32_t keySize = 0;
    int32_t status = keyBytes(key, length, &padded, &keySize);
    if (status != KEY_OK)
        return status;
    status = writeBlob(engine, key, keySize, padded, length, buffer);
    *size = needed;
    return status;
}

int32_t KeyBlob_Import(KeyEngine* engine, uint32_t type, const uint8_t* blob, uint32_t size, KeyData** out)
{
    KeyBlobHeader header;
    int32_t status = KeyBlob_ParseHeader(engine, blob, size, &header);
    if (status != KEY_OK)
        return status;
    if (header.type != type)
        return KEY_E_NOT_SUPPORTED;
    // Only current-version blobs import; older ones go through KeyBlob_Rewrap.
    if (header.version != engine->exportKeyVersion)
        return KEY_E_EXPORT_VERSION;
    return importSection(engine, type, header, blob, size, out);
}

int32_t KeyBlob_Rewrap(KeyEngine* engine, uint32_t type, const uint8_t* blob, uint32_t size, uint8_t* buffer,
                       uint32_t* bufferSize)
{
    KeyBlobHeader header;
    int32_t status = KeyBlob_ParseHeader(engine, blob, size, &header);
    if (status != KEY_OK)
        return status;
    if (header.type != type)
        return KEY_E_NOT_SUPPORTED;
    // Only strictly older versions; ParseHeader has already rejected newer ones.
    if (header.version >= engine->exportKeyVersion)
        return KEY_E_EXPORT_VERSION;
    KeyData* key = nullptr;
    status = importSection(engine, type, header, blob, size, &key);
    if (status != KEY_OK)
        return status;
    // Re-exported through writeBlob, so the result is format 2 under the current export key; the
    // temporary key is deleted whatever the status.
    status = KeyBlob_Export(engine, type, key, 1, buffer, bufferSize);
    delete key;
    return status;
}
