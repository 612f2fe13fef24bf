// The upgrade files the product embeds, read through the resource system.

#include "ImageLayout.h"
#include "TestEnv.h"

#include "resources/upgrade/UpgradeResources.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/Linereader.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeMatrix.h"
#include "upgrade/ValidateCommands.h"

#include <gtest/gtest.h>

#include <QFile>

// The resource compiled in as ":/serial.reg" must be byte for byte the file in the source tree. It
// must also keep its trailing two blanks before the final CRLF and hold exactly eight CRLF breaks.
TEST(EmbeddedUpgradeFiles, MatrixIsTheCommittedFile)
{
    // Registers the embedded resources, so that ":/" paths can be opened; each test calls it
    // before using them.
    ryn::initUpgradeResources();
    QFile committed(QString::fromStdString(ryn::test::sourceDir()) + QStringLiteral("/resources/upgrade/serial.reg"));
    QFile embedded(QStringLiteral(":/serial.reg"));
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
    ASSERT_TRUE(embedded.open(QIODevice::ReadOnly));
    const QByteArray bytes = embedded.readAll();
    EXPECT_EQ(bytes, committed.readAll());
    EXPECT_TRUE(bytes.endsWith("  \r\n"));
    EXPECT_EQ(bytes.count("\r\n"), 8);
}

// Each listed version must match a row of the embedded matrix, and that row's files must load and
// validate. All three rows must share a single image pointer.
TEST(EmbeddedUpgradeFiles, EveryRowLoadsAndChecks)
{
    ryn::initUpgradeResources();
    const auto matrix = UpgradeMatrix::fromFile();
    UpgradeFiles files;
    const QByteArray* image = nullptr;
    for (const char* version : {"2.1.2", "2.2.9", "2.2.13"}) {
        DeviceUpgradeInfo record(1);
        ASSERT_TRUE(matrix->checkForUpgrade(record, QString::fromLatin1(version), true)) << version;
        ASSERT_TRUE(files.loadFiles(&record)) << version;
        ASSERT_NE(record.image, nullptr);
        ASSERT_NE(record.bootloader, nullptr);
        // Fixed sizes of the embedded image and bootloader files.
        EXPECT_EQ(record.image->size(), 14199390);
        EXPECT_EQ(record.bootloader->size(), 6144);
        EXPECT_EQ(record.scriptLanguages, QStringLiteral("16,17,18,6"));
        // The decoded script must pass validation against the command table.
        EXPECT_TRUE(Linereader(record.scriptText, ValidateCommands()).isValid()) << version;
        // On the first pass image is still null, so the comparison starts with the second version.
        if (image) {
            EXPECT_EQ(record.image, image) << "rows share one image";
        }
        image = record.image;
    }
    // An empty string from checkFirmwareLayout means the shared image passed every layout check.
    EXPECT_EQ(checkFirmwareLayout(*image), QString());
}

// Each embedded digest file is 42 bytes: 40 hex characters and CRLF. Comparing the hex part with
// its lower-cased copy proves it has no upper-case letters.
TEST(EmbeddedUpgradeFiles, DigestFilesHaveTheirFixedForm)
{
    ryn::initUpgradeResources();
    for (const char* name : {":/2.4.8_KOLT4-PG2.X.sh1", ":/2.4.8_bootloader.sh1"}) {
        QFile file(QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray digest = file.readAll();
        ASSERT_EQ(digest.size(), 42) << name;
        EXPECT_TRUE(digest.endsWith("\r\n")) << name;
        EXPECT_EQ(digest.left(40).toLower(), digest.left(40)) << name;
    }
}
