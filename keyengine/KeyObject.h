#pragma once

#include "KeyEngine.h"

#include <cstdint>

// The engine's object model. A handle is a pointer to one of the three object
// kinds below. Every object holds a reference on the engine while it lives, so
// the engine outlives the last object even after its last request is released.
// The word beside the operations is the type word for key data (0 secret key,
// 1 private key) and the provider that made the object for the other kinds.
//
// Threads: a caller must not use one object from two threads at once; objects
// take no engine-wide lock except to take and drop their engine reference.
class KeyObject {
public:
    KeyObject(KeyEngine* engine, int32_t word);
    virtual ~KeyObject(); // slot 0: the release
    KeyObject(const KeyObject&) = delete;
    KeyObject& operator=(const KeyObject&) = delete;

    KeyEngine* engine() const { return m_engine; }
    int32_t word() const { return m_word; }

private:
    friend class KeyDispatch;
    KeyEngine* m_engine;
    int32_t m_word;
};

// Kinds of key data, as the information slot reports them.
enum KeyKind : uint32_t { KeyKindSecret = 0, KeyKindPrivate = 3 };
// Type words of key data.
enum KeyType : int32_t { KeyTypeSecret = 0, KeyTypePrivate = 1 };

// Protected key data. Slots: 0 release; 1 information; 2 sealed export; 3 sealed import.
struct KeyData : public KeyObject {
    KeyData(KeyEngine* engine, int32_t type) : KeyObject(engine, type) {}
    int32_t type() const { return word(); }
    virtual int32_t info(uint32_t* kind, uint32_t* length) const = 0;
    virtual int32_t sealedExport(uint8_t* buffer, uint32_t* size) const { return KEY_E_NOT_SUPPORTED; }
    virtual int32_t sealedImport(const uint8_t* data, uint32_t size) { return KEY_E_NOT_SUPPORTED; }
};

// A transform (a MAC, a digest). Slots: 0 release; 1 add bytes; 2 an operation
// taking one object; 3 the output. Slot 2 stays part of the transform interface
// although no transform here implements it and no entry point reaches it.
struct KeyTransform : public KeyObject {
    explicit KeyTransform(KeyEngine* engine) : KeyObject(engine, -1) {}
    virtual int32_t addBytes(const uint8_t* data, uint32_t size) = 0;
    virtual int32_t operate(KeyObject* object) { return KEY_E_NOT_SUPPORTED; }
    virtual int32_t getOutput(uint8_t* buffer, uint32_t* size) = 0;
};

// A cipher. Slots: 0 release; 1 process a buffer; 2 additional authenticated
// data (GCM, CCM); 3 finish with a tag (GCM).
struct KeyCipher : public KeyObject {
    explicit KeyCipher(KeyEngine* engine) : KeyObject(engine, -1) {}
    virtual int32_t processBuffer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* outSize,
                                  const uint8_t* iv, uint32_t ivSize) = 0;
    virtual int32_t addAuthData(const uint8_t* data, uint32_t size) { return KEY_E_NOT_SUPPORTED; }
    virtual int32_t finish(uint8_t* tag, uint32_t tagLength) { return KEY_E_NOT_SUPPORTED; }
};

// Records the provider that made a transform or cipher (never key data, whose
// word is its type).
class KeyDispatch {
public:
    static void setProvider(KeyTransform* object, int32_t provider) { object->m_word = provider; }
    static void setProvider(KeyCipher* object, int32_t provider) { object->m_word = provider; }
};
