// The flash dialogue of the download workers against an in-process reader that
// answers on its own thread: what is erased, written and sent, the progress the
// facade sees, and every failure path with its error code.

#include "FakeFlashReader.h"
#include "FirmwareImage.h"
#include "FlashReplySlots.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <thread>

using namespace fakeflash;
using namespace std::chrono;
using ryn::test::LogCapture;

namespace {

// Short waits for the whole binary (before anything reads the scale); a scale
// given from outside wins. Not shorter: the reader's thread has 1.25 s for a
// reply whose 5 s time-out (erase, locations, reads) must not run out.
const bool kScaled = (setenv("RYN_TIME_SCALE", "0.25", 0), true);

// Bootloader images are not parsed, so a byte pattern derived from the index is enough to spot
// misplaced or missing bytes.
std::vector<uint8_t> bootImage(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// Reads a three-byte little-endian value from the start of p, which must hold at least three
// bytes.
uint32_t le3(const std::vector<uint8_t>& p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Bytes written by all write requests, and the first write address.
size_t writtenBytes(const FakeFlashReader& r)
{
    size_t n = 0;
    for (const Request& q : r.requests())
        n += q.code == 31 ? q.payload.size() - 3 : 0;
    return n;
}

std::vector<int> values(const std::vector<Event>& events)
{
    std::vector<int> v;
    for (const Event& e : events)
        v.push_back(e.value);
    return v;
}

// Compares n image bytes starting at offset from with flash starting at at. The caller keeps both
// ranges in bounds.
bool equalRange(const std::vector<uint8_t>& flash, uint32_t at, const std::vector<uint8_t>& img, size_t from, size_t n)
{
    return std::equal(img.begin() + from, img.begin() + from + n, flash.begin() + at);
}

struct FlashDialogue : ::testing::Test {
    LogCapture log{QsLogging::InfoLevel}; // first: outlives the threads below
    FakeFlashReader reader;
    // Declared after reader, so it is destroyed first. Its destructor stops the download worker
    // and then the reader's responder thread, before the reader itself goes.
    TestFlashMgr mgr{reader};

    // Starts a download and blocks until it ends, with waitEnd's default 20 s limit.
    void run(const std::vector<uint8_t>& image, bool firmware)
    {
        ASSERT_EQ(mgr.start(image, firmware), 0);
        ASSERT_TRUE(mgr.waitEnd()) << "download did not end";
    }
};

} // namespace

// ---- bootloader ---------------------------------------------------------------

TEST_F(FlashDialogue, BootloaderIsErasedWrittenAndCompletesWithTheLastChunk)
{
    const auto image = bootImage(6144);
    run(image, false);
    EXPECT_EQ(mgr.endKind(), 1);
    // A 6144-byte image needs one sector erase. The second request's three-byte address must be
    // the bootloader location the reader reported.
    ASSERT_EQ(reader.count(30), 1);
    EXPECT_EQ(le3(reader.requests()[1].payload), reader.bootLocation);
    EXPECT_EQ(writtenBytes(reader), 6144u);
    EXPECT_TRUE(equalRange(reader.flash, reader.bootLocation, image, 0, image.size()));

    const auto events = mgr.events();
    ASSERT_GE(events.size(), 3u);
    // The first callback has value 1. The values after it may only rise, and the last callback is
    // the completion.
    EXPECT_EQ(events.front().value, 1);
    EXPECT_TRUE(std::is_sorted(events.begin() + 1, events.end(), [](auto& a, auto& b) { return a.value < b.value; }))
        << "rises with the confirmed chunks";
    EXPECT_EQ(events.back().kind, 1);
    // The expected count is 6144 bytes in writes of 59, rounded up: (6144 + 58) / 59 = 105.
    EXPECT_EQ(reader.count(31), (6144 + 58) / 59);
    EXPECT_TRUE(log.waitFor("Write bootloader done", std::chrono::seconds(5)));
}

TEST_F(FlashDialogue, BootloaderLengthsRoundUpWithErasedPaddingAndSectorCounts)
{
    struct Case { size_t size; int sectors; size_t written; };
    // Lengths round up to a multiple of four, and 64 KiB is one sector. So 6146 writes 6148 bytes
    // in one sector, 65536 fills exactly one sector, and 65537 writes 65540 bytes over two.
    for (const Case c : {Case{6146, 1, 6148}, Case{65536, 1, 65536}, Case{65537, 2, 65540}}) {
        // Each case gets a fresh reader and manager, so request counts and flash start clean.
        FakeFlashReader r;
        TestFlashMgr m(r);
        const auto image = bootImage(c.size);
        ASSERT_EQ(m.start(image, false), 0);
        ASSERT_TRUE(m.waitEnd());
        EXPECT_EQ(m.endKind(), 1) << c.size;
        EXPECT_EQ(r.count(30), c.sectors) << c.size;
        EXPECT_EQ(writtenBytes(r), c.written) << c.size;
        for (size_t i = c.size; i < c.written; ++i)
            EXPECT_EQ(r.flash[r.bootLocation + i], 0xFF) << "padding past the image must be erased bytes";
    }
}

// ---- new style ------------------------------------------------------------------

TEST_F(FlashDialogue, NewStyleRewritesEveryDifferingSectionAndChecksTheCrcs)
{
    // Default options give three UI sections plus the header area, none of them preloaded, so
    // every one of them differs.
    const auto image = testimg::firmware({});
    FirmwareImage fw;
    ASSERT_TRUE(fw.parse(image.data(), image.size()));
    run(image, true);
    ASSERT_EQ(mgr.endKind(), 1) << log.text().toStdString();

    // Section locations are relative to the UI header, which sits at u in the image and at
    // uiLocation in flash.
    const uint64_t u = fw.uiHeaderOffset();
    for (int id = 0; id < 3; ++id) {
        const auto s = fw.section(id);
        EXPECT_TRUE(equalRange(reader.flash, reader.uiLocation + s.location, image, u + s.location, s.size)) << id;
        EXPECT_GT(mgr.getSectionTransferInfo(id)->chunkCount, 0u) << id;
    }
    EXPECT_TRUE(equalRange(reader.flash, reader.uiLocation, image, u, testimg::kUiHeaderArea));
    // Id 3 is the UI header area, counted apart from the three sections.
    EXPECT_GT(mgr.getSectionTransferInfo(3)->chunkCount, 0u);
    EXPECT_EQ(reader.count(46), 2) << "CRCs fetched before and after writing";
    EXPECT_TRUE(log.contains("Header section CRCs good"));

    const auto block = reader.programBlock();
    ASSERT_EQ(block.size(), fw.programBlockSize());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + fw.programBlockOffset()));
    const auto requests = reader.requests();
    // The reset request (19) ends the dialogue and repeats the payload of the request just before
    // it.
    EXPECT_EQ(requests.back().code, 19);
    EXPECT_EQ(requests.back().payload, requests[requests.size() - 2].payload) << "reset carries the last record";

    EXPECT_EQ(mgr.getSectionCount(), 3);
    // The name of section 1 starts 128 bytes into the names buffer.
    EXPECT_STREQ(mgr.getSectionNames() + 128, "Bmp");
    EXPECT_EQ(mgr.getImageSectionRecords()[3], fw.section(1).location);

    const auto v = values(mgr.events());
    // These are the progress milestones of the new-style path. Each must appear, and the whole
    // sequence must rise to 100.
    for (int expected : {1, 14, 43, 53, 66, 67})
        EXPECT_NE(std::find(v.begin(), v.end(), expected), v.end()) << expected;
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(v.back(), 100);
}

TEST_F(FlashDialogue, NewStyleWithNothingDifferentErasesNothing)
{
    const auto image = testimg::firmware({});
    // With the UI data already in flash, every section CRC matches. So only one CRC report is
    // fetched, and nothing is erased or written.
    reader.preload(image);
    run(image, true);
    ASSERT_EQ(mgr.endKind(), 1) << log.text().toStdString();
    EXPECT_EQ(reader.count(30), 0);
    EXPECT_EQ(reader.count(31), 0);
    EXPECT_EQ(reader.count(46), 1);
    // The program block still goes out: its 1140 bytes make 18 full records of 62 and a last
    // record of 24.
    EXPECT_EQ(reader.count(24), 18); // (140 + 1000) / 62
    for (int id = 0; id < 4; ++id)
        EXPECT_EQ(mgr.getSectionTransferInfo(id)->chunkCount, 0u) << id;
    const auto v = values(mgr.events());
    ASSERT_GE(v.size(), 7u);
    // The first six callbacks are exactly the milestones, in order, even with nothing to write.
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 6), (std::vector<int>{1, 14, 43, 53, 66, 67}));
}

TEST_F(FlashDialogue, NewStyleRewritesACorruptedSectionAndTheHeader)
{
    const auto image = testimg::firmware({});
    FirmwareImage fw;
    ASSERT_TRUE(fw.parse(image.data(), image.size()));
    reader.preload(image);
    // Flipping one bitmap byte breaks only that section's CRC.
    reader.flash[reader.uiLocation + fw.section(1).location + 5] ^= 0x55;
    run(image, true);
    ASSERT_EQ(mgr.endKind(), 1) << log.text().toStdString();
    EXPECT_EQ(reader.count(30), 2) << "bitmap sector and header sector";
    EXPECT_TRUE(log.contains("CRC indicates write section Bmp(1) corrupted"));
    // The font section is left alone and gets no transfer chunks.
    EXPECT_EQ(mgr.getSectionTransferInfo(0)->chunkCount, 0u);
    EXPECT_GT(mgr.getSectionTransferInfo(1)->chunkCount, 0u);
}

TEST_F(FlashDialogue, ProgramBlockIsCutIntoFullRecordsAndOneLastRecord)
{
    struct Case { uint32_t body; int records; size_t last; };
    // A program block of 140 + 46 = 186 bytes is exactly three 62-byte records plus an empty last
    // record. A block of 140 + 60 = 200 bytes leaves 14 bytes for the last record.
    for (const Case c : {Case{46, 3, 0}, Case{60, 3, 14}}) {
        FakeFlashReader r;
        TestFlashMgr m(r);
        testimg::Options o;
        o.body = c.body;
        o.withUi = false;
        const auto image = testimg::firmware(o);
        ASSERT_EQ(m.start(image, true), 0);
        ASSERT_TRUE(m.waitEnd());
        EXPECT_EQ(m.endKind(), 1) << c.body;
        EXPECT_EQ(r.count(24), c.records) << c.body;
        ASSERT_EQ(r.count(25), 1);
        for (const Request& q : r.requests()) {
            if (q.code == 25) {
                EXPECT_EQ(q.payload.size(), c.last) << c.body;
            }
        }
    }
}

// ---- old style ------------------------------------------------------------------

TEST_F(FlashDialogue, OldStyleStreamsProgramBlockThenUserDataWithCappedProgress)
{
    testimg::Options o;
    o.withUi = false;
    o.userData = 200;
    const auto image = testimg::firmware(o);
    // A UI format of 2 selects the old-style path, and here no erase, read or CRC request may
    // appear.
    reader.uiFormat = 2;
    run(image, true);
    ASSERT_EQ(mgr.endKind(), 1) << log.text().toStdString();
    EXPECT_EQ(reader.count(30) + reader.count(29) + reader.count(46), 0);
    ASSERT_EQ(reader.count(16), 1);
    for (const Request& q : reader.requests()) {
        if (q.code == 16) {
            // Request 16 announces the user data length as four little-endian bytes, so 200
            // becomes {200, 0, 0, 0}.
            EXPECT_EQ(q.payload, (std::vector<uint8_t>{200, 0, 0, 0}));
        }
    }
    EXPECT_EQ(reader.userData(), std::vector<uint8_t>(image.end() - 200, image.end()));
    // The 200 user data bytes go out in four messages.
    EXPECT_EQ(reader.count(17), 4);
    const auto v = values(mgr.events());
    ASSERT_GE(v.size(), 3u);
    // Every callback between the first one and the completion stays within 80 to 89.
    for (size_t i = 1; i + 1 < v.size(); ++i)
        EXPECT_TRUE(v[i] >= 80 && v[i] <= 89) << v[i];
    EXPECT_EQ(v.back(), 100);
}

TEST_F(FlashDialogue, UnansweredUiHeaderLocationMeansOldStyle)
{
    testimg::Options o;
    o.withUi = false;
    // The reader ignores the UI header location query, so the manager times out, falls back to the
    // old style and reads nothing.
    reader.answerUiLocation = false;
    run(testimg::firmware(o), true);
    EXPECT_EQ(mgr.endKind(), 1);
    EXPECT_TRUE(log.contains("Old style firmware upgrade because we timed out waitng for UIDataHeaderLocation"));
    EXPECT_EQ(reader.count(29), 0);
}

// ---- failure paths ------------------------------------------------------------------

struct FailureCase {
    const char* name;
    bool firmware;
    // Runs before the image is built, so a case can set reader knobs and image options alike.
    std::function<void(FakeFlashReader&, testimg::Options&)> setup;
    // The value the failure callback must report.
    int error;
    const char* logLine;
    int lastCode; // the last request the reader saw (-1: none at all)
};

// Keeps the test listing short: a case prints as its name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FlashFailures : public ::testing::TestWithParam<FailureCase> {};

// Each case builds its own log capture, reader and manager. The capture is made first, so it
// outlives their threads.
TEST_P(FlashFailures, EndWithTheirErrorAndSendNothingFurther)
{
    const FailureCase& c = GetParam();
    LogCapture log(QsLogging::InfoLevel);
    FakeFlashReader reader;
    TestFlashMgr mgr(reader);
    testimg::Options o;
    c.setup(reader, o);
    const auto image = c.firmware ? testimg::firmware(o) : bootImage(6144);
    ASSERT_EQ(mgr.start(image, c.firmware), 0);
    ASSERT_TRUE(mgr.waitEnd());
    EXPECT_EQ(mgr.endKind(), 0);
    EXPECT_EQ(mgr.endValue(), c.error);
    EXPECT_TRUE(log.waitFor(c.logLine, std::chrono::seconds(5))) << log.text().toStdString();
    // The worker has ended: every request it made is in the log.
    mgr.stopDownloadWorker();
    const auto requests = reader.requests();
    // A value of -1 means the download failed before sending anything, as with an image whose
    // table of contents runs past its end.
    if (c.lastCode < 0) {
        EXPECT_TRUE(requests.empty());
    } else {
        ASSERT_FALSE(requests.empty()) << "no request at all";
        EXPECT_EQ(requests.back().code, c.lastCode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flash, FlashFailures,
    ::testing::Values(
        FailureCase{"WriteTimeout", false, [](auto& r, auto&) { r.silentFromNth[31] = 3; }, 5,
                    "Error - flash write timed out (3 cycles", 31},
        FailureCase{"BadWriteStatus", false, [](auto& r, auto&) { r.badWriteAtNth = 2; }, 5, "Bad write: 1", 31},
        FailureCase{"BadEraseStatus", false, [](auto& r, auto&) { r.statusFor[62] = 2; }, 8, "Bad erase: 2", 30},
        FailureCase{"EraseTimeout", false, [](auto& r, auto&) { r.silentFromNth[30] = 1; }, 8,
                    "Error - sector erase timed out while working on 0", 30},
        FailureCase{"NoBootloaderLocation", false, [](auto& r, auto&) { r.silentFromNth[42] = 1; }, 5,
                    "Unable to retreive bootloader location", 42},
        FailureCase{"BootloaderPastFlashEnd", false, [](auto& r, auto&) { r.bootLocation = 0xFFF000; }, 1,
                    "does not fit in flash", 42},
        // A reader that leaves fails the download as ReaderGone (9), whichever
        // request meets it and whether its removal ends a wait or a send finds it
        // gone; a send that fails while the reader stays is an error (5).
        FailureCase{"ReaderGoneMidWrite", false, [](auto& r, auto&) { r.goneAtNth[31] = 5; }, 9,
                    "gone while waiting for response from 31", 31},
        FailureCase{"SendFails", true, [](auto& r, auto&) { r.sendFailsAtNth[24] = 2; }, 5,
                    "Unable to send request 24", 24},
        FailureCase{"SendOfRecordFindsReaderGone", true, [](auto& r, auto&) { r.sendGoneAtNth[24] = 2; }, 9,
                    "Unable to send request 24 to reader 7: the reader has gone", 24},
        FailureCase{"SendOfEraseFindsReaderGone", false, [](auto& r, auto&) { r.sendGoneAtNth[30] = 1; }, 9,
                    "Unable to send request 30 to reader 7: the reader has gone", 30},
        FailureCase{"SendOfReadFindsReaderGone", true, [](auto& r, auto&) { r.sendGoneAtNth[29] = 1; }, 9,
                    "Unable to send request 29 to reader 7: the reader has gone", 29},
        FailureCase{"SendOfResetFindsReaderGone", true, [](auto& r, auto&) { r.sendGoneAtNth[19] = 1; }, 9,
                    "Unable to send request 19 to reader 7: the reader has gone", 19},
        FailureCase{"ReaderGoneAtTheResetAfterARefusedLastRecord", true,
                    [](auto& r, auto& o) {
                        // The expected error stays 6, from the refused last record, even though
                        // the reset that follows finds the reader gone.
                        o.withUi = false;
                        o.patch = [](size_t, auto& v) { v[24 + 32 + 8] ^= 1; }; // program CRC no longer matches
                        r.sendGoneAtNth[19] = 1;
                    },
                    6, "Unable to reset firmware", 19},
        FailureCase{"CrcMismatchAfterWrite", true, [](auto& r, auto&) { r.crcDelta = 1; }, 6,
                    "font  bmp  string  header  CRC error", 46},
        FailureCase{"UiHeaderUnreadable", true, [](auto& r, auto&) { r.silentFromNth[29] = 1; }, 7,
                    "Failed to read UI data header from flash", 29},
        FailureCase{"UiDataPastFlashEnd", true, [](auto& r, auto&) { r.uiLocation = 0xFF0000; }, 1,
                    "does not fit in flash", 44},
        FailureCase{"BadImage", true, [](auto&, auto& o) { o.patch = [](size_t u, auto& v) { testimg::putU32(v, u + 16, 0xFFFFFFF0); }; }, 1,
                    "Invalid firmware image: font section runs past the image", 44},
        FailureCase{"TruncatedImage", true, [](auto&, auto& o) { o.patch = [](size_t, auto& v) { v[7] = 0xFF; }; }, 1,
                    "Invalid firmware image: table of contents runs past the image", -1},
        FailureCase{"EmptyTocOldStyle", true,
                    [](auto& r, auto& o) { r.uiFormat = 2; o.tocCount = 0; o.withUi = false; }, 3,
                    "empty table of contents", 44},
        FailureCase{"ReplyFromAnotherReader", false, [](auto& r, auto&) { r.replyHandle = 8; }, 5,
                    "dropped: the request went to another reader", 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashDialogue, BadLastRecordStatusFailsButStillResets)
{
    testimg::Options o;
    o.withUi = false;
    auto image = testimg::firmware(o);
    // With the default two table entries, the program block starts at 24 + 32, and its body CRC
    // sits 8 bytes into it.
    image[24 + 32 + 8] ^= 1; // program CRC in the block head no longer matches
    run(image, true);
    EXPECT_EQ(mgr.endKind(), 0);
    EXPECT_EQ(mgr.endValue(), 6);
    EXPECT_TRUE(log.contains("firmware CRC error"));
    EXPECT_TRUE(log.contains("LastFWRecord Rsp: 1 (bad)"));
    // Waits for the reset instead of reading the request list at once, since the end may be
    // reported before the reset is sent.
    ASSERT_TRUE(reader.waitForRequest(19)) << "no reset";
    EXPECT_EQ(reader.requests().back().code, 19);
}

TEST_F(FlashDialogue, UnansweredReadIsAskedAFewTimesThenGivenUp)
{
    // No read is ever answered, so the UI header read is tried three times before the download
    // fails with 7.
    reader.silentFromNth[29] = 1;
    run(testimg::firmware({}), true);
    EXPECT_EQ(mgr.endValue(), 7);
    EXPECT_EQ(reader.count(29), 3);
}

// Reads go in pieces of at most 300 bytes with no empty trailing request, and
// return the total; replies with a length byte below 2 are dropped, not copied.
TEST_F(FlashDialogue, ReadsArePiecesOfAtMost300AndReturnTheTotal)
{
    // A known pattern at 0x40000, so each read can be checked byte for byte.
    for (uint32_t i = 0; i < 700; ++i)
        reader.flash[0x40000 + i] = static_cast<uint8_t>(i * 3);
    struct Case { int length; std::vector<uint32_t> pieces; };
    // 601 bytes split into 300, 300 and 1, with no empty fourth request.
    for (const Case& c : {Case{116, {116}}, Case{600, {300, 300}}, Case{601, {300, 300, 1}}}) {
        const int before = static_cast<int>(reader.requests().size());
        // Eight guard bytes of 0xEE past the requested length reveal any copy beyond it.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.length) + 8, 0xEE);
        EXPECT_EQ(mgr.readFlash(0x40000, buffer.data(), c.length), c.length);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.length, reader.flash.begin() + 0x40000));
        EXPECT_EQ(buffer[static_cast<size_t>(c.length)], 0xEE) << "copied past the end";
        std::vector<uint32_t> pieces;
        const auto requests = reader.requests();
        for (size_t i = static_cast<size_t>(before); i < requests.size(); ++i)
            pieces.push_back(le3(std::vector<uint8_t>(requests[i].payload.begin() + 3, requests[i].payload.end())));
        EXPECT_EQ(pieces, c.pieces) << c.length;
    }
    // A length byte of 1 is below the minimum of 2, so the replies are dropped and the read
    // returns 0.
    reader.readReplyLength = 1;
    uint8_t buffer[16];
    EXPECT_EQ(mgr.readFlash(0x40000, buffer, 16), 0);
    EXPECT_TRUE(log.contains("Read reply with bad length 1 dropped"));
}

TEST_F(FlashDialogue, ReaderGoneEndsTheWaitAtOnce)
{
    // The reader vanishes at the very first write, so the wait ends with error 9 instead of
    // running out.
    reader.goneAtNth[31] = 1;
    run(bootImage(6144), false);
    EXPECT_EQ(mgr.endValue(), 9);
    // The removal ended the wait, not the write time-out (which says nothing of it).
    EXPECT_TRUE(log.contains("gone while waiting for response from 31")) << "waited for the write time-out";
}

TEST_F(FlashDialogue, RefusedStartsReportMinusTwo)
{
    // A null image or a zero length is refused with -2 before any request is sent.
    EXPECT_EQ(mgr.WriteFirmware(nullptr, 10, 0), -2);
    const uint8_t byte = 0;
    EXPECT_EQ(mgr.WriteFirmware(&byte, 0, 0), -2);
    // With pinReader failing there is no reader to download to, and that is also -2.
    mgr.pinnable = false;
    EXPECT_EQ(mgr.WriteBootloader(&byte, 1, 0), -2);
    EXPECT_TRUE(log.contains("No reader 0 to download to"));
    EXPECT_TRUE(reader.requests().empty());
}

TEST_F(FlashDialogue, SectionTransferInfoRejectsUnknownIds)
{
    // Ids run from 0 to 3, so 4 is rejected. Before any download there are no names and no
    // sections.
    EXPECT_EQ(mgr.getSectionTransferInfo(4), nullptr);
    EXPECT_TRUE(log.contains("Unknown section, ignored 4"));
    EXPECT_EQ(mgr.getSectionNames(), nullptr);
    EXPECT_EQ(mgr.getSectionCount(), 0);
}

// ---- reply mailbox ----------------------------------------------------------------

TEST(FlashSlots, LateReplyNeverSatisfiesALaterWait)
{
    FlashReplySlots mailbox;
    // Pinning reader 7 makes replies from any other handle count as OtherReader.
    mailbox.pin(7);
    const uint8_t status[1] = {0};
    mailbox.arm(flash::SlotWriteFlash);
    // Armed but unanswered, the wait runs out after 1 ms.
    EXPECT_EQ(mailbox.wait(flash::SlotWriteFlash, milliseconds(1)), FlashReplySlots::Outcome::TimedOut);
    // After disarm, a late reply finds no request and is dropped, so the next armed wait still
    // times out.
    mailbox.disarm(flash::SlotWriteFlash);
    EXPECT_EQ(mailbox.deliver(flash::SlotWriteFlash, 7, status, 1), FlashReplySlots::Delivery::NoRequest);
    mailbox.arm(flash::SlotWriteFlash);
    EXPECT_EQ(mailbox.wait(flash::SlotWriteFlash, milliseconds(1)), FlashReplySlots::Outcome::TimedOut);
    // A reply from reader 8 neither completes nor cancels the wait. The reply from 7 then
    // completes it.
    EXPECT_EQ(mailbox.deliver(flash::SlotWriteFlash, 8, status, 1), FlashReplySlots::Delivery::OtherReader);
    EXPECT_EQ(mailbox.deliver(flash::SlotWriteFlash, 7, status, 1), FlashReplySlots::Delivery::Completed);
    EXPECT_EQ(mailbox.wait(flash::SlotWriteFlash, milliseconds(1)), FlashReplySlots::Outcome::Answered);
}

TEST(FlashSlots, StatusStaysWithItsOwnSlot)
{
    FlashReplySlots mailbox;
    mailbox.pin(7);
    mailbox.arm(flash::SlotLastFirmwareRecord);
    const uint8_t bad[1] = {1};
    const uint8_t other[1] = {0};
    ASSERT_EQ(mailbox.deliver(flash::SlotLastFirmwareRecord, 7, bad, 1), FlashReplySlots::Delivery::Completed);
    // A frame for another slot must not overwrite the status kept for the last record.
    mailbox.deliver(flash::SlotWriteFlash, 7, other, 1); // an unrelated frame afterwards
    EXPECT_EQ(mailbox.reply(flash::SlotLastFirmwareRecord).status, 1);
}

TEST(FlashSlots, ReadRepliesCopyAtMostWhatIsExpected)
{
    FlashReplySlots mailbox;
    mailbox.pin(7);
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint8_t payload[62];
    std::memset(payload, 0x11, sizeof payload);
    // Expects 10 bytes. A reply with length 1 is rejected, a short reply is Partial, and a full
    // reply completes with the copy capped at 10.
    mailbox.armRead(buffer, 10);
    EXPECT_EQ(mailbox.deliver(flash::SlotReadFlash, 7, payload, 1), FlashReplySlots::Delivery::BadLength);
    EXPECT_EQ(mailbox.deliver(flash::SlotReadFlash, 7, payload, 8), FlashReplySlots::Delivery::Partial);
    EXPECT_EQ(mailbox.deliver(flash::SlotReadFlash, 7, payload, 62), FlashReplySlots::Delivery::Completed);
    EXPECT_EQ(mailbox.readReceived(), 10);
    EXPECT_EQ(buffer[9], 0x11);
    EXPECT_EQ(buffer[10], 0xEE) << "copied past the expected length";
    // Once the read is complete the slot is no longer armed, so an extra reply finds no request.
    EXPECT_EQ(mailbox.deliver(flash::SlotReadFlash, 7, payload, 62), FlashReplySlots::Delivery::NoRequest);
}

TEST(FlashSlots, GoneWakesOnlyAWaitForThatReader)
{
    FlashReplySlots mailbox;
    mailbox.pin(7);
    mailbox.arm(flash::SlotEraseSector);
    // Gone for reader 8 must not wake the wait for reader 7. Only the second call does.
    std::thread other([&] {
        mailbox.readerGone(8);
        mailbox.readerGone(7);
    });
    // Woken by the removal: a wait that ran out would say TimedOut.
    EXPECT_EQ(mailbox.wait(flash::SlotEraseSector, seconds(20)), FlashReplySlots::Outcome::Gone);
    other.join();
    EXPECT_TRUE(mailbox.pinnedGone());
    // Pinning a new reader clears the gone flag of the previous one.
    mailbox.pin(9);
    EXPECT_FALSE(mailbox.pinnedGone()) << "a new download starts afresh";
}

// ---- facade ---------------------------------------------------------------------

#include "FWUpdateLib.h"

namespace {
void ignoreProgress(int, int, int) {}
} // namespace

TEST(FlashFacade, AFailedStartClearsTheCallbackSoTheNextDownloadIsAdmitted)
{
    LogCapture log(QsLogging::InfoLevel);
    // The library has no device attached, so every start below fails. The return value is 0 each
    // time, and the log tells the outcomes apart.
    FWUpdateLib lib(nullptr, nullptr);
    unsigned char byte = 0;
    // A zero-length firmware is refused quietly, with no error logged.
    EXPECT_EQ(lib.UpgradeFirmware(&byte, 0, ignoreProgress, 0), 0);
    EXPECT_FALSE(log.contains("Error"));
    EXPECT_EQ(lib.UpgradeFirmware(&byte, 1, ignoreProgress, 0), 0); // no reader attached
    EXPECT_EQ(lib.UpgradeBootloader(&byte, 1, ignoreProgress, 0), 0);
    EXPECT_EQ(log.count("Error: Unable to write firmware to device"), 1);
    EXPECT_EQ(log.count("Error: Unable to start writing bootloader to device"), 1);
    // If the failed start had left its callback set, the next start would have been refused as
    // still in progress.
    EXPECT_FALSE(log.contains("still in progress"));
}
