#pragma once

#include "ISessionHandler.h"
#include "MITimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class TarsinCryptoLib;

// The authorised session (type 3): Lock authorises the host to the reader by a
// challenge-response handshake, then every frame of the session commands travels
// encrypted and authenticated under keys derived from the reader's serial
// number, its challenge and a host random.
//
// Threads: Init and Detach on the event thread; Lock, Write and Unlock on host
// threads; OnData on the I/O thread; OnTimeout on the timer thread.
// m_stateMutex guards the state changes (read atomically by everyone), the serial
// time-out handle and m_removed; m_changed wakes a waiting Lock at every change.
// m_cryptoMutex guards the cryptography, the serial number, the challenge, the host
// random and the work buffer; it is never held while waiting, writing to the
// reader (a write calls the host's write-complete, which may write again) or
// calling the host: a handshake step prepares its frame under the lock and writes
// it after. The send sequence number is atomic. Host callbacks run with no lock held.
// The serial time-out's handle stays stored until someone has waited for it, so
// no OnTimeout runs on a handler that is gone.
class VelmoraSessionHandler : public ISessionHandler {
public:
    VelmoraSessionHandler(MeterInterface* manager, int deviceId, int sessionType, IMeterInterface* interface,
                          IDeviceContext* context);
    ~VelmoraSessionHandler() override;

    bool Init(MeterInterface* manager, int deviceId, int sessionType, IMeterInterface* interface,
              IDeviceContext* context) override;
    bool OnData(int deviceId, unsigned char* data, int length) override;
    bool Write(IMeterInterface* interface, int deviceId, unsigned char* data, int length,
               IDeviceContext* context) override;
    ZIVLockResult Lock(int deviceId, int timeout) override;
    void Unlock(int deviceId) override;
    bool Detach() override;
    void OnRemoved() override;

    enum State { STATE_SERIAL = 1, STATE_AUTHORISE = 2, STATE_RESPONSE = 3, STATE_SESSION = 4, STATE_FAILED = 6 };
    enum Error {
        ERROR_WRITE = 901,
        ERROR_TIMEOUT = 902,
        ERROR_RANDOM = 905,
        ERROR_CRYPTO_INIT = 906,
        ERROR_AUTH_KEYS = 907,
        ERROR_RESPONSE_CRYPTO = 908,
        ERROR_ANSWER_CRYPTO = 909,
        ERROR_SESSION_KEYS = 910,
        ERROR_UNEXPECTED = 911,
        ERROR_ANSWER_MAC = 912,
    };
    static constexpr int kPayloadLength = 54;
    static constexpr int kFrameSize = 64;
    static constexpr int kHandshakeTimeoutMs = 10000;
    static constexpr int kSerialTimeoutMs = 10000;
    static bool IsSessionCommand(unsigned char command);

    int state() const { return m_state.load(); }

private:
    static void OnTimeout(int type, void* handler);
    void onTimeout(int type);
    void setState(int state);
    bool advance(int from, int to);
    bool startHandshake();
    bool waitForSession(std::chrono::steady_clock::time_point deadline);
    MITimerHandle takeTimer();
    void disarmTimer();
    bool writeFrame(const unsigned char* frame);

    // A handshake step's outcome: a frame to write once no lock is held, and the
    // line to log when it went out.
    struct Step {
        bool send = false;
        unsigned char frame[kFrameSize] = {};
        const char* function = nullptr;
        const char* sent = nullptr;
    };
    // Each returns 0, or the session error it met (already logged and in state 6);
    // the caller writes the step's frame and reports errors once it holds no lock.
    int CheckSessionState(const unsigned char* frame, int length, Step& step);
    // A frame that arrives before the session: CheckSessionState under the crypto
    // lock, then the step's write and the report of an error.
    void handleHandshakeFrame(const unsigned char* frame, int length);
    // Writes the step's frame (901 when that fails) and reports an error; no lock held.
    int finishStep(int error, const Step& step);
    int SaveSerialNumber(const unsigned char* frame, Step& step);
    int SendAuthorizeSymmetric(Step& step);
    int SendChallengeResponse(const unsigned char* frame, Step& step);
    int ProcessChallengeResponse(const unsigned char* frame);
    int SessionError(int code);
    void report(int code);

    bool onSessionFrame(int deviceId, const unsigned char* data, int length);
    bool writeSessionFrame(IMeterInterface* interface, int deviceId, const unsigned char* data, int length,
                           IDeviceContext* context);

    MeterInterface* const m_manager;
    const int m_deviceId;
    const int m_sessionType;
    IMeterInterface* const m_interface;
    IDeviceContext* const m_context;

    std::mutex m_stateMutex;
    std::condition_variable m_changed;
    std::atomic<int> m_state{STATE_SERIAL};
    MITimerHandle m_serialTimer = nullptr; // the last one armed, until waited for
    bool m_serialArmed = false;            // its time-out still ends this handshake
    bool m_removed = false;

    std::mutex m_cryptoMutex;
    std::unique_ptr<TarsinCryptoLib> m_crypto;
    unsigned char m_work[70] = {};
    char m_serial[33] = {};
    unsigned char m_challenge[8] = {};
    unsigned char m_challengeIv[8] = {};
    unsigned char m_random[8] = {};

    std::atomic<uint64_t> m_sendSequence{0};
};
