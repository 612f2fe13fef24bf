#pragma once

#include "EngineFixture.h"
#include "KeyObject.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace keytest {

// n bytes counting up from start in steps of 13: distinct, and never all alike.
inline Bytes counting(size_t n, uint8_t start = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(start + i * 13);
    return b;
}

// An engine fixture with the checks every key round trip needs: whether two
// keys encrypt alike (the session cipher, ECB) and give the same CMAC.
class BlobFixture : public EngineFixture {
protected:
    // Takes ownership of a key made by the engine (released by the fixture).
    KeyData* own(KeyData* k)
    {
        if (k)
            keys.push_back(k);
        return k;
    }

    // The session cipher's ECB output of one fixed block under the key (16 bytes).
    Bytes encryptOne(KeyData* k)
    {
        KeyCipher* c = nullptr;
        EXPECT_EQ(KeyEngine_CreateCipher(engine, 33, KEY_DIRECTION_ENCRYPT, 0, nullptr, k, &c), KEY_OK);
        if (!c)
            return {};
        ciphers.push_back(c);
        Bytes out;
        EXPECT_EQ(process(c, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, &out), KEY_OK);
        return out;
    }

    // The 8-byte CMAC of a fixed message under the key.
    Bytes macOf(KeyData* k)
    {
        KeyTransformParams params{1, k, nullptr, 0};
        KeyTransform* t = nullptr;
        EXPECT_EQ(KeyEngine_CreateTransform(engine, 1, &params, &t), KEY_OK);
        if (!t)
            return {};
        transforms.push_back(t);
        const Bytes message{'r', 'o', 'u', 'n', 'd', ' ', 't', 'r', 'i', 'p'};
        EXPECT_EQ(KeyTransform_AddBytes(t, message.data(), uint32_t(message.size())), KEY_OK);
        Bytes out(8, 0);
        uint32_t size = 8;
        EXPECT_EQ(KeyTransform_GetOutput(t, out.data(), &size), KEY_OK);
        return out;
    }

    // True when the two 16-byte keys encrypt and MAC alike.
    bool sameKey(KeyData* a, KeyData* b)
    {
        const Bytes ea = encryptOne(a), eb = encryptOne(b);
        const Bytes ma = macOf(a), mb = macOf(b);
        return !ea.empty() && ea == eb && !ma.empty() && ma == mb;
    }

    // Export form 1 or 2 of a key: the bytes, or empty with the status in *status.
    Bytes exportKey(KeyData* k, uint32_t form, int32_t* status = nullptr)
    {
        uint32_t size = 0;
        int32_t s = KeyEngine_ExportKey(engine, k, form, nullptr, &size);
        Bytes out(size, 0);
        if (s == KEY_OK)
            s = KeyEngine_ExportKey(engine, k, form, out.data(), &size);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, KEY_OK) << "form " << form;
        if (s != KEY_OK)
            out.clear();
        return out;
    }

    // Imports bytes; the key (owned by the fixture) or null with the status.
    KeyData* import(const Bytes& blob, int32_t* status = nullptr)
    {
        KeyData* k = nullptr;
        const int32_t s = KeyEngine_CreateDataFromBlob(engine, blob.data(), uint32_t(blob.size()), &k);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, KEY_OK);
        return own(s == KEY_OK ? k : nullptr);
    }

    static uint32_t lengthOf(KeyData* k)
    {
        uint32_t kind = 0, length = 0;
        EXPECT_EQ(k->info(&kind, &length), KEY_OK);
        return length;
    }
};

} // namespace keytest
