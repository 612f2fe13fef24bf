// The manager's fixed tables and conversions: state names, cause texts, progress
// bar values and the command line the sender writes.

#include "upgrade/CommandSender.h"
#include "upgrade/FwUpdateMgr.h"
#include "upgrade/UpgradeStates.h"

#include <gtest/gtest.h>

TEST(UpgradeTables, StateNames)
{
    EXPECT_STREQ(stateName(UP_STATE_IDLE), "UP_STATE_IDLE");
    EXPECT_STREQ(stateName(UP_STATE_FIX_BRANDNAME), "UP_STATE_FIX_BRANDNAME");
    EXPECT_STREQ(stateName(UP_STATE_VALIDATE_RESET_BRANDNAME), "UP_STATE_VALIDATE_RESET_BRANDNAME");
    // 35 has always been logged with the text of 34.
    EXPECT_STREQ(stateName(UP_STATE_VALIDATE_FIX_BRANDNAME), "UP_STATE_VALIDATE_RESET_BRANDNAME");
    // Values past the table, above it or negative, give the unknown name rather than an
    // out-of-range read.
    EXPECT_STREQ(stateName(36), "UP_STATE_UNKNOWN");
    EXPECT_STREQ(stateName(-1), "UP_STATE_UNKNOWN");
}

TEST(UpgradeTables, CauseTexts)
{
    EXPECT_EQ(swCauseText(SW_NO_ERROR), "SW_NO_ERROR: No error");
    EXPECT_EQ(swCauseText(SW_CORRUPT_BRANDNAME), "SW_CORRUPT_BRANDNAME: Invalid brandname string");
    EXPECT_EQ(swCauseText(SW_SEND_COMMAND_LOGIC_ERROR),
              "SW_SEND_COMMAND_LOGIC_ERROR: Send command log error, check log for 'sendCommand' errors");
    // Software causes outside the table, 18 or negative, share one unknown text; firmware causes
    // below do the same with their own text.
    EXPECT_EQ(swCauseText(18), "SW_UNKNOWN: Unknown cause code");
    EXPECT_EQ(swCauseText(-1), "SW_UNKNOWN: Unknown cause code");
    EXPECT_EQ(fwCauseText(0), "No error");
    EXPECT_EQ(fwCauseText(6), "Failed CRC");
    EXPECT_EQ(fwCauseText(8), "Erase flash timed out");
    EXPECT_EQ(fwCauseText(9), "Unknown FW cause code");
    EXPECT_EQ(fwCauseText(-1), "Unknown FW cause code");
}

TEST(UpgradeTables, ProgressBarValues)
{
    struct Case
    {
        int percent, bootloader, firmware;
    };
    // The cases fit bootloader = percent/10 and firmware = 10 + percent*80/100, both truncated.
    // For example, 37 gives 3 and 10+29 = 39, and 99 gives 9 and 10+79 = 89.
    for (const Case& c : {Case{0, 0, 10}, Case{37, 3, 39}, Case{55, 5, 54}, Case{99, 9, 89}, Case{100, 10, 90}}) {
        EXPECT_EQ(FwUpdateMgr::bootloaderBarValue(c.percent), c.bootloader) << c.percent;
        EXPECT_EQ(FwUpdateMgr::firmwareBarValue(c.percent), c.firmware) << c.percent;
    }
}

TEST(UpgradeTables, CommandLineKeepsItsLineFeedOrIsRefused)
{
    EXPECT_EQ(CommandSender::formatLine("$uom?"), QByteArray("$uom?\n"));
    // 510 characters plus the line feed make 511 bytes, the longest line accepted; one more
    // character yields an empty array instead of a cut line.
    const QByteArray longest = CommandSender::formatLine(QString(510, 'x'));
    EXPECT_EQ(longest.size(), 511);
    EXPECT_TRUE(longest.endsWith('\n'));
    EXPECT_TRUE(CommandSender::formatLine(QString(511, 'x')).isEmpty());
}
