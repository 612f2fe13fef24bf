/*
 * Runs an authorised reader session. Lock takes the device lock, then drives a handshake: it
 * fetches the reader's serial number, answers the reader's challenge under keys derived from that
 * number, and checks the reader's answer before deriving session keys. OnData feeds incoming
 * frames to the handshake state machine until the session is up, and afterwards opens sealed
 * frames; Write seals outgoing session commands under a per-frame sequence number. Lock waits on a
 * condition variable signalled by state changes, the serial time-out and OnRemoved. m_stateMutex
 * guards the state, the removal flag and the timer handle; m_cryptoMutex guards the crypto object
 * and the serial number and is released before a frame is written.
 */
#include "VelmoraSessionHandler.h"

#include "IMeterInterface.h"
#include "MeterInterface.h"
#include "SessionKeyBlobs.h"
#include "TarsinCryptoLib.h"
#include "ZIVLog.h"
#include "platform_random.h"

#include "base/TimeScale.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string.h>

namespace {

const char* const kModule = "VelmoraSessionHandler";

// Authorisation frames: byte 0 command, byte 1 the bytes that follow from byte 2,
// byte 2 sub-command.
const unsigned char CMD_SERIAL_REQUEST = 0x05;
const unsigned char CMD_SERIAL_REPLY = 0x06;
const unsigned char CMD_AUTHORISE = 0x14;
const unsigned char CMD_AUTH_REPLY = 0x33;
const unsigned char SUB_START = 0x11;
const unsigned char SUB_CHALLENGE = 0x16;
const unsigned char SUB_RESPONSE = 0x17;
const unsigned char SUB_ANSWER = 0x18;
// During a session, an authorisation reply with either of these sub-commands fails the session.
const unsigned char SUB_SESSION_END_1 = 19;
const unsigned char SUB_SESSION_END_2 = 20;

// Length of each random block appended to the set-2 derivation context.
const int kBlockLength = 8;
// The serial reply carries 32 bytes from byte 2; only the first 13 feed key derivation as context.
const int kSerialField = 32;
const int kSerialContext = 13;
const int kSessionData = 55; // bytes 1-55 of a session frame travel encrypted
// After the encrypted bytes, bytes 56-59 hold the sequence number low byte first, and bytes 60-63
// hold a 4-byte MAC over bytes 0-59.
const int kSequenceOffset = 56;
const int kMacOffset = 60;
const int kSessionMac = 4;
// Passed with the serial time-out so that onTimeout can tell its own timer apart.
const int TIMER_SERIAL = 1;

// Command codes, after masking to the low six bits, that travel sealed once the session is up; any
// other command passes in the clear.
const unsigned char kSessionCommands[] = {3,  7,  8,  9,  10, 11, 14, 15, 16, 17, 18, 19, 23, 24,
                                          25, 26, 27, 29, 30, 31, 32, 33, 35, 36, 37, 38, 39, 40,
                                          41, 42, 43, 44, 45, 46, 47, 55, 56, 57, 58, 61, 62, 63};

// Compares without stopping at the first difference, so the time taken does not depend on where
// the bytes differ.
bool sameBytes(const unsigned char* a, const unsigned char* b, size_t size)
{
    unsigned char difference = 0;
    for (size_t i = 0; i < size; ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

// Writes the 32-bit number low byte first: 0x01020304 becomes 04 03 02 01.
void putSequence(unsigned char* out, uint32_t sequence)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(sequence >> (8 * i));
}

} // namespace

// Only the low six bits name the command, so 0x43 and 0x03 both count as command 3.
bool VelmoraSessionHandler::IsSessionCommand(unsigned char command)
{
    const unsigned char code = command & 0x3F;
    return std::find(std::begin(kSessionCommands), std::end(kSessionCommands), code) != std::end(kSessionCommands);
}

VelmoraSessionHandler::VelmoraSessionHandler(MeterInterface* manager, int deviceId, int sessionType,
                                             IMeterInterface* interface, IDeviceContext* context)
    : m_manager(manager), m_deviceId(deviceId), m_sessionType(sessionType), m_interface(interface),
      m_context(context)
{
}

// Waits for a pending time-out callback before the object goes, since the callback holds this
// object's raw pointer; then wipes the decrypted answer and the host random.
VelmoraSessionHandler::~VelmoraSessionHandler()
{
    if (MITimerHandle timer = takeTimer())
        MITimer::CancelTimeoutAndWait(timer);
    explicit_bzero(m_work, sizeof m_work);
    explicit_bzero(m_random, sizeof m_random);
}

// Starts in the serial state and loads the four built-in key blobs. The crypto object is published
// under m_cryptoMutex even when loading fails; in that case the error goes to the manager and the
// connection is not reported.
bool VelmoraSessionHandler::Init(MeterInterface*, int, int, IMeterInterface*, IDeviceContext*)
{
    setState(STATE_SERIAL);
    auto crypto = std::make_unique<TarsinCryptoLib>(kBlockLength);
    const SessionKeyBlob* blobs = kSessionKeyBlobs;
    const bool loaded = crypto->InitLib(blobs[0].data, blobs[0].size, blobs[1].data, blobs[1].size, blobs[2].data,
                                        blobs[2].size, blobs[3].data, blobs[3].size);
    {
        std::lock_guard<std::mutex> lock(m_cryptoMutex);
        m_crypto = std::move(crypto);
    }
    if (!loaded) {
        report(ERROR_CRYPTO_INIT);
        return false;
    }
    m_manager->reportConnect(m_sessionType, m_deviceId, kPayloadLength);
    return true;
}

// ---- state

void VelmoraSessionHandler::setState(int state)
{
    // An unconditional change; every waiter in waitForSession rechecks its condition on the
    // notification.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = state;
    m_changed.notify_all();
}

// Moves on only from the expected state and never after removal, so a reply racing a time-out or
// OnRemoved cannot revive a failed handshake.
bool VelmoraSessionHandler::advance(int from, int to)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_state != from || m_removed)
        return false;
    m_state = to;
    m_changed.notify_all();
    return true;
}

// The stored time-out, for its owner to cancel and wait for (CancelTimeoutAndWait).
MITimerHandle VelmoraSessionHandler::takeTimer()
{
    // Clearing both the handle and the armed flag gives the timer to one caller; a second call
    // returns null.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    MITimerHandle timer = m_serialTimer;
    m_serialTimer = nullptr;
    m_serialArmed = false;
    return timer;
}

// The serial number came: the time-out no longer counts. Its handle stays stored,
// as its callback may be starting now; the next Lock, Detach or the destructor
// waits for it.
void VelmoraSessionHandler::disarmTimer()
{
    MITimerHandle timer;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // The flag is read and cleared under the same lock onTimeout checks, so the callback
        // either fails the handshake before this point or returns without doing anything.
        timer = m_serialArmed ? m_serialTimer : nullptr;
        m_serialArmed = false;
    }
    if (timer)
        MITimer::CancelTimeout(timer);
}

void VelmoraSessionHandler::report(int code)
{
    m_manager->reportError(m_deviceId, code);
}

// Logs the error, fails the handshake and returns the code. Reporting it is left to the caller,
// either finishStep or OnData.
int VelmoraSessionHandler::SessionError(int code)
{
    ZIVLog(ZIV_LOG_DEBUG, kModule, "SessionError", "Error %d, state %d\n", code, m_state.load());
    setState(STATE_FAILED);
    return code;
}

// The device always receives exactly kFrameSize bytes, from a local copy because writeToDevice
// takes a non-const pointer.
bool VelmoraSessionHandler::writeFrame(const unsigned char* frame)
{
    unsigned char copy[kFrameSize];
    std::memcpy(copy, frame, sizeof copy);
    return m_interface->writeToDevice(m_deviceId, copy, kFrameSize, m_context);
}

// ---- Lock and the handshake

ZIVLockResult VelmoraSessionHandler::Lock(int deviceId, int timeout)
{
    // The device lock comes first, then any timer left from an earlier handshake is waited for,
    // the state is reset, and the handshake runs against one deadline. On failure the device lock
    // is freed again, and the result tells removal (ZIV_LOCK_GONE) from failure.
    ZIVLog(ZIV_LOG_DEBUG, kModule, "Lock", "Acquiring device lock\n");
    const ZIVLockResult taken = m_manager->AcquireDeviceLock(deviceId, timeout);
    if (taken != ZIV_LOCK_TAKEN)
        return taken;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "Lock", "Acquired lock\n");
    // The deadline is fixed before the handshake starts, so the serial request and both
    // authorisation round trips share one time budget.
    const auto deadline = std::chrono::steady_clock::now() + ryn::scaled(std::chrono::milliseconds(kHandshakeTimeoutMs));
    if (MITimerHandle stale = takeTimer())
        MITimer::CancelTimeoutAndWait(stale);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // A reader removed before this point fails at once instead of starting a handshake.
        m_state = m_removed ? STATE_FAILED : STATE_SERIAL;
        m_changed.notify_all();
    }
    const bool established = startHandshake() && waitForSession(deadline);
    // Every path leaves no timer behind, so a time-out cannot fire into a later handshake.
    if (MITimerHandle timer = takeTimer())
        MITimer::CancelTimeoutAndWait(timer);
    if (established)
        return ZIV_LOCK_TAKEN;
    m_manager->FreeDeviceLock(deviceId);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_removed ? ZIV_LOCK_GONE : ZIV_LOCK_FAILED;
}

// Sends the start-authorise frame when the serial number is known, else the
// serial-number request under its time-out. False when nothing could be sent.
bool VelmoraSessionHandler::startHandshake()
{
    // Read without the lock; a removal that races past this check is caught by advance, which
    // refuses after removal.
    if (m_state != STATE_SERIAL)
        return false; // removed meanwhile
    bool serialKnown;
    {
        std::lock_guard<std::mutex> lock(m_cryptoMutex);
        // A zero first byte means no serial number yet; once one is saved, later Lock calls skip
        // the request.
        serialKnown = m_serial[0] != 0;
    }
    if (serialKnown) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "Lock", "Has serial number, authorizing session\n");
        Step step;
        const int error = SendAuthorizeSymmetric(step);
        // The start frame is sent from the locking thread, and the reply arrives through OnData.
        return finishStep(error, step) == 0;
    }
    ZIVLog(ZIV_LOG_DEBUG, kModule, "Lock", "Serial number empty!!\n");
    // The timer is stored and armed before the request goes out, so a reply that arrives at once
    // can disarm it.
    MITimerHandle timer = MITimer::Timeout(unsigned(ryn::scaledMs(kSerialTimeoutMs)), TIMER_SERIAL, OnTimeout, this);
    if (!timer)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_serialTimer = timer;
        m_serialArmed = true;
    }
    unsigned char request[kFrameSize] = {CMD_SERIAL_REQUEST, 0x00};
    // If the request cannot be written, the timer is taken back and waited for, so no time-out
    // fires for a handshake that never began.
    if (!writeFrame(request)) {
        if (MITimerHandle armed = takeTimer())
            MITimer::CancelTimeoutAndWait(armed);
        return false;
    }
    return true;
}

// Blocks until the session is established (true), the handshake failed or the
// reader is being removed (false), or the handshake time-out ends states 1-3 with
// error 902.
bool VelmoraSessionHandler::waitForSession(std::chrono::steady_clock::time_point deadline)
{
    // The predicate is rechecked on each wake-up, so spurious wake-ups and changes to the
    // authorise or response states keep the wait going.
    std::unique_lock<std::mutex> lock(m_stateMutex);
    m_changed.wait_until(lock, deadline, [&] {
        const int state = m_state;
        return state == STATE_SESSION || state == STATE_FAILED || m_removed;
    });
    const int state = m_state;
    // Removal wins over any state, so Lock reports ZIV_LOCK_GONE even if the session was just
    // established.
    if (m_removed)
        return false;
    if (state == STATE_SESSION)
        return true;
    if (state == STATE_FAILED)
        return false;
    // Reaching this point means the deadline passed in the serial, authorise or response state.
    // Failing the state under the lock stops a late reply from advancing it, and the report is
    // made after unlocking.
    m_state = STATE_FAILED;
    m_changed.notify_all();
    lock.unlock();
    ZIVLog(ZIV_LOG_ERROR, kModule, "Lock", "Handshake timed out, state %d\n", state);
    report(ERROR_TIMEOUT);
    return false;
}

// Static entry point for the timer, which passes the handler as its void pointer argument.
void VelmoraSessionHandler::OnTimeout(int type, void* handler)
{
    static_cast<VelmoraSessionHandler*>(handler)->onTimeout(type);
}

void VelmoraSessionHandler::onTimeout(int type)
{
    if (type != TIMER_SERIAL) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "OnTimeout", "Unknown timer type %d\n", type);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Cancelled meanwhile, or the serial number came: not this handshake's time-out.
        if (!m_serialArmed || m_state != STATE_SERIAL)
            return;
        m_serialArmed = false; // the handle stays: whoever takes it waits for this call
        m_state = STATE_FAILED;
        m_changed.notify_all();
    }
    ZIVLog(ZIV_LOG_ERROR, kModule, "OnTimeout", "Timed out while reading device\n");
    report(ERROR_TIMEOUT);
}

void VelmoraSessionHandler::handleHandshakeFrame(const unsigned char* frame, int length)
{
    Step step;
    int error;
    {
        // CheckSessionState writes the serial number and uses m_crypto, so it runs under
        // m_cryptoMutex.
        std::lock_guard<std::mutex> lock(m_cryptoMutex);
        error = CheckSessionState(frame, length, step);
    }
    finishStep(error, step); // outside the lock: the write and the host may call back in
}

// Writes the step's frame only when the step succeeded and asked for a send; a failed write fails
// the handshake. Any error, from the step or the write, is reported once here and returned so that
// startHandshake can tell success.
int VelmoraSessionHandler::finishStep(int error, const Step& step)
{
    if (!error && step.send) {
        if (writeFrame(step.frame))
            ZIVLog(ZIV_LOG_DEBUG, kModule, step.function, "%s", step.sent);
        else
            error = SessionError(ERROR_WRITE);
    }
    if (error)
        report(error);
    return error;
}

// Only three frames move the handshake: a serial reply in the serial state, a challenge in the
// authorise state, and an answer in the response state. Each must be a full frame; anything else
// fails the handshake with ERROR_UNEXPECTED, which is logged unless the frame is an authorisation
// reply.
int VelmoraSessionHandler::CheckSessionState(const unsigned char* frame, int length, Step& step)
{
    const int state = m_state;
    // The length guards keep a short or empty frame from being read past its end; bytes that are
    // absent count as zero.
    const unsigned char command = length > 0 ? frame[0] : 0;
    const unsigned char sub = length > 2 ? frame[2] : 0;
    const bool serialReply = state == STATE_SERIAL && command == CMD_SERIAL_REPLY;
    const bool challenge = state == STATE_AUTHORISE && command == CMD_AUTH_REPLY && sub == SUB_CHALLENGE;
    const bool answer = state == STATE_RESPONSE && command == CMD_AUTH_REPLY && sub == SUB_ANSWER;
    if ((serialReply || challenge || answer) && length < kFrameSize) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "CheckSessionState", "Short frame of %d bytes, state %d\n", length, state);
        return SessionError(ERROR_UNEXPECTED);
    }
    if (serialReply)
        return SaveSerialNumber(frame, step);
    // A missing crypto object fails the handshake instead of being dereferenced.
    if (challenge)
        return m_crypto ? SendChallengeResponse(frame, step) : SessionError(ERROR_AUTH_KEYS);
    if (answer)
        return m_crypto ? ProcessChallengeResponse(frame) : SessionError(ERROR_ANSWER_CRYPTO);
    if (command != CMD_AUTH_REPLY)
        ZIVLog(ZIV_LOG_ERROR, kModule, "CheckSessionState", "Invalid cmd:sub_cmd %d:%d, state %d\n", command, sub,
               state);
    return SessionError(ERROR_UNEXPECTED);
}

int VelmoraSessionHandler::SaveSerialNumber(const unsigned char* frame, Step& step)
{
    disarmTimer(); // a time-out firing now finds it disarmed and does nothing
    // Bytes 2-33 of the reply are kept and terminated, so m_serial can be logged and its first
    // byte tested by startHandshake.
    std::memcpy(m_serial, frame + 2, kSerialField);
    m_serial[kSerialField] = 0;
    ZIVLog(ZIV_LOG_DEBUG, kModule, "SaveSerialNumber", "Got serial number '%s'\n", m_serial);
    return SendAuthorizeSymmetric(step);
}

int VelmoraSessionHandler::SendAuthorizeSymmetric(Step& step)
{
    if (!advance(STATE_SERIAL, STATE_AUTHORISE))
        return 0; // the handshake ended meanwhile (time-out or removal)
    // Only the first three bytes are set; the rest of the frame is zero.
    const unsigned char frame[kFrameSize] = {CMD_AUTHORISE, 0x01, SUB_START};
    std::memcpy(step.frame, frame, sizeof frame);
    step.send = true;
    step.function = "SendAuthorizeSymmetric";
    step.sent = "Sent start authorize\n";
    return 0;
}

int VelmoraSessionHandler::SendChallengeResponse(const unsigned char* frame, Step& step)
{
    ZIVLog(ZIV_LOG_DEBUG, kModule, "SendChallengeResponse", "Received challenge\n");
    // The challenge starts at byte 3. The IV is a zero byte followed by frame bytes 11-17.
    std::memcpy(m_challenge, frame + 3, sizeof m_challenge);
    m_challengeIv[0] = 0x00;
    std::memcpy(m_challengeIv + 1, frame + 11, 7);
    if (const int error = platform_random::generate(m_random, sizeof m_random)) {
        ZIVLog(ZIV_LOG_ERROR, "RNGenerator", "GenerateRandom",
               error == ENOSYS ? "Unable to acquire CSP, error %d\n" : "Unable to generate random number, error %d\n",
               error);
        return SessionError(ERROR_RANDOM);
    }
    // Set 1 keys come from the first 13 serial bytes, with no randoms.
    if (!m_crypto->GenerateKeys(1, m_serial, kSerialContext, "AuthrEnc", "AuthrMAC", nullptr, nullptr))
        return SessionError(ERROR_AUTH_KEYS);

    // The response holds the header in bytes 0-2, the challenge and then the host random encrypted
    // under set 1 in bytes 3-18, a 1 in byte 19, and the MAC over bytes 0-19 in bytes 20-27.
    unsigned char response[kFrameSize] = {CMD_AUTHORISE, 0x1A, SUB_RESPONSE};
    unsigned char plain[16];
    std::memcpy(plain, m_challenge, 8);
    std::memcpy(plain + 8, m_random, 8);
    int written = 16;
    bool sealed = m_crypto->Encrypt(1, m_challengeIv, 8, plain, 16, response + 3, &written) && written == 16;
    explicit_bzero(plain, sizeof plain);
    response[19] = 0x01;
    sealed = sealed && m_crypto->GenerateMAC(1, response, 20, response + 20, TarsinCryptoLib::kMacSize);
    if (!sealed)
        return SessionError(ERROR_RESPONSE_CRYPTO);
    // The state moves only after the frame is fully built; if the handshake ended meanwhile,
    // nothing is sent.
    if (!advance(STATE_AUTHORISE, STATE_RESPONSE))
        return 0;
    std::memcpy(step.frame, response, sizeof response);
    step.send = true;
    step.function = "SendChallengeResponse";
    step.sent = "Challenge response sent\n";
    return 0;
}

int VelmoraSessionHandler::ProcessChallengeResponse(const unsigned char* frame)
{
    unsigned char mac[TarsinCryptoLib::kMacSize];
    // The answer is authenticated first, comparing the MAC over bytes 0-25 with bytes 26-33. Only
    // then are bytes 3-18 decrypted, with an IV built from bytes 19-25.
    if (!m_crypto->GenerateMAC(1, frame, 26, mac, sizeof mac))
        return SessionError(ERROR_ANSWER_CRYPTO);
    if (!sameBytes(mac, frame + 26, sizeof mac))
        return SessionError(ERROR_ANSWER_MAC);
    unsigned char iv[8] = {0x00};
    std::memcpy(iv + 1, frame + 19, 7);
    int written = 16;
    if (!m_crypto->Decrypt(1, iv, 8, frame + 3, 16, m_work, &written) || written != 16) {
        explicit_bzero(m_work, sizeof m_work);
        return SessionError(ERROR_ANSWER_CRYPTO);
    }
    // The reader must return the host random first and the challenge second, the reverse of the
    // order in the response.
    const bool expected = sameBytes(m_work, m_random, 8) && sameBytes(m_work + 8, m_challenge, 8);
    explicit_bzero(m_work, sizeof m_work);
    if (!expected)
        return SessionError(ERROR_UNEXPECTED);
    ZIVLog(ZIV_LOG_DEBUG, kModule, "ProcessChallengeResponse", "Challenge response validated\n");
    // Session keys use the serial context plus the challenge and the host random: 13 + 8 + 8 = 29
    // context bytes.
    if (!m_crypto->GenerateKeys(2, m_serial, kSerialContext, "SessnEnc", "SessnMAC", m_challenge, m_random)) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "ProcessChallengeResponse", "Cannot generate session keys\n");
        return SessionError(ERROR_SESSION_KEYS);
    }
    // If removal or a time-out ended the handshake meanwhile, advance refuses and the new keys
    // stay unused.
    advance(STATE_RESPONSE, STATE_SESSION);
    return 0;
}

// ---- data

bool VelmoraSessionHandler::OnData(int deviceId, unsigned char* data, int length)
{
    // The length is clamped to 0..kFrameSize and a null buffer counts as empty, so later steps
    // never read beyond one frame.
    length = std::min(std::max(length, 0), kFrameSize);
    if (!data)
        length = 0;
    // Before the session is up, every frame goes to the handshake, where an unexpected one fails
    // it; the call still returns true.
    if (m_state != STATE_SESSION) {
        handleHandshakeFrame(data, length);
        return true;
    }
    if (length == 0)
        return false;
    // During a session an authorisation reply is never passed up; a session-end sub-command fails
    // the session and is reported.
    if (data[0] == CMD_AUTH_REPLY) {
        if (length > 2 && (data[2] == SUB_SESSION_END_1 || data[2] == SUB_SESSION_END_2))
            report(SessionError(ERROR_UNEXPECTED));
        return false;
    }
    // Sealed commands are opened; any other command is passed up exactly as it came.
    if (IsSessionCommand(data[0]))
        return onSessionFrame(deviceId, data, length);
    m_manager->reportData(deviceId, data, length);
    return true;
}

// A sealed frame from the reader: delivered as the command byte and the 55 plain
// bytes (the rest zero), or dropped when it is short or fails its MAC. Sequence
// numbers are not checked.
bool VelmoraSessionHandler::onSessionFrame(int deviceId, const unsigned char* data, int length)
{
    if (length < kFrameSize)
        return false;
    unsigned char plain[kFrameSize] = {};
    plain[0] = data[0];
    {
        std::lock_guard<std::mutex> lock(m_cryptoMutex);
        unsigned char mac[kSessionMac];
        // The MAC over bytes 0-59 is checked against bytes 60-63 before anything is decrypted.
        if (!m_crypto || !m_crypto->GenerateMAC(2, data, kMacOffset, mac, kSessionMac) ||
            !sameBytes(mac, data + kMacOffset, kSessionMac))
            return false;
        // The receive IV is three zero bytes, the frame's four sequence bytes and a zero last
        // byte. Writes put 0xFF in the last byte, so the two directions never share an IV.
        unsigned char iv[8] = {0x00, 0x00, 0x00};
        std::memcpy(iv + 3, data + kSequenceOffset, 4);
        iv[7] = 0x00;
        int written = kSessionData;
        if (!m_crypto->Decrypt(2, iv, 8, data + 1, kSessionData, plain + 1, &written) || written != kSessionData)
            return false;
    }
    // The opened frame is reported, then wiped.
    m_manager->reportData(deviceId, plain, kFrameSize);
    explicit_bzero(plain, sizeof plain);
    return true;
}

// Null data, an empty buffer and non-session commands go out unchanged. A session command longer
// than one frame is refused.
bool VelmoraSessionHandler::Write(IMeterInterface* interface, int deviceId, unsigned char* data, int length,
                                  IDeviceContext* context)
{
    if (!data || length <= 0 || !IsSessionCommand(data[0]))
        return interface->writeToDevice(deviceId, data, length, context);
    if (length > kFrameSize)
        return false;
    if (m_state != STATE_SESSION) {
        handleHandshakeFrame(data, length);
        return false; // nothing was written
    }
    return writeSessionFrame(interface, deviceId, data, length, context);
}

// Seals the caller's command byte and up to 55 following bytes under the next
// send sequence number. Every number is used once: two writers never share an IV.
bool VelmoraSessionHandler::writeSessionFrame(IMeterInterface* interface, int deviceId, const unsigned char* data,
                                              int length, IDeviceContext* context)
{
    // fetch_add gives each writer its own number without a lock. Numbers past 2^32 - 1 are refused
    // rather than wrapped, because a repeated number would reuse an IV.
    const uint64_t number = m_sendSequence.fetch_add(1);
    if (number > 0xFFFFFFFFull) {
        ZIVLog(ZIV_LOG_ERROR, kModule, "Write", "Send sequence numbers used up, write refused\n");
        return false;
    }
    const uint32_t sequence = uint32_t(number);
    unsigned char frame[kFrameSize] = {};
    unsigned char plain[kSessionData] = {};
    frame[0] = data[0];
    // Data beyond the 55 bytes after the command is dropped, and a shorter payload is zero-padded:
    // length 10 copies 9 bytes and leaves 46 zeros.
    std::memcpy(plain, data + 1, size_t(std::min(length - 1, kSessionData)));
    putSequence(frame + kSequenceOffset, sequence);
    unsigned char iv[8] = {0x00, 0x00, 0x00};
    putSequence(iv + 3, sequence);
    // The 0xFF last byte marks an IV in the send direction.
    iv[7] = 0xFF;
    bool sealed;
    {
        std::lock_guard<std::mutex> lock(m_cryptoMutex);
        int written = kSessionData;
        // Encrypts and then computes the MAC over the header, cipher text and sequence bytes under
        // m_cryptoMutex; the plain copy is wiped whether or not sealing worked.
        sealed = m_crypto && m_crypto->Encrypt(2, iv, 8, plain, kSessionData, frame + 1, &written) && written == kSessionData &&
                 m_crypto->GenerateMAC(2, frame, kMacOffset, frame + kMacOffset, kSessionMac);
    }
    explicit_bzero(plain, sizeof plain);
    if (!sealed)
        return false;
    // A failed write has still used up its sequence number.
    return interface->writeToDevice(deviceId, frame, kFrameSize, context);
}

// ---- the rest

void VelmoraSessionHandler::Unlock(int deviceId)
{
    // Frees only the device lock; the next Lock resets the handshake state.
    m_manager->FreeDeviceLock(deviceId);
}

// Once the removal flag is set, advance refuses, and a waiting Lock wakes and returns
// ZIV_LOCK_GONE.
void VelmoraSessionHandler::OnRemoved()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_removed = true;
    m_state = STATE_FAILED;
    m_changed.notify_all();
}

// Marks removal first so that a handshake in progress stops, then waits for any pending time-out
// before reporting the disconnect.
bool VelmoraSessionHandler::Detach()
{
    OnRemoved();
    if (MITimerHandle timer = takeTimer())
        MITimer::CancelTimeoutAndWait(timer);
    m_manager->reportDisconnect(m_deviceId);
    return true;
}
