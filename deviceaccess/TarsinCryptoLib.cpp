/*
 * Wraps the key engine for an authorised session. InitLib acquires the engine and loads four base
 * keys from blobs. GenerateKeys then derives an encryption key and a MAC key for set 1 or set 2
 * from the matching pair of base keys. Encrypt, Decrypt and GenerateMAC use the derived keys of
 * whichever set they are given, so InitLib and GenerateKeys must come first. A 128-byte scratch
 * buffer carries the derivation context; it is wiped at the end of each derivation and at
 * destruction, where every key object is also released.
 */
#include "TarsinCryptoLib.h"

#include "ZIVLog.h"

#include <cstring>
#include <string.h>

namespace {

const char* const kModule = "TarsinCryptoLib";
const uint32_t kDerivation = 9;     // SP 800-108 counter mode, HMAC-SHA-256
const uint32_t kSessionCipher = 35; // the 8-byte-block cipher in CTR mode, 16-byte key
// The counter width handed to the cipher is one byte; 2048 bytes are 256 blocks of 8 bytes, the
// most such a counter can number without repeating, which is why crypt refuses inputs above
// kMaxInput.
const uint32_t kCounterWidth = 1;
const uint32_t kMacTransform = 1;
// Bytes of each derived key, matching the session cipher's 16-byte key.
const uint32_t kKeySize = 16;

// Every public entry checks the set before indexing m_derived at (set - 1) * 2, so set 1 uses
// slots 0-1 and set 2 uses slots 2-3.
bool validSet(int set) { return set == 1 || set == 2; }

// Clears the derivation buffer when the scope ends, on every path: it holds the
// host random while a set-2 context is built.
class ScratchWipe {
public:
    ScratchWipe(unsigned char* buffer, size_t size) : m_buffer(buffer), m_size(size) {}
    ~ScratchWipe() { explicit_bzero(m_buffer, m_size); }

private:
    unsigned char* m_buffer;
    size_t m_size;
};

} // namespace

// Keeps only the random block length; the engine and the keys come later from InitLib.
TarsinCryptoLib::TarsinCryptoLib(int blockLength) : m_blockLength(blockLength) {}

// Releases the derived keys, then the base keys, then the engine, and wipes the scratch buffer;
// null slots are skipped, so a partly initialised object tears down as well.
TarsinCryptoLib::~TarsinCryptoLib()
{
    for (KeyData*& key : m_derived) {
        if (key)
            KeyData_Release(key);
        key = nullptr;
    }
    for (KeyData*& key : m_base) {
        if (key)
            KeyData_Release(key);
        key = nullptr;
    }
    if (m_engine)
        KeyEngine_Release(m_engine);
    explicit_bzero(m_scratch, sizeof m_scratch);
}

// Loads one blob into m_base[index]. A size of zero or below is refused without calling the
// engine, and the failing status fills the message's %d.
bool TarsinCryptoLib::loadBlob(int index, const unsigned char* blob, int size, const char* module,
                               const char* message)
{
    int32_t status = size > 0 ? KeyEngine_CreateDataFromBlob(m_engine, blob, uint32_t(size), &m_base[index])
                              : KEY_E_INVALID_PARAMETER;
    if (status != KEY_OK) {
        ZIVLog(ZIV_LOG_ERROR, module, "InitLib", message, status);
        return false;
    }
    return true;
}

bool TarsinCryptoLib::InitLib(const unsigned char* blob1, int size1, const unsigned char* blob2, int size2,
                              const unsigned char* blob3, int size3, const unsigned char* blob4, int size4)
{
    if (m_engine) // loaded before: a second load would leak the first keys
        return false;
    int32_t status = KeyEngine_Acquire(&m_engine);
    if (status != KEY_OK) {
        // The handle is reset so that the m_engine check in a later InitLib does not refuse a
        // retry.
        m_engine = nullptr;
        ZIVLog(ZIV_LOG_ERROR, kModule, "InitLib", "Failed to acquire crypto engine, error %d\n", status);
        return false;
    }
    // The first blob that fails stops loading; the engine and any base keys already loaded stay
    // with the object, and the destructor releases them.
    if (!loadBlob(AUTH_ENC, blob1, size1, kModule, "Error initializing authorization crypt generator, error %d\n"))
        return false;
    if (!loadBlob(AUTH_MAC, blob2, size2, "TarsiCryptoLib", "Error loading authorization MAC generator, error %d\n"))
        return false;
    if (!loadBlob(SESSION_ENC, blob3, size3, kModule, "Error initializing session crypt generator, error %d\n"))
        return false;
    if (!loadBlob(SESSION_MAC, blob4, size4, "TarsiCryptoLib", "Error loading session MAC generator, error %d\n"))
        return false;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "InitLib", "Library initialized\n");
    return true;
}

// Releases both derived keys of a set and nulls their slots, leaving the set without keys.
void TarsinCryptoLib::releaseSet(int set)
{
    for (int i = 0; i < 2; ++i) {
        KeyData*& key = m_derived[(set - 1) * 2 + i];
        if (key)
            KeyData_Release(key);
        key = nullptr;
    }
}

// Builds the derivation context in m_scratch, then derives the encryption key from the set's base
// encryption key and the MAC key from its base MAC key, with the same context and different
// labels.
bool TarsinCryptoLib::GenerateKeys(int set, const char* context, int contextLength, const char* encLabel,
                                   const char* macLabel, const unsigned char* random1,
                                   const unsigned char* random2)
{
    // Declared first, so the scratch is wiped on every return, including the early refusals.
    ScratchWipe wipe(m_scratch, sizeof m_scratch);
    if (!validSet(set) || !context || !encLabel || !macLabel || contextLength < 0 || m_blockLength < 0)
        return false;
    // Old keys go before anything can fail, so a refused derivation leaves the set empty rather
    // than holding keys from an earlier context.
    releaseSet(set);
    const bool withRandoms = random1 && random2;
    // With the session's blockLength of 8, set 1 passes 13 context bytes and no randoms, giving
    // 13; set 2 adds both randoms, giving 13 + 16 = 29, within the 128-byte buffer.
    const long length = long(contextLength) + (withRandoms ? 2L * m_blockLength : 0);
    if (length > kScratchSize) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "GenerateKeys", "Derivation context too long, %ld bytes\n", length);
        return false;
    }
    // The buffer is zeroed first and only the text up to its terminator is copied, so a shorter
    // text leaves zeros up to contextLength; the derivation still uses the full length.
    explicit_bzero(m_scratch, sizeof m_scratch);
    std::memcpy(m_scratch, context, strnlen(context, size_t(contextLength)));
    if (withRandoms) {
        // The randoms start at contextLength, not at the text's end, so their position never
        // depends on the text.
        std::memcpy(m_scratch + contextLength, random1, size_t(m_blockLength));
        std::memcpy(m_scratch + contextLength + m_blockLength, random2, size_t(m_blockLength));
    }
    // Set 1 derives from AUTH_ENC and AUTH_MAC, set 2 from SESSION_ENC and SESSION_MAC; base + 1
    // is the matching MAC key.
    const int base = set == 1 ? AUTH_ENC : SESSION_ENC;
    KeyData** derived = &m_derived[(set - 1) * 2];

    KeyDeriveParams params{reinterpret_cast<const uint8_t*>(encLabel), uint32_t(std::strlen(encLabel)), m_scratch,
                           uint32_t(length), kKeySize};
    int32_t status = KeyData_Derive(m_base[base], kDerivation, &params, &derived[0]);
    if (status != KEY_OK) {
        // Nulled on failure so that releaseSet and the destructor release only keys the engine
        // handed back.
        derived[0] = nullptr;
        ZIVLog(ZIV_LOG_ERROR, kModule, "GenerateKeys", "Error generating Encrypt key, status %d\n", status);
        return false;
    }
    // The same context and output size are reused; only the label changes for the MAC key.
    params.label = reinterpret_cast<const uint8_t*>(macLabel);
    params.labelLength = uint32_t(std::strlen(macLabel));
    status = KeyData_Derive(m_base[base + 1], kDerivation, &params, &derived[1]);
    if (status != KEY_OK) {
        derived[1] = nullptr;
        releaseSet(set); // no half set: the set has no keys until the next derivation
        ZIVLog(ZIV_LOG_ERROR, kModule, "GenerateKeys", "Error generating MAC key, status %d\n", status);
        return false;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "GenerateKeys", "Keys generated\n");
    return true;
}

// Shared body of Encrypt and Decrypt. It creates a cipher on the set's encryption key (slot (set -
// 1) * 2), runs the whole buffer through it with the given IV, and releases the cipher before
// checking the result.
bool TarsinCryptoLib::crypt(int set, int direction, const unsigned char* iv, int ivLength, const unsigned char* in,
                            int inLength, unsigned char* out, int* outLength)
{
    const bool encrypt = direction == KEY_DIRECTION_ENCRYPT;
    const char* function = encrypt ? "Encrypt" : "Decrypt";
    // On entry *outLength is the output buffer's capacity; it is rewritten with the bytes produced
    // only on success.
    if (!validSet(set) || !outLength || inLength < 0 || ivLength < 0 || *outLength < 0)
        return false;
    if (inLength > kMaxInput) {
        ZIVLog(ZIV_LOG_ERROR, kModule, function, "Input of %d bytes refused\n", inLength);
        return false;
    }
    KeyCipherParams params{kCounterWidth, 0, nullptr, 0};
    KeyCipher* cipher = nullptr;
    int32_t status = KeyEngine_CreateCipher(m_engine, kSessionCipher, uint32_t(direction), 0, &params,
                                            m_derived[(set - 1) * 2], &cipher);
    if (status != KEY_OK) {
        ZIVLog(ZIV_LOG_ERROR, kModule, function,
               encrypt ? "Cannot create encrypt cipher, status %d\n" : "Cannot create decrypt cipher, status %d\n",
               status);
        return false;
    }
    // size goes in as the capacity and comes back as the number of bytes the engine wrote.
    uint32_t size = uint32_t(*outLength);
    status = KeyCipher_ProcessBuffer(cipher, in, uint32_t(inLength), out, &size, iv, uint32_t(ivLength));
    KeyCipher_Release(cipher);
    if (status != KEY_OK) {
        ZIVLog(ZIV_LOG_ERROR, kModule, function, encrypt ? "Encrypt failure, status %d\n" : "Decrypt failure, status %d\n",
               status);
        return false;
    }
    *outLength = int(size);
    return true;
}

bool TarsinCryptoLib::Encrypt(int set, const unsigned char* iv, int ivLength, const unsigned char* in, int inLength,
                              unsigned char* out, int* outLength)
{
    return crypt(set, KEY_DIRECTION_ENCRYPT, iv, ivLength, in, inLength, out, outLength);
}

bool TarsinCryptoLib::Decrypt(int set, const unsigned char* iv, int ivLength, const unsigned char* in, int inLength,
                              unsigned char* out, int* outLength)
{
    return crypt(set, KEY_DIRECTION_DECRYPT, iv, ivLength, in, inLength, out, outLength);
}

// Feeds the data to a MAC transform on the set's MAC key (slot (set - 1) * 2 + 1).
bool TarsinCryptoLib::GenerateMAC(int set, const unsigned char* data, int length, unsigned char* out, int outLength)
{
    if (!validSet(set) || length < 0 || outLength <= 0 || !out)
        return false;
    KeyTransformParams params{1, m_derived[(set - 1) * 2 + 1], nullptr, 0};
    KeyTransform* transform = nullptr;
    int32_t status = KeyEngine_CreateTransform(m_engine, kMacTransform, &params, &transform);
    if (status != KEY_OK) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "GenerateMAC", "Cannot create transform object, status %d\n", status);
        return false;
    }
    unsigned char own[kMacSize] = {};
    // A caller buffer of at least 8 bytes receives the MAC directly; a shorter one receives it
    // through the local 8-byte buffer, whose tail is then copied out.
    const bool intoCaller = outLength >= kMacSize;
    unsigned char* buffer = intoCaller ? out : own;
    uint32_t size = intoCaller ? uint32_t(outLength) : uint32_t(kMacSize);
    bool good = false;
    status = KeyTransform_AddBytes(transform, data, uint32_t(length));
    if (status != KEY_OK) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "GenerateMAC", "Error processing input, status %d\n", status);
    } else if ((status = KeyTransform_GetOutput(transform, buffer, &size)) != KEY_OK) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "GenerateMAC", "Error finalizing, status %d\n", status);
    } else {
        // When the engine produced more than outLength bytes, the last outLength of them are kept;
        // for example, size 8 and outLength 4 copy buffer bytes 4-7 to out.
        if (uint32_t(outLength) < size)
            std::memcpy(out, buffer + (size - uint32_t(outLength)), size_t(outLength));
        good = true;
    }
    // Once the transform exists, every path releases it and wipes the local copy.
    KeyTransform_Release(transform);
    explicit_bzero(own, sizeof own);
    return good;
}
