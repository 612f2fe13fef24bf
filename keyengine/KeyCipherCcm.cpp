#include "KeyCipherModes.h"

#include "KeyBytes.h"

#include <tomcrypt.h>

#include <cstring>
#include <new>

namespace {

// One CCM message over the cipher's block function, with its whole state here
// and wiped when it goes: LibTomCrypt's ccm_memory decrypts into a heap block
// that it frees unwiped, and its incremental calls schedule the key anew.
class CcmRun {
public:
    CcmRun(const BlockFunction& block, const uint8_t* nonce, uint32_t nonceSize)
        : m_block(block), m_lengthField(15 - nonceSize)
    {
        m_counter[0] = uint8_t(m_lengthField - 1);
        std::memcpy(m_counter + 1, nonce, nonceSize);
    }
    ~CcmRun()
    {
        zeromem(m_mac, sizeof m_mac);
        zeromem(m_counter, sizeof m_counter);
        zeromem(m_stream, sizeof m_stream);
    }
    CcmRun(const CcmRun&) = delete;
    CcmRun& operator=(const CcmRun&) = delete;

    // The tag over the additional data and the message: `text` is the plaintext
    // when encrypting and the ciphertext when decrypting, `result` (which may be
    // `text`) receives the other; `tag` receives `tagLength` bytes. False when
    // the block function fails.
    bool run(const uint8_t* aad, uint32_t aadSize, const uint8_t* text, uint8_t* result, uint32_t size,
             bool encrypt, uint32_t tagLength, uint8_t* tag)
    {
        absorbHeader(aad, aadSize, size, tagLength);
        crypt(text, result, size, encrypt);
        finishTag(tag, tagLength);
        return m_ok;
    }

private:
    // B0 (flags, nonce, message length), then the additional data after its
    // length: 2 bytes below 0xFF00, else 0xFF 0xFE and 4 bytes.
    void absorbHeader(const uint8_t* aad, uint32_t aadSize, uint32_t size, uint32_t tagLength)
    {
        m_mac[0] = uint8_t((aadSize ? 64 : 0) | (((tagLength - 2) / 2) << 3) | (m_lengthField - 1));
        std::memcpy(m_mac + 1, m_counter + 1, 15 - m_lengthField);
        storeLengthField(m_mac, size);
        encryptBlock(m_mac);
        if (!aadSize)
            return;
        uint8_t length[6] = {0xFF, 0xFE};
        const bool shortForm = aadSize < 0xFF00;
        KeyBytes::storeBe32(length + 2, aadSize);
        absorb(shortForm ? length + 4 : length, shortForm ? 2 : 6);
        absorb(aad, aadSize);
        closeBlock();
    }

    // The message under counters 1, 2, ...; the MAC takes the plaintext.
    void crypt(const uint8_t* text, uint8_t* result, uint32_t size, bool encrypt)
    {
        for (uint32_t i = 0; i < size; ++i) {
            if (i % 16 == 0)
                keyStream(i / 16 + 1);
            const uint8_t in = text[i];
            const uint8_t out = uint8_t(in ^ m_stream[i % 16]);
            result[i] = out;
            absorbByte(encrypt ? in : out);
        }
        closeBlock();
    }

    // The MAC masked with counter block 0.
    void finishTag(uint8_t* tag, uint32_t tagLength)
    {
        keyStream(0);
        for (uint32_t i = 0; i < tagLength; ++i)
            tag[i] = uint8_t(m_mac[i] ^ m_stream[i]);
    }

    void keyStream(uint64_t counter)
    {
        storeLengthField(m_counter, counter);
        std::memcpy(m_stream, m_counter, 16);
        encryptBlock(m_stream);
    }
    void encryptBlock(uint8_t* block)
    {
        if (m_block.process(block, block) != KEY_OK)
            m_ok = false;
    }
    // A number, big-endian, into the last m_lengthField bytes of the block.
    void storeLengthField(uint8_t* block, uint64_t value)
    {
        for (uint32_t i = 0; i < m_lengthField; ++i, value >>= 8)
            block[15 - i] = uint8_t(value);
    }
    void absorbByte(uint8_t b)
    {
        m_mac[m_fill++] ^= b;
        if (m_fill == 16) {
            encryptBlock(m_mac);
            m_fill = 0;
        }
    }
    void absorb(const uint8_t* data, uint32_t size)
    {
        for (uint32_t i = 0; i < size; ++i)
            absorbByte(data[i]);
    }
    // Zero-pads the CBC-MAC input to a whole block.
    void closeBlock()
    {
        if (m_fill) {
            encryptBlock(m_mac);
            m_fill = 0;
        }
    }

    const BlockFunction& m_block;
    const uint32_t m_lengthField;
    uint8_t m_mac[16] = {};
    uint8_t m_counter[16] = {};
    uint8_t m_stream[16] = {};
    uint32_t m_fill = 0;
    bool m_ok = true;
};

// The message, not the input with its tag, must fit the length field: below
// 2^(8L) bytes, the same bound for sealing and opening. A limit only for L = 2
// and 3; any 32-bit size fits a longer field.
bool fitsLengthField(uint32_t messageLength, uint32_t lengthField)
{
    return lengthField >= 4 || messageLength < (uint32_t(1) << (8 * lengthField));
}

} // namespace

KeyCipherCcm::KeyCipherCcm(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t direction,
                           uint32_t tagLength)
    : KeyCipher(engine), m_block(std::move(block)), m_direction(direction), m_tagLength(tagLength)
{
}

int32_t KeyCipherCcm::addAuthData(const uint8_t* data, uint32_t size)
{
    if (size && !data)
        return KEY_E_INVALID_PARAMETER;
    std::vector<uint8_t> copy;
    try {
        copy.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return KEY_E_NO_MEMORY;
    }
    m_aad.swap(copy);
    return KEY_OK;
}

int32_t KeyCipherCcm::processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize,
                                    const uint8_t* iv, uint32_t ivSize)
{
    if (!iv || ivSize < 7 || ivSize > 13)
        return KEY_E_INVALID_PARAMETER;
    const bool encrypt = m_direction == KEY_DIRECTION_ENCRYPT;
    if (!encrypt && inSize < m_tagLength)
        return KEY_E_INVALID_PARAMETER;
    if (inSize && !in)
        return KEY_E_INVALID_PARAMETER;
    const uint32_t messageLength = encrypt ? inSize : inSize - m_tagLength;
    if (!fitsLengthField(messageLength, 15 - ivSize))
        return KEY_E_INVALID_PARAMETER;
    const uint64_t needed = encrypt ? uint64_t(inSize) + m_tagLength : messageLength;
    if (needed > UINT32_MAX)
        return KEY_E_INVALID_PARAMETER;
    int32_t status;
    if (!KeyCipher_CheckOutput(out, outSize, uint32_t(needed), &status))
        return status;

    CcmRun ccm(*m_block, iv, ivSize);
    if (encrypt)
        return ccm.run(m_aad.data(), uint32_t(m_aad.size()), in, out, messageLength, true, m_tagLength,
                       out + messageLength)
                   ? KEY_OK
                   : KEY_E_FAILURE;

    // Decrypt into wiped memory of our own: nothing reaches out unless the tag matches.
    KeyBytes::Secret plain;
    if (!plain.resize(messageLength ? messageLength : 1))
        return KEY_E_NO_MEMORY;
    uint8_t tag[16];
    if (!ccm.run(m_aad.data(), uint32_t(m_aad.size()), in, plain.data(), messageLength, false, m_tagLength, tag))
        return KEY_E_FAILURE;
    if (mem_neq(tag, in + messageLength, m_tagLength))
        return KEY_E_AUTHENTICATION;
    std::memcpy(out, plain.data(), messageLength);
    return KEY_OK;
}
