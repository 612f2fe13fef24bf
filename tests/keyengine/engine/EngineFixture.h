#pragma once

#include "KeyEngine.h"
#include "KeyEngineInternal.h"
#include "KeyEngineProvisioning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace keytest {

using Bytes = std::vector<uint8_t>;

// Holds one engine request for the test and releases every object it made.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KeyEngine_Acquire(&engine), KEY_OK); }
    void TearDown() override
    {
        releaseAll();
        EXPECT_EQ(KeyEngine_Release(engine), KEY_OK);
    }

    // Releases every object the test made, so the engine can go.
    void releaseAll()
    {
        for (KeyCipher* c : ciphers)
            KeyCipher_Release(c);
        for (KeyTransform* t : transforms)
            KeyTransform_Release(t);
        for (KeyData* k : keys)
            KeyData_Release(k);
        ciphers.clear();
        transforms.clear();
        keys.clear();
    }

    KeyData* key(const Bytes& bytes)
    {
        KeyData* k = nullptr;
        EXPECT_EQ(KeyEngine_ProvisionSecretKey(engine, bytes.data(), uint32_t(bytes.size()), &k), KEY_OK);
        keys.push_back(k);
        return k;
    }

    // A cipher, or null with the status in *status.
    KeyCipher* cipher(uint32_t algorithm, uint32_t direction, const KeyCipherParams* params, const Bytes& keyBytes,
                      int32_t* status = nullptr)
    {
        KeyCipher* c = nullptr;
        const int32_t s = KeyEngine_CreateCipher(engine, algorithm, direction, 0, params, key(keyBytes), &c);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, KEY_OK) << "algorithm " << algorithm;
        if (c)
            ciphers.push_back(c);
        return c;
    }

    // ProcessBuffer into a buffer of the needed size; the output, or the status.
    static int32_t process(KeyCipher* c, const Bytes& in, Bytes* out, const Bytes& iv = Bytes())
    {
        uint32_t size = 0;
        int32_t s = KeyCipher_ProcessBuffer(c, in.data(), uint32_t(in.size()), nullptr, &size, iv.data(),
                                            uint32_t(iv.size()));
        if (s != KEY_OK)
            return s;
        out->assign(size, 0);
        s = KeyCipher_ProcessBuffer(c, in.data(), uint32_t(in.size()), out->data(), &size, iv.data(),
                                    uint32_t(iv.size()));
        out->resize(size);
        return s;
    }

    // The engine itself, for the layers inside it (the handle is no address).
    KeyEngine* core() const { return KeyEngine_Resolve(engine); }

    KeyEngine* engine = nullptr;
    std::vector<KeyData*> keys;
    std::vector<KeyCipher*> ciphers;
    std::vector<KeyTransform*> transforms;
};

} // namespace keytest
