// Pure parts of the framing layer: frames, the receive ring, the event queue,
// reply judging and the hex dump. No devices, no threads but the queue's.

#include "BriselFrame.h"
#include "ByteReader.h"
#include "EventQueue.h"
#include "HexDisplay.h"
#include "RingBuffer.h"
#include "TextReply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

using namespace ryn::transport;
namespace bf = ryn::transport::brisel;

TEST(FramingByteReaderTest, ReadsLittleEndianAndRefusesPastTheEnd)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ByteReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.u16le(0), 0x0201);
    EXPECT_EQ(r.u24le(2), 0x050403u);
    EXPECT_EQ(r.u32le(1), 0x05040302u);
    EXPECT_FALSE(r.u32le(2));
    EXPECT_FALSE(r.u8(5));
    EXPECT_FALSE(r.sub(4, 2));
    EXPECT_FALSE(r.sub(SIZE_MAX, 2)); // no wrap-around in the bounds check
    unsigned char out[2] = {9, 9};
    EXPECT_FALSE(r.copy(4, 2, out));
    EXPECT_EQ(out[0], 9);
    ASSERT_TRUE(r.sub(3, 2));
    EXPECT_EQ(r.sub(3, 2)->u16le(0), 0x0504);
}

// Each case checks byte 0 of the encoded frame: for text, closing and windowed-with-channel codes
// it is the code ORed with the low two channel bits shifted up six, e.g. text 0x20 on channel 2
// gives 0x20 | 0x80 = 0xa0, and channel 5 keeps only 5 & 3 = 1, giving 0x60; ping, version request
// and windowed-no-channel keep the bare code.
TEST(FramingBriselFrameTest, EncodeSetsChannelBitsOnlyForClosingAndTextCodes)
{
    struct Case { unsigned char code; int channel; unsigned char byte0; };
    const Case cases[] = {
        {bf::kText, 1, 0x60},       // 32 | 1 << 6
        {bf::kText, 2, 0xa0},
        {bf::kText, 5, 0x60},       // only the low two bits travel
        {bf::kWindowedWithChannel, 3, 0xe1},
        {bf::kClose, 1, 0x42},
        {bf::kPing, 3, 0x04},
        {bf::kWindowedNoChannel, 3, 0x1b}, // windowed, but no channel bits
        {bf::kVersionRequest, 1, 0x05},
    };
    for (const Case& c : cases) {
        bf::Frame frame;
        const unsigned char payload[] = {'a', 'b'};
        // encode returns the frame length, two header bytes plus the payload, so 2 + 2 = 4, and
        // frame[4] shows the bytes after the payload are cleared.
        EXPECT_EQ(bf::encode(c.code, c.channel, payload, 2, frame), 4);
        EXPECT_EQ(frame[0], c.byte0) << "code " << int(c.code);
        EXPECT_EQ(frame[1], 2);
        EXPECT_EQ(frame[2], 'a');
        EXPECT_EQ(frame[4], 0); // zeroed behind the payload
    }
}

// A 62-byte payload fills the whole 64-byte frame; 63 or a negative length returns 0, and a
// zero-length payload with a null pointer still gives the 2-byte header.
TEST(FramingBriselFrameTest, EncodeRefusesLengthsOutsideTheFrame)
{
    bf::Frame frame;
    std::vector<unsigned char> payload(63, 'x');
    EXPECT_EQ(bf::encode(bf::kText, 0, payload.data(), 62, frame), 64);
    EXPECT_EQ(bf::encode(bf::kText, 0, payload.data(), 63, frame), 0);
    EXPECT_EQ(bf::encode(bf::kText, 0, payload.data(), -1, frame), 0);
    EXPECT_EQ(bf::encode(bf::kPing, 0, nullptr, 0, frame), 2);
}

// decode accepts bytes only when a length byte is present, it is at most 62, and it fits within
// the bytes after the two-byte header.
TEST(FramingBriselFrameTest, DecodeChecksLengthAgainstBytesDelivered)
{
    struct Case { std::vector<unsigned char> bytes; bool ok; };
    const Case cases[] = {
        {{}, false},
        {{0x20}, false},                     // no length byte
        {{0x20, 0}, true},
        {{0x20, 3, 'a', 'b'}, false},         // claims more than delivered
        {{0x20, 2, 'a', 'b'}, true},
        {{0xe0, 62}, false},                 // 62 claimed, 2 delivered
        {std::vector<unsigned char>(64, 63), false}, // length byte 63 > 62
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(bf::decode(c.bytes.data(), int(c.bytes.size()))), c.ok) << c.bytes.size();

    std::vector<unsigned char> full(64, 0);
    // 0xe0 | 0x20 is still 0xe0, so the decoded code 32 shows the top two bits are masked off.
    full[0] = 0xe0 | 32; // channel bits are ignored on receipt
    full[1] = 62;
    auto view = bf::decode(full.data(), 64);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->code, 32);
    EXPECT_EQ(view->payload.size(), 62u);
}

// With a length byte of 1 and its payload byte present, the text names that byte as "code";
// otherwise it shows byte 0 and the length byte, and 0 when no length byte was delivered.
TEST(FramingBriselFrameTest, BadMessageText)
{
    const unsigned char oneByte[] = {0x3f, 1, 0x7a};
    EXPECT_EQ(bf::badMessageText(oneByte, 3), "0x3f code 0x7a, length 1");
    const unsigned char other[] = {0x07, 5};
    EXPECT_EQ(bf::badMessageText(other, 2), "0x7 5");
    EXPECT_EQ(bf::badMessageText(other, 1), "0x7 0");
}

// Five rounds push 25 bytes through an 8-byte ring, so the read and write positions cross the end
// several times while order is kept; append returns false when nothing was dropped.
TEST(FramingRingBufferTest, WrapsAndKeepsOrder)
{
    RingBuffer ring(8);
    unsigned char out[8];
    for (int round = 0; round < 5; ++round) {
        const unsigned char in[] = {1, 2, 3, 4, 5};
        EXPECT_FALSE(ring.append(in, 5));
        EXPECT_EQ(ring.read(out, 3), 3);
        // Asking for 8 when 2 remain returns only the 2 held.
        EXPECT_EQ(ring.read(out + 3, 8), 2);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 5), std::vector<unsigned char>(in, in + 5));
        EXPECT_EQ(ring.available(), 0);
    }
}

// The ring holds its whole capacity; every byte dropped to make room is an overrun.
TEST(FramingRingBufferTest, HoldsItsWholeCapacityAndFlagsEveryDrop)
{
    const struct {
        const char* name;
        int capacity;
        std::vector<int> appends; // sizes appended in turn, bytes numbered on from 0
        std::vector<bool> overruns;
    } cases[] = {
        {"exactly full", 16, {16}, {false}},
        {"one byte over", 16, {16, 1}, {false, true}},
        {"far over in one append", 8, {100}, {true}},
        {"full 2 MB ring in frames", RingBuffer::kCapacity, std::vector<int>(RingBuffer::kCapacity / 64, 64),
         std::vector<bool>(RingBuffer::kCapacity / 64, false)},
    };
    for (const auto& c : cases) {
        RingBuffer ring(c.capacity);
        int sent = 0;
        for (size_t i = 0; i < c.appends.size(); ++i) {
            std::vector<unsigned char> chunk(size_t(c.appends[i]));
            for (auto& byte : chunk)
                byte = static_cast<unsigned char>(sent++ % 251);
            EXPECT_EQ(ring.append(chunk.data(), c.appends[i]), c.overruns[i]) << c.name << " append " << i;
        }
        // The oldest bytes are dropped: for "one byte over", sent is 17, kept is 16, and the first
        // byte read back is 1.
        const int kept = std::min(sent, c.capacity);
        EXPECT_EQ(ring.available(), kept) << c.name;
        std::vector<unsigned char> out(size_t(c.capacity) + 1);
        // Asking for one byte more than the capacity shows that read stops at what the ring holds.
        ASSERT_EQ(ring.read(out.data(), c.capacity + 1), kept) << c.name;
        for (int i = 0; i < kept; ++i) // the newest bytes, in order
            ASSERT_EQ(out[size_t(i)], (sent - kept + i) % 251) << c.name << " byte " << i;
        EXPECT_EQ(ring.available(), 0) << c.name;
    }
}

// take returns every pending event in push order and empties the queue, so the second take is
// empty.
TEST(FramingEventQueueTest, KeepsOrderAndNeverDropsConnectOrGone)
{
    EventQueue q;
    // Far more than the 16 slots a fixed ring would hold while the reader sleeps.
    for (int i = 0; i < 100; ++i) {
        q.push({EventType::Connect, i});
        q.push({EventType::Gone, i});
    }
    const auto events = q.take();
    ASSERT_EQ(events.size(), 200u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(events[size_t(2 * i)].type, EventType::Connect);
        EXPECT_EQ(events[size_t(2 * i)].argument, i);
        EXPECT_EQ(events[size_t(2 * i + 1)].type, EventType::Gone);
    }
    EXPECT_TRUE(q.take().empty());
}

// A Data event for a reader that already has one pending is merged into it, keeping the first
// one's place. The Data 1 after Ready is still merged, giving Data 1, Data 2, Ready.
TEST(FramingEventQueueTest, MergesPendingDataEventsPerReader)
{
    EventQueue q;
    q.push({EventType::Data, 1});
    q.push({EventType::Data, 2});
    q.push({EventType::Data, 1});
    q.push({EventType::Ready, 1});
    q.push({EventType::Data, 1});
    auto events = q.take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].argument, 1);
    EXPECT_EQ(events[1].argument, 2);
    EXPECT_EQ(events[2].type, EventType::Ready);
    // Once taken, a new data event for the reader is queued again.
    q.push({EventType::Data, 1});
    EXPECT_EQ(q.take().size(), 1u);
}

// waitUntil returns on the first of three things: a push, a wake call, or the deadline. The first
// two end it long before the 30 s deadline.
TEST(FramingEventQueueTest, WaitEndsOnPushOrWake)
{
    using namespace std::chrono;
    EventQueue q;
    const auto far = steady_clock::now() + seconds(30);
    std::thread pusher([&] { q.push({EventType::Ready, 7}); });
    q.waitUntil(far);
    pusher.join();
    EXPECT_EQ(q.take().size(), 1u);

    std::thread waker([&] { q.wake(); });
    q.waitUntil(far);
    waker.join();
    EXPECT_LT(steady_clock::now(), far);

    const auto start = steady_clock::now();
    q.waitUntil(start + milliseconds(20)); // nothing pending: the deadline ends it
    EXPECT_GE(steady_clock::now() - start, milliseconds(20));
}

// A reply is complete once a CR LF is followed by "CMD OK" or "CMD Fail". A checksum before it
// gives status 1, and textLength stops at " CKSM:", e.g. 6 for "2.2.9 ". A "CMD Fail" anywhere
// marks the reply failed and hands over the whole text with status 0.
TEST(FramingTextReplyTest, JudgesCollectedAnswers)
{
    struct Case { const char* text; bool complete; int status; std::string handedOver; bool failed; };
    const Case cases[] = {
        {"2.2.9\r\nCMD OK", true, 0, "2.2.9\r\nCMD OK", false},          // no checksum
        {"2.2.9 CKSM:1A2B\r\nCMD OK", true, 1, "2.2.9 ", false},
        {"x CKSM:1\r\nCMD OK CMD Fail", true, 0, "x CKSM:1\r\nCMD OK CMD Fail", true},
        {"bad\r\nCMD Fail", true, 0, "bad\r\nCMD Fail", true},
        {"2.2.9 CKSM:1A2B\r\nCMD O", false, 0, "", false},
        {"CMD OK", false, 0, "", false},                                  // no CR LF yet
        {"text\r\n", false, 0, "", false},
    };
    for (const Case& c : cases) {
        const auto v = judgeReply(c.text);
        EXPECT_EQ(v.complete, c.complete) << c.text;
        if (!c.complete)
            continue;
        EXPECT_EQ(v.status, c.status) << c.text;
        EXPECT_EQ(v.failed, c.failed) << c.text;
        EXPECT_EQ(std::string(c.text).substr(0, v.textLength), c.handedOver) << c.text;
    }
}

TEST(FramingTextReplyTest, SearchesPastAnEmbeddedNul)
{
    // The string is built with an explicit length of 12, so the NUL at index 2 is inside the text
    // judgeReply searches.
    const std::string text("ab\0c\r\nCMD OK", 12);
    EXPECT_TRUE(judgeReply(text).complete);
}

// Each dump line starts with an offset counted from the given base (32, then 48), followed by up
// to sixteen hex bytes and their characters, with unprintable bytes shown as '.'. The short last
// line is padded with three spaces for each of the 14 missing bytes.
TEST(FramingHexDumpTest, LinesOfSixteenWithPaddingAndCharacters)
{
    std::vector<unsigned char> data(18);
    // The bytes count up from 0x40 ('@'), and data[1] is set to 0x07 so one unprintable byte
    // appears in the character column.
    std::iota(data.begin(), data.end(), 0x40);
    data[1] = 0x07;
    const std::string dump = hexDump("Last Sent", data.data(), 18, 32);
    const std::string expected =
        "Last Sent 18 bytes \n"
        "   32   40 07 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f     @.BCDEFGHIJKLMNO\n"
        "   48   50 51" + std::string(14 * 3, ' ') + "     PQ\n";
    EXPECT_EQ(dump, expected);
}
