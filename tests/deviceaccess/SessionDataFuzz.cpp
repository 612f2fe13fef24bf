// Fuzzes what an authorised reader sends: OnData of the authorised session in
// each of its states (1 serial requested, 2 start authorise sent, 3 response
// sent, 4 session, 6 failed), with frames of 0 to 70 bytes. The harness plays a
// well-behaved reader up to the chosen state on the stand-in engine
// (FakeKeyEngine.cpp), then hands the fuzzer's frames to the session.
//
// Input: byte 0 picks the state; then frames, each a length byte (mod 71)
// followed by up to that many bytes.
#include "IMeterInterface.h"
#include "KeyEngine.h"
#include "MeterInterface.h"
#include "SessionKeyBlobs.h"
#include "VelmoraSessionHandler.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class CapturingInterface : public IMeterInterface {
public:
    bool initInterface(const InterfaceConfig&, MeterInterfaceLink*) override { return true; }
    bool start() override { return true; }
    bool StopInterface() override { return true; }
    bool startRead(IDeviceContext*) override { return true; }
    bool writeToDevice(int, unsigned char* data, int length, IDeviceContext*) override
    {
        if (length < 0 || length > 64)
            std::abort();
        written.emplace_back(data, data + length);
        return true;
    }
    bool isOpen(int) override { return true; }
    ZIVLockResult lockDevice(int, IDeviceContext*, int) override { return ZIV_LOCK_TAKEN; }
    bool unlockDevice(int, IDeviceContext*) override { return true; }

    std::vector<std::vector<unsigned char>> written;
};

// The reader's side of the handshake, on the same engine interface.
struct ReaderKeys {
    KeyEngine* engine = nullptr;
    KeyData* enc = nullptr;
    KeyData* mac = nullptr;

    explicit ReaderKeys(const unsigned char* context)
    {
        KeyEngine_Acquire(&engine);
        KeyData* base = nullptr;
        KeyEngine_CreateDataFromBlob(engine, kSessionKeyBlobs[0].data, 16, &base);
        KeyDeriveParams params{reinterpret_cast<const uint8_t*>("AuthrEnc"), 8, context, 13, 16};
        KeyData_Derive(base, 9, &params, &enc);
        KeyData_Release(base);
        KeyEngine_CreateDataFromBlob(engine, kSessionKeyBlobs[1].data, 16, &base);
        params.label = reinterpret_cast<const uint8_t*>("AuthrMAC");
        KeyData_Derive(base, 9, &params, &mac);
        KeyData_Release(base);
    }
    ~ReaderKeys()
    {
        KeyData_Release(enc);
        KeyData_Release(mac);
        KeyEngine_Release(engine);
    }

    void ctr(const unsigned char* iv, const unsigned char* in, unsigned char* out)
    {
        KeyCipherParams params{1, 0, nullptr, 0};
        KeyCipher* cipher = nullptr;
        KeyEngine_CreateCipher(engine, 35, 0, 0, &params, enc, &cipher);
        uint32_t size = 16;
        KeyCipher_ProcessBuffer(cipher, in, 16, out, &size, iv, 8);
        KeyCipher_Release(cipher);
    }

    void cmac(const unsigned char* data, uint32_t length, unsigned char* out)
    {
        KeyTransformParams params{1, mac, nullptr, 0};
        KeyTransform* transform = nullptr;
        KeyEngine_CreateTransform(engine, 1, &params, &transform);
        KeyTransform_AddBytes(transform, data, length);
        uint32_t size = 8;
        KeyTransform_GetOutput(transform, out, &size);
        KeyTransform_Release(transform);
    }
};

bool lastWrittenIs(const CapturingInterface& io, unsigned char command, unsigned char sub)
{
    return !io.written.empty() && io.written.back().size() == 64 && io.written.back()[0] == command &&
           io.written.back()[2] == sub;
}

// Plays the reader until the session is in `state`; false when it did not get there.
bool reach(VelmoraSessionHandler& session, CapturingInterface& io, int state)
{
    unsigned char frame[64] = {};
    if (state == VelmoraSessionHandler::STATE_FAILED) {
        frame[0] = 0x01; // nothing the handshake expects
        session.OnData(1, frame, 64);
        return session.state() == state;
    }
    if (state == VelmoraSessionHandler::STATE_SERIAL)
        return session.state() == state;
    const unsigned char serial[] = "FUZZSERIAL123";
    frame[0] = 0x06;
    frame[1] = 13;
    std::memcpy(frame + 2, serial, 13);
    session.OnData(1, frame, 64);
    if (!lastWrittenIs(io, 0x14, 0x11))
        return false;
    if (state == VelmoraSessionHandler::STATE_AUTHORISE)
        return session.state() == state;

    const unsigned char challenge[8] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
    const unsigned char iv[8] = {0x00, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    std::memset(frame, 0, sizeof frame);
    frame[0] = 0x33;
    frame[1] = 0x10;
    frame[2] = 0x16;
    std::memcpy(frame + 3, challenge, 8);
    std::memcpy(frame + 11, iv + 1, 7);
    session.OnData(1, frame, 64);
    if (!lastWrittenIs(io, 0x14, 0x17))
        return false;
    if (state == VelmoraSessionHandler::STATE_RESPONSE)
        return session.state() == state;

    ReaderKeys keys(serial);
    unsigned char plain[16];
    keys.ctr(iv, io.written.back().data() + 3, plain); // (challenge, host random)
    unsigned char answerPlain[16];
    std::memcpy(answerPlain, plain + 8, 8);
    std::memcpy(answerPlain + 8, challenge, 8);
    const unsigned char answerIv[8] = {0x00, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    std::memset(frame, 0, sizeof frame);
    frame[0] = 0x33;
    frame[1] = 0x20;
    frame[2] = 0x18;
    keys.ctr(answerIv, answerPlain, frame + 3);
    std::memcpy(frame + 19, answerIv + 1, 7);
    keys.cmac(frame, 26, frame + 26);
    session.OnData(1, frame, 64);
    return session.state() == VelmoraSessionHandler::STATE_SESSION;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int states[] = {1, 2, 3, 4, 6};
    const int state = states[data[0] % 5];
    CapturingInterface io;
    VelmoraSessionHandler session(MeterInterface::instance(), 1, 3, &io, nullptr);
    if (!session.Init(MeterInterface::instance(), 1, 3, &io, nullptr) || !reach(session, io, state))
        std::abort(); // the harness itself is broken
    size_t at = 1;
    while (at < size) {
        const size_t length = data[at++] % 71;
        std::vector<unsigned char> frame(data + at, data + std::min(size, at + length));
        at += frame.size();
        frame.shrink_to_fit(); // exactly the frame's bytes: reads past it are caught
        session.OnData(1, frame.empty() ? nullptr : frame.data(), int(frame.size()));
    }
    return 0;
}
