#pragma once

#include "KeyEngine.h"

// The authorised session's symmetric cryptography on the key engine: four base
// keys loaded from key blobs, two derived key sets (1 authorisation, 2 session),
// and CTR encryption and MACs on them. No key is ever held in the clear here.
//
// Threads: one object per session; the session calls it from one thread at a
// time (it serialises its own callers). The engine guards its shared state.
class TarsinCryptoLib {
public:
    // blockLength: the length of each of the two random blocks appended to a
    // set-2 derivation context (the session passes 8).
    explicit TarsinCryptoLib(int blockLength);
    ~TarsinCryptoLib();
    TarsinCryptoLib(const TarsinCryptoLib&) = delete;
    TarsinCryptoLib& operator=(const TarsinCryptoLib&) = delete;

    // Acquires the engine and loads the four base keys, in the order
    // authorisation encryption, authorisation MAC, session encryption, session MAC.
    bool InitLib(const unsigned char* blob1, int size1, const unsigned char* blob2, int size2,
                 const unsigned char* blob3, int size3, const unsigned char* blob4, int size4);

    // Derives the set's two keys from its base keys. The context is the first
    // contextLength bytes of the text (zero beyond its end), followed, when both
    // randoms are given, by blockLength bytes of each. False when that exceeds the
    // 128-byte derivation buffer.
    bool GenerateKeys(int set, const char* context, int contextLength, const char* encLabel,
                      const char* macLabel, const unsigned char* random1, const unsigned char* random2);

    // CTR with the set's encryption key; inputs above kMaxInput bytes are refused
    // (the one-byte counter would repeat). outLength: in the buffer's size, out the
    // bytes written.
    bool Encrypt(int set, const unsigned char* iv, int ivLength, const unsigned char* in, int inLength,
                 unsigned char* out, int* outLength);
    bool Decrypt(int set, const unsigned char* iv, int ivLength, const unsigned char* in, int inLength,
                 unsigned char* out, int* outLength);

    // The 8-byte MAC with the set's MAC key; with outLength below 8, its last
    // outLength bytes.
    bool GenerateMAC(int set, const unsigned char* data, int length, unsigned char* out, int outLength);

    static constexpr int kScratchSize = 128;
    static constexpr int kMaxInput = 2048;
    static constexpr int kMacSize = 8;

private:
    enum Base { AUTH_ENC, AUTH_MAC, SESSION_ENC, SESSION_MAC };
    bool loadBlob(int index, const unsigned char* blob, int size, const char* module, const char* message);
    bool crypt(int set, int direction, const unsigned char* iv, int ivLength, const unsigned char* in,
               int inLength, unsigned char* out, int* outLength);
    void releaseSet(int set);

    KeyEngine* m_engine = nullptr;
    const int m_blockLength;
    unsigned char m_scratch[kScratchSize] = {};
    KeyData* m_base[4] = {};
    // Set 1 encryption, set 1 MAC, set 2 encryption, set 2 MAC.
    KeyData* m_derived[4] = {};
};
