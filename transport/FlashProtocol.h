#pragma once

// The reader's flash requests and replies: message codes, the reply slot of each
// reply, request payload encoding and bounds-checked reply decoding. No state,
// no threads; every function here is pure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace flash {

// Request codes (host to reader).
enum RequestCode : uint8_t {
    ReqStartUserData = 16,
    ReqUserDataRecord = 17,
    ReqReset = 19,
    ReqStartFirmware = 23,
    ReqFirmwareRecord = 24,
    ReqLastFirmwareRecord = 25,
    ReqReadFlash = 29,
    ReqEraseSector = 30,
    ReqWriteFlash = 31,
    ReqBootloaderLocation = 42,
    ReqUiHeaderLocation = 44,
    ReqComputeCrcs = 46,
};

// Reply slots: one per reply code that a request can wait for, named for the
// request whose reply each holds (reply code in the comment). slotLetter gives
// the letter of a slot's "No lock to release " log line.
enum Slot : int {
    SlotUnsolicitedStatus,   // 58, a status byte; nothing here sends its request
    SlotStartFirmware,       // 55
    SlotFirmwareRecord,      // 56
    SlotLastFirmwareRecord,  // 57
    SlotStartUserData,       // 35
    SlotUserDataRecord,      // 36
    SlotUnsolicitedSignal,   // 37, no payload; nothing here sends its request
    SlotEraseSector,         // 62
    SlotWriteFlash,          // 63
    SlotReset,               // 38
    SlotUiHeader,            // 45 UI header location
    SlotBootLoc,             // 43 bootloader location
    SlotReadFlash,           // 61
    SlotComputeCrcs,         // 47
    SlotCount,
    NoSlot = -1,
};

// The slot a reply code belongs to, or NoSlot when the code is not a flash reply.
Slot slotForReply(int code);
// The letter of the "No lock to release " line, or 0 for slots that log nothing.
char slotLetter(Slot slot);
// Replies whose payload byte 0 is a status byte.
bool replyHasStatus(int code);

// Largest payload of one frame and of a firmware or user data record.
constexpr int kMaxPayload = 62;
constexpr int kRecordSize = 62;
// Data bytes in one read reply: the payload minus its two leading bytes.
constexpr int kReadReplySkip = 2;
// The largest piece one read request asks for.
constexpr int kReadPiece = 300;
// Flash addresses travel as 24 bits.
constexpr uint64_t kFlashSpace = uint64_t(1) << 24;
constexpr uint32_t kSectorSize = 65536;

// Flash-layer error codes reported through onFailure.
enum Error : int {
    NoError = 0,
    InvalidBuffer = 1,
    MemoryError = 2,
    InvalidTocCount = 3,
    NoEventHandle = 4,
    EventTimeout = 5,
    FailedCrc = 6,
    ReadFlashFailed = 7,
    EraseTimedOut = 8,
    // The download's reader left, whichever request met it (a send that found it
    // gone, or a wait its removal ended).
    ReaderGone = 9,
};
const char* errorText(int code);

// Request payloads (little-endian; flash addresses and lengths are 3 bytes).
struct Payload {
    std::array<uint8_t, kMaxPayload> bytes{};
    int length = 0;
};
Payload encodeErase(uint32_t address);
Payload encodeRead(uint32_t address, uint32_t length);
// The write header: 3-byte address followed by up to kMaxPayload - 3 data bytes.
Payload encodeWrite(uint32_t address, const uint8_t* data, int length);
Payload encodeStartFirmware(uint32_t bodyLength, uint16_t blockWord);
Payload encodeU32(uint32_t value);

// The code-47 reply: a count followed by eight u32. Valid only with count >= 3
// and all 36 bytes present.
struct CrcReport {
    std::array<uint32_t, 8> words{};
    // Reader-computed CRCs in the order the reader reports them.
    uint32_t font() const { return words[4]; }
    uint32_t strings() const { return words[5]; }
    uint32_t bitmap() const { return words[6]; }
    uint32_t header() const { return words[7]; }
};
std::optional<CrcReport> decodeCrcReport(const uint8_t* payload, int length);

// The code-45 reply: UI data header location, a second word, format version.
// Missing trailing bytes read as 0, so a short reply means an old-style reader.
struct UiHeaderLocation {
    uint32_t location = 0;
    uint32_t second = 0;
    uint32_t formatVersion = 0;
};
UiHeaderLocation decodeUiHeaderLocation(const uint8_t* payload, int length);

// The code-43 reply: bootloader location and a second word; the location is required.
struct BootloaderLocation {
    uint32_t location = 0;
    uint32_t second = 0;
};
std::optional<BootloaderLocation> decodeBootloaderLocation(const uint8_t* payload, int length);

// The data bytes of a code-61 read reply, clipped to what the read still expects.
// Returns the count to copy from payload + kReadReplySkip, or -1 when the length
// byte is outside 2..62.
int readReplyDataCount(int payloadLength, int stillExpected);

} // namespace flash
