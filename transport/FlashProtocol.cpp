/*
 * Maps flash reply codes to the slots that wait for them and to their log letters, builds request
 * payloads as little-endian fields in a fixed 62-byte frame, and decodes replies through
 * ByteReader range checks. No function here keeps state. Each encoder is a chain of putLe calls
 * that append at the payload's current length, so the order of those calls is the field order on
 * the wire.
 */
#include "FlashProtocol.h"

#include "ByteReader.h"

#include <algorithm>
#include <cstring>

using ryn::transport::ByteReader;

namespace flash {
namespace {

// Writes the low `bytes` bytes of value, least significant first, at p.length and advances it. For
// example, 0x123456 with 3 bytes gives 56 34 12. Nothing checks the frame's end, so callers keep
// the total at or under kMaxPayload; the encoders here write at most 8 header bytes.
void putLe(Payload& p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p.bytes[p.length++] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

Slot slotForReply(int code)
{
    // Reply codes that no request waits for, such as 48, fall to NoSlot.
    switch (code) {
    case 35: return SlotStartUserData;
    case 36: return SlotUserDataRecord;
    case 37: return SlotUnsolicitedSignal;
    case 38: return SlotReset;
    case 43: return SlotBootLoc;
    case 45: return SlotUiHeader;
    case 47: return SlotComputeCrcs;
    case 55: return SlotStartFirmware;
    case 56: return SlotFirmwareRecord;
    case 57: return SlotLastFirmwareRecord;
    case 58: return SlotUnsolicitedStatus;
    case 61: return SlotReadFlash;
    case 62: return SlotEraseSector;
    case 63: return SlotWriteFlash;
    default: return NoSlot;
    }
}

char slotLetter(Slot slot)
{
    // The firmware record, reset, UI header and bootloader location slots are not listed, so they
    // get 0 and log nothing.
    switch (slot) {
    case SlotUnsolicitedStatus: return 'A';
    case SlotStartFirmware: return 'B';
    case SlotLastFirmwareRecord: return 'C';
    case SlotStartUserData: return 'E';
    case SlotUserDataRecord: return 'F';
    case SlotUnsolicitedSignal: return 'G';
    case SlotEraseSector: return 'H';
    case SlotReadFlash: return 'I';
    case SlotWriteFlash: return 'J';
    case SlotComputeCrcs: return 'M';
    default: return 0;
    }
}

bool replyHasStatus(int code)
{
    return code == 48 || code == 57 || code == 58 || code == 62 || code == 63;
}

const char* errorText(int code)
{
    static const char* const texts[] = {
        "No error",
        "Invalid buffer",
        "Memory allocation error",
        "Invalid TOC entry count",
        "Unable to get event handle",
        "Event timeout",
        "Failed CRC",
        "Read flash failed",
        "Erase flash timed out",
        "Reader gone",
    };
    // The table is in Error enum order, 0 through 9. Negative codes and codes of 10 or more give
    // "Unknown error".
    if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0]))
        return "Unknown error";
    return texts[code];
}

Payload encodeErase(uint32_t address)
{
    Payload p;
    putLe(p, address, 3);
    return p;
}

Payload encodeRead(uint32_t address, uint32_t length)
{
    Payload p;
    putLe(p, address, 3);
    putLe(p, length, 3);
    return p;
}

Payload encodeWrite(uint32_t address, const uint8_t* data, int length)
{
    Payload p;
    putLe(p, address, 3);
    // The data is clamped to 0..59 bytes so that the 3-byte address plus data fit in 62. For
    // example, length 100 sends 59 data bytes (p.length 62). A negative length sends the address
    // alone.
    const int n = std::clamp(length, 0, kMaxPayload - 3);
    if (n > 0)
        std::memcpy(p.bytes.data() + 3, data, static_cast<size_t>(n));
    p.length += n;
    return p;
}

Payload encodeStartFirmware(uint32_t bodyLength, uint16_t blockWord)
{
    // 8 bytes: a 4-byte body length, a 2-byte block word, then two zero bytes.
    Payload p;
    putLe(p, bodyLength, 4);
    putLe(p, blockWord, 2);
    putLe(p, 0, 2);
    return p;
}

Payload encodeU32(uint32_t value)
{
    Payload p;
    putLe(p, value, 4);
    return p;
}

std::optional<CrcReport> decodeCrcReport(const uint8_t* payload, int length)
{
    const ByteReader r(payload, length > 0 ? static_cast<size_t>(length) : 0);
    const auto count = r.u32le(0);
    // 36 bytes hold the count plus eight words, so once this check passes every u32le in the loop
    // is in range and its dereference holds. A negative length becomes an empty reader, and count
    // then fails.
    if (!count || *count < 3 || r.size() < 36)
        return std::nullopt;
    CrcReport report;
    for (size_t i = 0; i < report.words.size(); ++i)
        report.words[i] = *r.u32le(4 + 4 * i);
    return report;
}

UiHeaderLocation decodeUiHeaderLocation(const uint8_t* payload, int length)
{
    // The reply is copied into a zeroed 12-byte buffer, so missing words read as 0. For example, a
    // 4-byte reply gives second 0 and formatVersion 0.
    uint8_t bytes[12] = {};
    if (length > 0)
        std::memcpy(bytes, payload, static_cast<size_t>(std::min(length, 12)));
    const ByteReader r(bytes, sizeof bytes);
    return UiHeaderLocation{*r.u32le(0), *r.u32le(4), *r.u32le(8)};
}

std::optional<BootloaderLocation> decodeBootloaderLocation(const uint8_t* payload, int length)
{
    const ByteReader r(payload, length > 0 ? static_cast<size_t>(length) : 0);
    const auto location = r.u32le(0);
    if (!location)
        return std::nullopt;
    // Only the location is required; the second word is 0 when the reply is shorter than 8 bytes.
    return BootloaderLocation{*location, r.u32le(4).value_or(0)};
}

int readReplyDataCount(int payloadLength, int stillExpected)
{
    // For example, payload 62 with 10 still expected gives clamp(60, 0, 10) = 10. Payload 2 gives
    // 0, and a negative stillExpected caps the count at 0.
    if (payloadLength < kReadReplySkip || payloadLength > kMaxPayload)
        return -1;
    return std::clamp(payloadLength - kReadReplySkip, 0, std::max(stillExpected, 0));
}

} // namespace flash
