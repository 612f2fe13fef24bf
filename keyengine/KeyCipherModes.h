#pragma once

#include "BlockFunction.h"
#include "KeyObject.h"

#include <cstdint>
#include <memory>
#include <vector>

// The cipher objects of the five modes, each around a block function of the
// core. Threads: one caller at a time per object.

// The common rule of ProcessBuffer: a null out asks for the needed size (written
// back, 0); a smaller buffer gets the needed size and -80005. True when the
// caller should go on and process.
bool KeyCipher_CheckOutput(uint8_t* out, uint32_t* outSize, uint32_t needed, int32_t* status);

// Mode 1, ECB: whole blocks, no IV.
class KeyCipherEcb : public KeyCipher {
public:
    KeyCipherEcb(KeyEngine* engine, std::unique_ptr<BlockFunction> block);
    int32_t processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize, const uint8_t* iv,
                          uint32_t ivSize) override;

private:
    std::unique_ptr<BlockFunction> m_block;
};

// Mode 2, CBC: the chaining value carries over from call to call; a call with an
// IV starts a new chain.
class KeyCipherCbc : public KeyCipher {
public:
    KeyCipherCbc(KeyEngine* engine, std::unique_ptr<BlockFunction> block);
    int32_t processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize, const uint8_t* iv,
                          uint32_t ivSize) override;

private:
    std::unique_ptr<BlockFunction> m_block;
    uint8_t m_chain[16] = {};
    bool m_ivSet = false;
};

// Mode 3, CTR on LibTomCrypt's counter mode: key-stream block i is the block
// function of the IV with i added into its counter field: the first `width`
// bytes little-endian for the session cipher (family 3), the last `width` bytes
// big-endian otherwise; a carry out of the field is dropped. Key stream left
// over from one call is used first by the next; a new IV discards it.
class KeyCipherCtr : public KeyCipher {
public:
    KeyCipherCtr(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t width, bool littleEndian);
    ~KeyCipherCtr() override;
    int32_t processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize, const uint8_t* iv,
                          uint32_t ivSize) override;

private:
    struct State;
    std::unique_ptr<BlockFunction> m_block;
    std::unique_ptr<State> m_state;
    uint32_t m_width;
    bool m_littleEndian;
    bool m_ivSet = false;
};

// Mode 4, GCM (SP 800-38D) on LibTomCrypt with a 12-byte nonce: additional data
// first, then data, then the tag; the object is finished once the tag is taken.
class KeyCipherGcm : public KeyCipher {
public:
    static KeyCipherGcm* make(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t direction,
                              const uint8_t* nonce);
    ~KeyCipherGcm() override;
    int32_t processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize, const uint8_t* iv,
                          uint32_t ivSize) override;
    int32_t addAuthData(const uint8_t* data, uint32_t size) override;
    int32_t finish(uint8_t* tag, uint32_t tagLength) override;

private:
    struct State;
    KeyCipherGcm(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t direction);
    std::unique_ptr<BlockFunction> m_block;
    std::unique_ptr<State> m_state;
    uint32_t m_direction;
    bool m_dataSeen = false;
    bool m_finished = false;
};

// Mode 5, CCM (SP 800-38C) over the block function: one whole message per call,
// the IV argument is the nonce (7 to 13 bytes). The message (on decrypting, the
// input less the tag) must be shorter than 2^(8 * (15 - nonce length)) bytes.
// Encrypting writes ciphertext and tag; decrypting writes the plaintext only
// when the tag matches.
class KeyCipherCcm : public KeyCipher {
public:
    KeyCipherCcm(KeyEngine* engine, std::unique_ptr<BlockFunction> block, uint32_t direction, uint32_t tagLength);
    int32_t processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize, const uint8_t* iv,
                          uint32_t ivSize) override;
    int32_t addAuthData(const uint8_t* data, uint32_t size) override;

private:
    std::unique_ptr<BlockFunction> m_block;
    uint32_t m_direction;
    uint32_t m_tagLength;
    std::vector<uint8_t> m_aad;
};
