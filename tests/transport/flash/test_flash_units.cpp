// Pure pieces of the flash layer: request encoding, reply decoding with bounds,
// progress weighting and the image layout checks.

#include "FirmwareImage.h"
#include "FlashProtocol.h"
#include "ProgressCalculator.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <vector>

using namespace flash;

TEST(FlashRequests, EncodeLittleEndianThreeByteFields)
{
    // Fields are little-endian: 0x123456 is sent as 56 34 12.
    const Payload erase = encodeErase(0x123456);
    EXPECT_EQ(erase.length, 3);
    EXPECT_EQ(std::vector<uint8_t>(erase.bytes.begin(), erase.bytes.begin() + 3),
              (std::vector<uint8_t>{0x56, 0x34, 0x12}));

    // A 3-byte address followed by a 3-byte count: 300 = 0x00012C is sent as 2C 01 00.
    const Payload read = encodeRead(0x010203, 300);
    EXPECT_EQ(std::vector<uint8_t>(read.bytes.begin(), read.bytes.begin() + read.length),
              (std::vector<uint8_t>{0x03, 0x02, 0x01, 0x2C, 0x01, 0x00}));

    // A 4-byte value, then a 2-byte value, then two zero bytes: 8 bytes in all.
    const Payload start = encodeStartFirmware(0x11223344, 0xA1B2);
    EXPECT_EQ(std::vector<uint8_t>(start.bytes.begin(), start.bytes.begin() + start.length),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xB2, 0xA1, 0, 0}));

    std::vector<uint8_t> data(70, 0xAB);
    // 70 data bytes do not fit, so the payload is cut to kMaxPayload. Byte 2 is the high address
    // byte and data begins at byte 3.
    const Payload write = encodeWrite(0xFFFFFF, data.data(), 70);
    EXPECT_EQ(write.length, kMaxPayload) << "a write never exceeds one frame";
    EXPECT_EQ(write.bytes[2], 0xFF);
    EXPECT_EQ(write.bytes[3], 0xAB);
}

TEST(FlashReplies, SlotTableAndLetters)
{
    struct Case { int code; Slot slot; char letter; };
    const Case cases[] = {
        {35, SlotStartUserData, 'E'},  {36, SlotUserDataRecord, 'F'},     {37, SlotUnsolicitedSignal, 'G'},
        {38, SlotReset, 0},            {43, SlotBootLoc, 0},               {45, SlotUiHeader, 0},
        {47, SlotComputeCrcs, 'M'},    {55, SlotStartFirmware, 'B'},       {56, SlotFirmwareRecord, 0},
        {57, SlotLastFirmwareRecord, 'C'}, {58, SlotUnsolicitedStatus, 'A'}, {61, SlotReadFlash, 'I'},
        {62, SlotEraseSector, 'H'},    {63, SlotWriteFlash, 'J'},          {48, NoSlot, 0},
        {60, NoSlot, 0},               {34, NoSlot, 0},
        {53, NoSlot, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slotForReply(c.code), c.slot) << c.code;
        // The letter is only checked for codes that map to a slot. Letter 0 means the slot has
        // none.
        if (c.slot != NoSlot) {
            EXPECT_EQ(slotLetter(c.slot), c.letter) << c.code;
        }
    }
    EXPECT_STREQ(errorText(8), "Erase flash timed out");
    EXPECT_STREQ(errorText(9), "Reader gone");
    EXPECT_STREQ(errorText(10), "Unknown error");
}

TEST(FlashReplies, CrcReportNeedsCountAndAllWords)
{
    // 36 bytes: a count at byte 0, then eight 32-bit little-endian words from byte 4. Word i has
    // low byte 0x10+i, so font, strings, bitmap and header are words 4 to 7.
    std::vector<uint8_t> reply(36, 0);
    reply[0] = 3;
    for (int i = 0; i < 8; ++i)
        reply[4 + 4 * i] = static_cast<uint8_t>(0x10 + i);
    auto report = decodeCrcReport(reply.data(), 36);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->font(), 0x14u);
    EXPECT_EQ(report->strings(), 0x15u);
    EXPECT_EQ(report->bitmap(), 0x16u);
    EXPECT_EQ(report->header(), 0x17u);

    EXPECT_FALSE(decodeCrcReport(reply.data(), 35)) << "short reply";
    // A count of 3 is accepted and a count of 2 is rejected.
    reply[0] = 2;
    EXPECT_FALSE(decodeCrcReport(reply.data(), 36)) << "count below 3";
    EXPECT_FALSE(decodeCrcReport(nullptr, 0));
}

TEST(FlashReplies, LocationRepliesTolerateShortPayloads)
{
    // Bytes 0 to 3 decode to 0x100000 and bytes 8 to 11 to 3. An 8-byte payload has no version
    // field, so the version reads as 0.
    const uint8_t full[12] = {0x00, 0x00, 0x10, 0x00, 7, 0, 0, 0, 3, 0, 0, 0};
    const UiHeaderLocation ui = decodeUiHeaderLocation(full, 12);
    EXPECT_EQ(ui.location, 0x100000u);
    EXPECT_EQ(ui.formatVersion, 3u);
    EXPECT_EQ(decodeUiHeaderLocation(full, 8).formatVersion, 0u) << "missing version reads as old style";

    ASSERT_TRUE(decodeBootloaderLocation(full, 4));
    EXPECT_EQ(decodeBootloaderLocation(full, 4)->location, 0x100000u);
    // The bootloader location needs all 4 address bytes; 3 bytes give no value.
    EXPECT_FALSE(decodeBootloaderLocation(full, 3));
}

TEST(FlashReplies, ReadReplyCountIsBoundedByLengthAndExpectation)
{
    struct Case { int payloadLength; int stillExpected; int count; };
    // Payload 62 with 300 still expected gives 60: two payload bytes are not data. The count is
    // capped by the expectation (16), and 2 bytes give 0. Lengths of 1, 0, 63 or below zero give
    // -1, and an expectation of 0 gives 0.
    const Case cases[] = {
        {62, 300, 60}, {62, 16, 16}, {2, 10, 0}, {1, 10, -1}, {0, 10, -1}, {63, 300, -1},
        {-5, 10, -1}, {10, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readReplyDataCount(c.payloadLength, c.stillExpected), c.count)
            << c.payloadLength << "/" << c.stillExpected;
}

TEST(FlashProgress, WeightedSteps)
{
    const ProgressCalculator fw(7, progress::kFirmwareWeights);
    const ProgressCalculator boot(1, progress::kBootloaderWeights);
    struct Case { const ProgressCalculator* calc; int step; long long done; long long total; unsigned value; };
    // Half of step 5 gives 73. done > total is clamped to the step's end (step 3 gives 53). Steps
    // 7 and -1 are out of range and give 0. For the bootloader, 59/6144 truncates to 0 and
    // 3072/6144 gives 50.
    const Case at[] = {
        {&fw, 5, 500, 1000, 73},  {&fw, 0, 0, 10, 0},     {&fw, 3, 11, 10, 53}, {&fw, 6, 999, 1000, 89},
        {&fw, 7, 1, 1, 0},        {&fw, -1, 1, 1, 0},     {&boot, 0, 6144, 6144, 100},
        {&boot, 0, 59, 6144, 0},  {&boot, 0, 3072, 6144, 50},
    };
    for (const Case& c : at)
        EXPECT_EQ(c.calc->progressAt(c.step, c.done, c.total), c.value) << c.step << " " << c.done;

    EXPECT_EQ(fw.progressAtPercent(0, 100), 14u);
    EXPECT_EQ(fw.progressAtPercent(4, 100), 67u);
    // Percent values of 0 and 101 on step 1 both give 14, the value at the end of step 0. Step 9
    // is out of range and gives 0.
    EXPECT_EQ(fw.progressAtPercent(1, 0), 14u);
    EXPECT_EQ(fw.progressAtPercent(1, 101), 14u);
    EXPECT_EQ(fw.progressAtPercent(6, 100), 90u);
    EXPECT_EQ(fw.progressAtPercent(9, 50), 0u);
}

TEST(FlashImageLayout, AcceptsBuiltImages)
{
    const std::vector<uint8_t> img = testimg::firmware({});
    FirmwareImage fw;
    ASSERT_TRUE(fw.parse(img.data(), img.size())) << fw.problem();
    EXPECT_EQ(fw.tocCount(), 2u);
    EXPECT_FALSE(fw.hasUserData());
    EXPECT_TRUE(fw.hasUiHeader());
    EXPECT_TRUE(fw.checkUiLayout()) << fw.problem();
    EXPECT_EQ(fw.bodyLength(), 1000u);
    EXPECT_EQ(fw.blockWord(), 1u);

    testimg::Options noUi;
    noUi.withUi = false;
    noUi.userData = 40;
    // An image without UI but with 40 bytes of user data still parses, and it reports that user
    // data.
    const std::vector<uint8_t> old = testimg::firmware(noUi);
    ASSERT_TRUE(fw.parse(old.data(), old.size())) << fw.problem();
    EXPECT_TRUE(fw.hasUserData());
}

// Every field that places something in the image is checked against the image
// size, in 64-bit arithmetic, so huge values cannot wrap around.
TEST(FlashImageLayout, RejectsEveryRangeOutsideTheImage)
{
    const std::vector<uint8_t> good = testimg::firmware({});
    // The header (24 bytes) plus two 16-byte TOC entries puts the program block at byte 56.
    const size_t block = 24 + 16 * 2;
    const size_t ui = block + 140 + 1000;
    struct Case { const char* name; size_t offset; uint32_t value; bool programPart; };
    const Case cases[] = {
        {"toc count", 4, 0xFFFF0001u, true},
        {"body length", block, 0xFFFFFFF0u, true},
        {"body length +1", block, static_cast<uint32_t>(good.size() - ui + 116 + 1), true},
        {"font location", ui + 16, 0xFFFFFFF0u, false},
        {"bitmap size", ui + 36, 0xFFFFFFFFu, false},
        {"strings size", ui + 48, static_cast<uint32_t>(good.size()), false},
        {"header area", ui + 100, static_cast<uint32_t>(good.size()), false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> img = good;
        testimg::putU32(img, c.offset, c.value);
        FirmwareImage fw;
        // Each patched copy must fail either parse or the UI check, and it must leave a problem
        // text. For UI fields, parse alone still succeeds.
        const bool ok = fw.parse(img.data(), img.size()) && fw.checkUiLayout();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(fw.problem().empty()) << c.name;
        if (!c.programPart) {
            EXPECT_TRUE(fw.parse(img.data(), img.size())) << c.name << ": program part is still fine";
        }
    }
    FirmwareImage fw;
    // Images cut inside the header, inside the TOC, or one byte short of the end of the 140-byte
    // block are all rejected.
    for (size_t size : {size_t(0), size_t(23), size_t(24 + 16 * 2), block + 139})
        EXPECT_FALSE(fw.parse(good.data(), size)) << size;
    EXPECT_FALSE(fw.parse(nullptr, 100));
}

TEST(FlashImageLayout, MissingUiHeaderIsNotAnError)
{
    std::vector<uint8_t> img = testimg::firmware({});
    const size_t uiStart = 24 + 32 + 140 + 1000;
    // 115 bytes after the UI start are too few for a UI header. The image therefore reads as
    // having none, and the UI check passes.
    img.resize(uiStart + 115);
    FirmwareImage fw;
    ASSERT_TRUE(fw.parse(img.data(), img.size()));
    EXPECT_FALSE(fw.hasUiHeader());
    EXPECT_TRUE(fw.checkUiLayout());
}
