#pragma once

// One framed message of the reader protocol in the 64 data bytes of a report:
//   byte 0: bits 0-5 message code, bits 6-7 channel; byte 1: payload length L;
//   bytes 2 .. L+1: payload. No checksum; numbers inside payloads little-endian.

#include "ByteReader.h"

#include <array>
#include <optional>
#include <string>

namespace ryn::transport::brisel {

constexpr int kFrameSize = 64;
constexpr int kMaxPayload = kFrameSize - 2;

// Message codes of the framing layer (the flash requests and replies are the flash layer's).
enum Code : unsigned char {
    kOpen = 1,
    kClose = 2,
    kTextMessage = 3,
    kPing = 4,
    kVersionRequest = 5,
    kSerialNumber = 6,
    // Reader messages this host takes no notice of.
    kIgnoredFromReaderFirst = 11,
    kIgnoredFromReaderLast = 12,
    kAfterVersion = 21,
    // Through the credit window without channel bits; nothing here sends it.
    kWindowedNoChannel = 27,
    kText = 32,
    // Sent as kText is (channel bits, credit window); nothing here sends it.
    kWindowedWithChannel = 33,
    kCreditGrant = 34,
    kSetChannel = 49,
    kWindowSize = 52,
    kVersionReply = 53,
};

using Frame = std::array<unsigned char, kFrameSize>;

// Codes whose byte 0 carries the channel bits.
bool carriesChannel(unsigned char code);
// Codes that go through the credit window.
bool isWindowed(unsigned char code);

// A zeroed frame holding code (with the channel bits where the code carries them),
// length and payload. Returns the number of bytes to write (length + 2), or 0 when
// length is outside 0..kMaxPayload.
int encode(unsigned char code, int channel, const unsigned char* payload, int length, Frame& out);

// A received frame that passed the checks: length byte <= 62 and 2 + length byte
// <= bytes delivered. The payload view covers exactly the length byte's bytes.
struct FrameView
{
    unsigned char code = 0; // byte 0 masked with 63; the channel bits are ignored
    unsigned char first = 0; // byte 0 as received
    ByteReader payload;
};
std::optional<FrameView> decode(const unsigned char* data, int delivered);

// The text of a "Bad Msg" line for the frame (as much of it as exists).
std::string badMessageText(const unsigned char* data, int delivered);

} // namespace ryn::transport::brisel
