#pragma once

#include <cstdint>
#include <memory>

struct KeyData;

// A block function of the core: one key scheduled for one direction of a
// LibTomCrypt block cipher. Family 0 is AES ("aes"), family 3 is CAST5-128
// ("cast5"). It keeps a copy of the key bytes for the LibTomCrypt modes that
// schedule their own key into their own state (CTR, GCM), wiped when it goes;
// CCM runs on process().
class BlockFunction {
public:
    // Registers the engine's cipher and hash descriptors (AES, CAST5, SHA-1,
    // SHA-256, SHA-512) with LibTomCrypt; call under the engine lock. Idempotent.
    static void registerDescriptors();

    // The block function of a secret key; -80002 for a key that is not a
    // secret key of a length the cipher takes.
    static int32_t make(const char* cipherName, const KeyData* key, bool decrypt, std::unique_ptr<BlockFunction>* out);
    ~BlockFunction();
    BlockFunction(const BlockFunction&) = delete;
    BlockFunction& operator=(const BlockFunction&) = delete;

    // One block, in to out (they may be the same).
    int32_t process(const uint8_t* in, uint8_t* out) const;

    uint32_t blockSize() const { return m_blockSize; }
    int cipherIndex() const { return m_cipher; }
    bool decrypts() const { return m_decrypt; }
    const uint8_t* key() const { return m_key; }
    uint32_t keyLength() const { return m_keyLength; }

private:
    BlockFunction() = default;
    struct Schedule;
    std::unique_ptr<Schedule> m_schedule;
    int m_cipher = -1;
    bool m_decrypt = false;
    uint32_t m_blockSize = 0;
    uint8_t m_key[32] = {};
    uint32_t m_keyLength = 0;
};

// The raw bytes of a secret key (the core's decoding), into out of `capacity`
// bytes; the length through `length`. -80002 for a key that is not secret or too
// long, -80001 when its encoding is damaged.
int32_t KeyCore_SecretKeyBytes(const KeyData* key, uint8_t* out, uint32_t capacity, uint32_t* length);
