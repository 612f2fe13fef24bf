/*
 * Wraps one LibTomCrypt block cipher scheduled with a secret key for one direction. make looks the
 * cipher up by name, decodes the key through KeyCore_SecretKeyBytes into the object's own buffer
 * and schedules it. process then runs one ECB block per call. registerDescriptors must have run
 * before make, or find_cipher fails and make returns KEY_E_FAILURE. The destructor releases the
 * schedule, then wipes it and the key copy.
 */
#include "BlockFunction.h"

#include "EncodedSecretKey.h"
#include "KeyEngine.h"

#include <tomcrypt.h>

#include <cstring>
#include <new>

struct BlockFunction::Schedule {
    symmetric_key key;
};

void BlockFunction::registerDescriptors()
{
    // Checking find_cipher first means a repeated call never registers a descriptor twice.
    if (find_cipher("aes") < 0)
        register_cipher(&aes_desc);
    if (find_cipher("cast5") < 0)
        register_cipher(&cast5_desc);
    if (find_hash("sha1") < 0)
        register_hash(&sha1_desc);
    if (find_hash("sha256") < 0)
        register_hash(&sha256_desc);
    if (find_hash("sha512") < 0)
        register_hash(&sha512_desc);
}

int32_t KeyCore_SecretKeyBytes(const KeyData* key, uint8_t* out, uint32_t capacity, uint32_t* length)
{
    if (!key || key->type() != KeyTypeSecret)
        return KEY_E_INVALID_PARAMETER;
    const auto* secret = static_cast<const EncodedSecretKey*>(key);
    // A key longer than the caller's buffer is refused before decoding, so decode never writes
    // past out.
    if (secret->length() > capacity)
        return KEY_E_INVALID_PARAMETER;
    if (!secret->decode(out))
        return KEY_E_FAILURE;
    *length = secret->length();
    return KEY_OK;
}

int32_t BlockFunction::make(const char* cipherName, const KeyData* key, bool decrypt,
                            std::unique_ptr<BlockFunction>* out)
{
    const int cipher = find_cipher(cipherName);
    if (cipher < 0)
        return KEY_E_FAILURE;
    std::unique_ptr<BlockFunction> f(new (std::nothrow) BlockFunction);
    if (!f)
        return KEY_E_NO_MEMORY;
    f->m_schedule.reset(new (std::nothrow) Schedule);
    if (!f->m_schedule)
        return KEY_E_NO_MEMORY;
    int32_t status = KeyCore_SecretKeyBytes(key, f->m_key, sizeof f->m_key, &f->m_keyLength);
    if (status != KEY_OK)
        return status;
    // The key length picks the variant (16, 24 or 32 bytes for AES), and rounds 0 asks for the
    // cipher's default count.
    if (cipher_descriptor[cipher].setup(f->m_key, int(f->m_keyLength), 0, &f->m_schedule->key) != CRYPT_OK)
        return KEY_E_INVALID_PARAMETER;
    // m_cipher is set only after setup succeeds, so after an early return the destructor skips
    // done on an unscheduled key.
    f->m_cipher = cipher;
    f->m_decrypt = decrypt;
    f->m_blockSize = uint32_t(cipher_descriptor[cipher].block_length);
    *out = std::move(f);
    return KEY_OK;
}

BlockFunction::~BlockFunction()
{
    if (m_schedule && m_cipher >= 0)
        cipher_descriptor[m_cipher].done(&m_schedule->key);
    if (m_schedule)
        zeromem(m_schedule.get(), sizeof(Schedule));
    zeromem(m_key, sizeof m_key);
}

int32_t BlockFunction::process(const uint8_t* in, uint8_t* out) const
{
    const ltc_cipher_descriptor& d = cipher_descriptor[m_cipher];
    const int err = m_decrypt ? d.ecb_decrypt(in, out, &m_schedule->key) : d.ecb_encrypt(in, out, &m_schedule->key);
    return err == CRYPT_OK ? KEY_OK : KEY_E_FAILURE;
}
