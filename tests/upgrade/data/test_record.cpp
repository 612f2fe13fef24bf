// Reader record, known versions, the brand-name resume record and LoadException.

#include "upgrade/BrandnameRecord.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/LoadException.h"

#include <gtest/gtest.h>

#include <cstring>

// Checks the reader record type, the known-version test, the brand-name text that joins version,
// unit and language with '*', and the length cap on LoadException's message. Each test builds its
// own inputs and compares them with literal expected values, so no test depends on another. This
// first test pins the defaults of a record built from an id alone: the id is kept, initialUom and
// uom are -1, steps is 0, every flag is false, both data pointers are null and the text fields are
// empty.
TEST(DeviceUpgradeInfo, NewRecordHasDefinedValues)
{
    const DeviceUpgradeInfo record(7);
    EXPECT_EQ(record.deviceId, 7);
    EXPECT_EQ(record.initialUom, -1);
    EXPECT_EQ(record.uom, -1);
    EXPECT_EQ(record.steps, 0);
    EXPECT_FALSE(record.mandatory || record.chained || record.upgradable || record.upToDate || record.forced
                 || record.knownVersion);
    EXPECT_EQ(record.image, nullptr);
    EXPECT_EQ(record.bootloader, nullptr);
    EXPECT_TRUE(record.destination.isEmpty() && record.scriptText.isEmpty() && record.serialNumber.isEmpty());
}

// A copy drops bootloaderName and bootloaderDigestName and keeps every other field. image and
// bootloader are copied as pointers to the same QByteArray objects, so those arrays must outlive
// the copy.
TEST(DeviceUpgradeInfo, CopyKeepsEverythingButTheBootloaderNames)
{
    const QByteArray image("image");
    const QByteArray bootloader("boot");
    DeviceUpgradeInfo record(3);
    record.initialUom = 1;
    record.regExp = QStringLiteral("2.1.2");
    record.language = QStringLiteral("16");
    record.rowLanguages = QStringLiteral("16,17,18");
    record.scriptLanguages = QStringLiteral("16,17,18,6");
    record.rowMarkets = QStringLiteral("1,0,1,0");
    record.destination = QStringLiteral("2.4.8");
    record.imageName = QStringLiteral(":/image.bin");
    record.scriptName = QStringLiteral(":/config.b64");
    record.imageDigestName = QStringLiteral(":/image.sh1");
    record.bootloaderName = QStringLiteral(":/boot.bin");
    record.bootloaderDigestName = QStringLiteral(":/boot.sh1");
    record.version = QStringLiteral("2.1.2");
    record.brandName = QStringLiteral("2.1.2*1*16");
    record.uom = 255;
    // upToDate is the only flag left false, so the false upToDate in the copy comes from the
    // source and not from the copy clearing it.
    record.mandatory = record.chained = record.upgradable = record.forced = record.knownVersion = true;
    record.steps = 2;
    record.image = &image;
    record.bootloader = &bootloader;
    record.scriptText = QStringLiteral("$langset,16\n");
    record.serialNumber = QStringLiteral("SN1");

    const DeviceUpgradeInfo copy(record);
    EXPECT_TRUE(copy.bootloaderName.isEmpty());
    EXPECT_TRUE(copy.bootloaderDigestName.isEmpty());
    EXPECT_EQ(copy.bootloader, &bootloader);
    EXPECT_EQ(copy.image, &image);
    EXPECT_EQ(copy.deviceId, 3);
    EXPECT_EQ(copy.initialUom, 1);
    EXPECT_EQ(copy.regExp, record.regExp);
    EXPECT_EQ(copy.language, record.language);
    EXPECT_EQ(copy.rowLanguages, record.rowLanguages);
    EXPECT_EQ(copy.scriptLanguages, record.scriptLanguages);
    EXPECT_EQ(copy.rowMarkets, record.rowMarkets);
    EXPECT_EQ(copy.destination, record.destination);
    EXPECT_EQ(copy.imageName, record.imageName);
    EXPECT_EQ(copy.scriptName, record.scriptName);
    EXPECT_EQ(copy.imageDigestName, record.imageDigestName);
    EXPECT_EQ(copy.version, record.version);
    EXPECT_EQ(copy.brandName, record.brandName);
    EXPECT_EQ(copy.uom, 255);
    EXPECT_TRUE(copy.mandatory && copy.chained && copy.upgradable && copy.forced && copy.knownVersion);
    EXPECT_FALSE(copy.upToDate);
    EXPECT_EQ(copy.steps, 2);
    EXPECT_EQ(copy.scriptText, record.scriptText);
    EXPECT_EQ(copy.serialNumber, record.serialNumber);
}

// Matching is exact: only 2.1.2 and 2.2.9 pass here, while a trailing blank, a shorter version,
// other versions and an extra leading digit all fail.
TEST(DeviceUpgradeInfo, KnownVersions)
{
    for (const char* v : {"2.1.2", "2.2.9"})
        EXPECT_TRUE(isKnownVersion(QString::fromLatin1(v))) << v;
    for (const char* v : {"2.2.13", "2.1.2 ", "2.1", "", "2.4.8", "12.1.2"})
        EXPECT_FALSE(isKnownVersion(QString::fromLatin1(v))) << v;
}

// The unit is written as a decimal number with no range check, so 255 gives 2.1.2*255*17 even
// though the decoders reject that unit.
TEST(BrandnameRecord, BuildsVersionUnitAndLanguage)
{
    EXPECT_EQ(makeBrandname(QStringLiteral("2.1.2"), 0, QStringLiteral("17")), QStringLiteral("2.1.2*0*17"));
    EXPECT_EQ(makeBrandname(QStringLiteral("2.2.9"), 1, QStringLiteral("16")), QStringLiteral("2.2.9*1*16"));
    EXPECT_EQ(makeBrandname(QStringLiteral("2.1.2"), 255, QStringLiteral("17")), QStringLiteral("2.1.2*255*17"));
}

// The decoders work independently. Language is read whenever there are exactly three items. Unit
// also needs a numeric language. Version needs both a unit of 0 or 1 and a numeric language,
// though an empty version passes. So 2.1.2*255*17 keeps only 17. With two or four items, or no '*'
// at all, every decoder gives an empty string.
TEST(BrandnameRecord, Decoders)
{
    struct Case {
        const char* text;
        const char* version;
        const char* uom;
        const char* language;
    };
    const Case cases[] = {
        {"2.1.2*0*17", "2.1.2", "0", "17"},
        {"2.2.9*1*16", "2.2.9", "1", "16"},
        {"2.1.2*255*17", "", "", "17"},  // unit of measure must be 0 or 1
        {"2.1.2*2*17", "", "", "17"},
        {"2.1.*2*1*17", "", "", ""},     // four items
        {"2.1.2*1*en", "", "", "en"},    // language must be a number for the first two
        {"*1*16", "", "1", "16"},        // empty version passes the test
        {"2.1.2*1", "", "", ""},
        {"2.1.2**16", "", "", "16"},
        {"Corvane Meridia", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(brandnameVersion(text), QString::fromUtf8(c.version)) << c.text;
        EXPECT_EQ(brandnameUom(text), QString::fromUtf8(c.uom)) << c.text;
        EXPECT_EQ(brandnameLanguage(text), QString::fromUtf8(c.language)) << c.text;
    }
}

// what() holds at most 127 bytes of the message, and a copy gives the same text.
TEST(LoadException, KeepsAtMost127BytesAndCopiesWhole)
{
    const LoadException shortOne(QStringLiteral("Cannot open file [x] for reading: gone"));
    EXPECT_STREQ(shortOne.what(), "Cannot open file [x] for reading: gone");

    const LoadException longOne(QString(300, QLatin1Char('a')));
    // 300 one-byte characters are cut to exactly 127.
    EXPECT_EQ(std::strlen(longOne.what()), 127u);
    const LoadException copy(longOne);
    EXPECT_STREQ(copy.what(), longOne.what());

    // A cut never leaves half a character behind.
    const LoadException wide(QString(126, QLatin1Char('a')) + QString(5, QChar(0x00E9)));
    // 126 'a' bytes leave room for one more byte. An é takes more than one byte, so the first é
    // would end past byte 127 and is dropped whole, leaving 126.
    EXPECT_EQ(std::strlen(wide.what()), 126u);
}
