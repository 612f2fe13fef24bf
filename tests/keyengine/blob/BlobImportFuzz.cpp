// Fuzzes wrapped key blob import. The first input byte holds switches, the rest
// is the blob:
//   bit 0  recompute the tag words (55, 197, and 168 where a data section would
//          start) and then the header HMAC, so that mutated blobs pass the header
//          and reach the key section, the unwrap and the key MAC;
//   bit 1  put the current export key identifier in (format 2 then gets past the
//          identifier check);
//   bit 2  bind the engine first (another mask for format 2);
//   bit 3  start from a sound blob (a 16-byte secret key, or with bit 4 a
//          255-bit private key) and XOR the rest of the input onto it, longer
//          input extending it, before the other switches apply.
// A key that imports is exported in both forms and its sealed export imported
// again; it must come back as the same kind of key.
#include "BlobMutations.h"
#include "EncodedPrivateKey.h"
#include "KeyConstants.h"
#include "KeyEngine.h"
#include "KeyEngineInternal.h"
#include "KeyEngineProvisioning.h"
#include "KeyObject.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

KeyEngine* g_engine = nullptr;
std::vector<uint8_t> g_soundSecret, g_soundPrivate;

std::vector<uint8_t> exportOf(KeyData* key, uint32_t form)
{
    uint32_t size = 0;
    if (KeyEngine_ExportKey(g_engine, key, form, nullptr, &size) != KEY_OK)
        std::abort();
    std::vector<uint8_t> out(size, 0);
    if (KeyEngine_ExportKey(g_engine, key, form, out.data(), &size) != KEY_OK || size != out.size())
        std::abort();
    return out;
}

void fixUp(std::vector<uint8_t>& blob, uint8_t switches)
{
    if (blob.size() < 4)
        return;
    if (switches & 1) {
        keytest::setTag(blob.data(), KeyBlobTag);
        if (blob.size() >= 97) {
            keytest::setTag(blob.data() + 89, KeyBlobSectionTag);
            const uint32_t length = KeyBytes::loadBe32(blob.data() + 93);
            const uint64_t data = 97 + uint64_t(length / 16) * 16 + 16 + 20;
            if (data + 4 <= blob.size())
                keytest::setTag(blob.data() + data, KeyBlobDataTag);
        }
    }
    if ((switches & 2) && blob.size() >= 33)
        std::memcpy(blob.data() + 17, KeyExportKeys[0].identifier, 16);
    if (switches & 1)
        keytest::resealHeader(blob);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    unsetenv("HOME"); // the key cache stays in memory
    if (KeyEngine_Acquire(&g_engine) != KEY_OK)
        std::abort();
    uint8_t raw[32];
    for (int i = 0; i < 32; ++i)
        raw[i] = uint8_t(i * 37 + 11);
    KeyData* secret = nullptr;
    if (KeyEngine_ProvisionSecretKey(g_engine, raw, 16, &secret) != KEY_OK)
        std::abort();
    g_soundSecret = exportOf(secret, 1);
    KeyData_Release(secret);
    raw[0] &= 0x7f;
    EncodedPrivateKey* privateKey = nullptr;
    if (EncodedPrivateKey::fromBytes(KeyEngine_Resolve(g_engine), raw, 255, &privateKey) != KEY_OK)
        std::abort();
    g_soundPrivate = exportOf(privateKey, 1);
    KeyData_Release(privateKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t switches = data[0];
    std::vector<uint8_t> blob(data + 1, data + size);
    if (switches & 8) {
        std::vector<uint8_t> sound = (switches & 16) ? g_soundPrivate : g_soundSecret;
        for (size_t i = 0; i < blob.size(); ++i) {
            if (i < sound.size())
                sound[i] ^= blob[i];
            else
                sound.push_back(blob[i]);
        }
        blob.swap(sound);
    }
    fixUp(blob, switches);
    static const uint8_t binding[] = {'f', 'u', 'z', 'z'};
    KeyEngine_SetBinding(g_engine, (switches & 4) ? binding : nullptr, (switches & 4) ? sizeof binding : 0);

    static const uint8_t none = 0;
    KeyData* key = nullptr;
    const int32_t status =
        KeyEngine_CreateDataFromBlob(g_engine, blob.empty() ? &none : blob.data(), uint32_t(blob.size()), &key);
    if (status != KEY_OK) {
        if (key)
            std::abort(); // a refused blob leaves no object
        return 0;
    }
    uint32_t kind = 0, length = 0;
    if (!key || key->info(&kind, &length) != KEY_OK || length == 0)
        std::abort();
    const std::vector<uint8_t> wrapped = exportOf(key, 1);
    const std::vector<uint8_t> sealed = exportOf(key, 2);
    KeyData* again = nullptr;
    if (KeyEngine_CreateDataFromBlob(g_engine, sealed.data(), uint32_t(sealed.size()), &again) != KEY_OK ||
        again->type() != key->type())
        std::abort();
    uint32_t againKind = 0, againLength = 0;
    if (again->info(&againKind, &againLength) != KEY_OK || againKind != kind || againLength != length)
        std::abort();
    KeyData_Release(again);
    KeyData_Release(key);
    if (wrapped.size() != KeyBlob_Size(length, 0))
        std::abort();
    return 0;
}
