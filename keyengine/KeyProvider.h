#pragma once

#include "KeyEngine.h"
#include "KeyEngineInternal.h"

#include <array>
#include <cstdint>

// One of the engine's 21 providers: a process-wide singleton offering the
// engine's operations by slot. A provider performs the few it supports and
// answers -80003 to the rest, so that the dispatch offers them to the next one.
// Only the slots the engine calls are declared; the other slots of the table
// (1, 3, 5-9, 12, 15-20) are not reached by any entry point.
class KeyProvider {
public:
    virtual ~KeyProvider() = default;

    // Slot 2: exports a key object in a form.
    virtual int32_t exportKey(KeyEngine* engine, KeyData* key, uint32_t form, uint8_t* buffer, uint32_t* size)
    {
        return KEY_E_NOT_SUPPORTED;
    }
    // Slot 4: derives a key from a base key.
    virtual int32_t derive(KeyEngine* engine, KeyData* base, uint32_t derivation, const KeyDeriveParams* params,
                           KeyData** out)
    {
        return KEY_E_NOT_SUPPORTED;
    }
    // Slot 10: re-wraps a blob under the current export key.
    virtual int32_t rewrap(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, uint8_t* buffer,
                           uint32_t* size)
    {
        return KEY_E_NOT_SUPPORTED;
    }
    // Slot 11: imports a key blob.
    virtual int32_t importBlob(KeyEngine* engine, const uint8_t* blob, uint32_t blobSize, KeyData** out)
    {
        return KEY_E_NOT_SUPPORTED;
    }
    // Slot 13: makes a transform.
    virtual int32_t createTransform(KeyEngine* engine, uint32_t type, const KeyTransformParams* params,
                                    KeyTransform** out)
    {
        return KEY_E_NOT_SUPPORTED;
    }
    // Slot 14: makes a cipher.
    virtual int32_t createCipher(KeyEngine* engine, uint32_t algorithm, uint32_t direction, uint32_t flags,
                                 const KeyCipherParams* params, KeyData* key, KeyCipher** out)
    {
        return KEY_E_NOT_SUPPORTED;
    }
};

// Fills the table from the providers' singletons, in their fixed order.
void KeyEngine_FillProviderTable(std::array<KeyProvider*, KeyProviderCount>& table);
