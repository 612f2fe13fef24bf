#pragma once

#include "KeyObject.h"

#include <memory>

// The 8-byte MAC of transform type 1: CMAC (SP 800-38B) with the session cipher
// (CAST5-128) under a 16-byte secret key. Once the output is taken the
// transform is finished (-80008).
class KeyMacTransform : public KeyTransform {
public:
    static constexpr uint32_t OutputSize = 8;
    // -80002 for a key that is not a 16-byte secret key.
    static int32_t make(KeyEngine* engine, const KeyData* key, KeyTransform** out);
    ~KeyMacTransform() override;

    int32_t addBytes(const uint8_t* data, uint32_t size) override;
    int32_t getOutput(uint8_t* buffer, uint32_t* size) override;

private:
    struct State;
    explicit KeyMacTransform(KeyEngine* engine);
    std::unique_ptr<State> m_state;
    bool m_finished = false;
};
