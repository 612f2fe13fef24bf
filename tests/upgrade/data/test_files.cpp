// Loading a row's files: digests, caches and failures, on files written by the
// image builder into this test's own folder.

#include "LogCapture.h"
#include "TestEnv.h"

#include "ImageBuilder.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/LoadException.h"
#include "upgrade/UpgradeFiles.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace ryn::imagebuild;

namespace {

using ryn::test::LogCapture;

// Lower-case hex of the SHA-1 hash, 40 characters, in the form the loader logs and compares.
QByteArray sha1Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// The files of one matrix row in a folder of their own.
class RowFiles
{
public:
    // Builds a firmware and a bootloader seeded with qHash(tag), so each tag gets its own bytes.
    // It writes all five row files under testRoot/rows/<tag>/. A failed build is reported, but
    // construction goes on.
    explicit RowFiles(const QString& tag)
        : m_dir(QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/rows/") + tag + QLatin1Char('/'))
    {
        // mkpath creates any missing parent folders and succeeds if the folder already exists.
        QDir().mkpath(m_dir);
        QString error;
        FirmwareOptions firmware;
        firmware.seed = qHash(tag);
        EXPECT_TRUE(buildFirmware(firmware, &image, &error)) << qPrintable(error);
        BootloaderOptions boot;
        boot.seed = qHash(tag);
        EXPECT_TRUE(buildBootloader(boot, &bootloader, &error)) << qPrintable(error);
        write(QStringLiteral("image.bin"), image);
        write(QStringLiteral("image.sh1"), digestFile(image));
        write(QStringLiteral("boot.bin"), bootloader);
        write(QStringLiteral("boot.sh1"), digestFile(bootloader));
        write(QStringLiteral("config.b64"), scriptFile(defaultScriptLines()));
    }

    // m_dir already ends with '/', so plain concatenation gives the full path.
    QString path(const QString& name) const { return m_dir + name; }

    // Truncate replaces any earlier content, so tests can overwrite one file with a bad version. A
    // failed ASSERT here only returns from write, and the calling test keeps running.
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // The result of QFile::remove is ignored, so removing an absent file is harmless.
    void remove(const QString& name) const { QFile::remove(path(name)); }

    // Sets the fields loadFiles reads. Without a bootloader it uses "none" and "-", the same
    // values a matrix row uses for a missing bootloader.
    void fill(DeviceUpgradeInfo& record, bool withBootloader = true) const
    {
        record.destination = QStringLiteral("2.4.8");
        record.imageName = path(QStringLiteral("image.bin"));
        record.imageDigestName = path(QStringLiteral("image.sh1"));
        record.scriptName = path(QStringLiteral("config.b64"));
        record.bootloaderName = withBootloader ? path(QStringLiteral("boot.bin")) : QStringLiteral("none");
        record.bootloaderDigestName = withBootloader ? path(QStringLiteral("boot.sh1")) : QStringLiteral("-");
    }

    // The bytes that were written, kept for comparison with what the loader returns.
    QByteArray image;
    QByteArray bootloader;

private:
    QString m_dir;
};

// Returns the what() text of a LoadException, or an empty string when loadFiles returns. The
// boolean result is ignored, so a false return also gives an empty string.
QString loadError(UpgradeFiles& files, DeviceUpgradeInfo& record)
{
    try {
        files.loadFiles(&record);
    } catch (const LoadException& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

TEST(UpgradeFiles, LoadsAndChecksARow)
{
    LogCapture log;
    const RowFiles row(QStringLiteral("good"));
    UpgradeFiles files;
    DeviceUpgradeInfo record(1);
    row.fill(record);
    ASSERT_TRUE(files.loadFiles(&record));
    ASSERT_NE(record.image, nullptr);
    ASSERT_NE(record.bootloader, nullptr);
    EXPECT_EQ(*record.image, row.image);
    EXPECT_EQ(*record.bootloader, row.bootloader);
    // The file's base64 decodes to CRLF-terminated lines, but the loaded text has plain '\n'
    // breaks.
    EXPECT_EQ(record.scriptText, QStringLiteral("$langset,16,17,18,6\n$langset? 16,17,18,6\n"));
    // The languages come from the $langset line of the script.
    EXPECT_EQ(record.scriptLanguages, QStringLiteral("16,17,18,6"));
    EXPECT_TRUE(log.contains("DEBUG", "  Valid sha1: " + QString::fromLatin1(sha1Hex(row.image))));
    EXPECT_TRUE(log.contains("INFO", "Reading configuration information complete"));
}

// After one load, all five files are deleted; the existing comment explains why the second load
// still works. It must return the same pointers and script and log that both files are already
// loaded.
TEST(UpgradeFiles, LaterRecordsShareTheCachedFiles)
{
    LogCapture log;
    const RowFiles row(QStringLiteral("cache"));
    UpgradeFiles files;
    DeviceUpgradeInfo first(1);
    row.fill(first);
    ASSERT_TRUE(files.loadFiles(&first));
    for (const char* name : {"image.bin", "image.sh1", "boot.bin", "boot.sh1", "config.b64"})
        row.remove(QString::fromLatin1(name)); // a cached load opens nothing

    DeviceUpgradeInfo second(2);
    row.fill(second);
    ASSERT_TRUE(files.loadFiles(&second));
    EXPECT_EQ(second.image, first.image);
    EXPECT_EQ(second.bootloader, first.bootloader);
    EXPECT_EQ(second.scriptText, first.scriptText);
    EXPECT_EQ(second.scriptLanguages, QStringLiteral("16,17,18,6"));
    EXPECT_TRUE(log.contains("INFO", "Already loaded " + row.path(QStringLiteral("image.bin")) + " and "
                                    + row.path(QStringLiteral("config.b64"))));

    // A copy has no bootloader name, so the cached path gives it no bootloader.
    DeviceUpgradeInfo copy(second);
    // Cleared so that the check below shows what loadFiles gives this record, not a pointer copied
    // from second.
    copy.bootloader = nullptr;
    ASSERT_TRUE(files.loadFiles(&copy));
    EXPECT_EQ(copy.image, first.image);
    EXPECT_EQ(copy.bootloader, nullptr);
}

// boot.bin is deleted and the record names no bootloader, so success shows the loader never tries
// to open it.
TEST(UpgradeFiles, RowWithoutBootloader)
{
    LogCapture log;
    const RowFiles row(QStringLiteral("noboot"));
    row.remove(QStringLiteral("boot.bin"));
    UpgradeFiles files;
    DeviceUpgradeInfo record(1);
    row.fill(record, false);
    ASSERT_TRUE(files.loadFiles(&record));
    EXPECT_NE(record.image, nullptr);
    EXPECT_EQ(record.bootloader, nullptr);
    EXPECT_TRUE(log.contains("DEBUG", "  No bootloader defined for this upgrade"));
}

// The first load caches the image and script with no bootloader. The second record uses the same
// image and script, so it hits the cache, but it must still read boot.bin rather than inherit the
// missing bootloader.
TEST(UpgradeFiles, RowSharingImageAndScriptStillGetsItsOwnBootloader)
{
    const RowFiles row(QStringLiteral("shared"));
    UpgradeFiles files;
    DeviceUpgradeInfo withoutBoot(1);
    row.fill(withoutBoot, false);
    ASSERT_TRUE(files.loadFiles(&withoutBoot));

    DeviceUpgradeInfo withBoot(2);
    row.fill(withBoot, true);
    ASSERT_TRUE(files.loadFiles(&withBoot));
    EXPECT_EQ(withBoot.image, withoutBoot.image);
    ASSERT_NE(withBoot.bootloader, nullptr);
    EXPECT_EQ(*withBoot.bootloader, row.bootloader);
}

// The digest file's text is trimmed of surrounding whitespace and then compared case-sensitively
// with the computed lower-case hex.
TEST(UpgradeFiles, DigestTextIsComparedExactlyAfterTrimming)
{
    const RowFiles row(QStringLiteral("digest"));
    const QByteArray digest = sha1Hex(row.image);
    QByteArray wrongDigit = digest;
    // Changes the first hex digit to a different one: '0' becomes '1', and any other digit becomes
    // '0', e.g. 'a' becomes '0'.
    wrongDigit[0] = wrongDigit[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        QByteArray file;
        bool ok;
    };
    const Case cases[] = {
        {"trailing blanks and line breaks", "  " + digest + "  \r\n\r\n", true},
        {"upper case", digest.toUpper() + "\r\n", digest == digest.toUpper()},
        {"wrong digit", wrongDigit + "\r\n", false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        row.write(QStringLiteral("image.sh1"), c.file);
        // A fresh UpgradeFiles for each case, so no case reuses a file cached by an earlier one.
        UpgradeFiles files;
        DeviceUpgradeInfo record(1);
        row.fill(record);
        const QString error = loadError(files, record);
        EXPECT_EQ(error.isEmpty(), c.ok) << c.name << ": " << qPrintable(error);
        if (!c.ok) {
            // The message puts the computed digest first and the file's trimmed text second; an
            // empty file gives "[]" as the second part.
            const QString expected = QString::fromLatin1(c.file).trimmed();
            EXPECT_EQ(error, QStringLiteral("Invalid image hash [%1] != [%2]").arg(QString::fromLatin1(digest), expected))
                << c.name;
            // A failed image check leaves no image pointer and no script text in the record.
            EXPECT_EQ(record.image, nullptr) << c.name;
            EXPECT_TRUE(record.scriptText.isEmpty()) << c.name;
        }
    }
}

// A bootloader digest of forty 'a' characters fails the check. The record gets neither the image
// nor the bootloader nor languages, even though the image itself checked out.
TEST(UpgradeFiles, BadBootloaderDigestLeavesRecordAndCachesUntouched)
{
    const RowFiles row(QStringLiteral("bootdigest"));
    row.write(QStringLiteral("boot.sh1"), QByteArray(40, 'a') + "\r\n");
    UpgradeFiles files;
    DeviceUpgradeInfo record(1);
    row.fill(record);
    EXPECT_TRUE(loadError(files, record).startsWith(QStringLiteral("Invalid bootloader image hash [")));
    EXPECT_EQ(record.image, nullptr);
    EXPECT_EQ(record.bootloader, nullptr);
    EXPECT_TRUE(record.scriptLanguages.isEmpty());

    // Nothing of the failed load was cached: mended files are read again.
    row.write(QStringLiteral("boot.sh1"), digestFile(row.bootloader));
    EXPECT_EQ(loadError(files, record), QString());
    EXPECT_NE(record.bootloader, nullptr);
}

// Each file is removed in turn from a fresh folder of its own, so only one file is ever missing.
// Every case must throw a "Cannot open" error, log it, and leave the image unset.
TEST(UpgradeFiles, MissingFileThrows)
{
    for (const char* name : {"config.b64", "image.bin", "image.sh1", "boot.bin", "boot.sh1"}) {
        LogCapture log;
        const RowFiles row(QStringLiteral("missing_") + QString::fromLatin1(name));
        row.remove(QString::fromLatin1(name));
        UpgradeFiles files;
        DeviceUpgradeInfo record(1);
        row.fill(record);
        // The operating system's reason follows this prefix, so only the prefix is compared.
        const QString prefix = QStringLiteral("Cannot open file [") + row.path(QString::fromLatin1(name))
                               + QStringLiteral("] for reading: ");
        const QString error = loadError(files, record);
        // The message is kept to 127 bytes; the folder name may cut it short.
        EXPECT_TRUE(prefix.startsWith(error) || error.startsWith(prefix)) << name << ": " << qPrintable(error);
        EXPECT_TRUE(log.contains("ERROR", "Cannot open file [")) << name;
        EXPECT_EQ(record.image, nullptr) << name;
    }
}

// A row whose destination is "uptodate" and whose image is "-" loads nothing and still returns
// true. A null record returns false instead of throwing.
TEST(UpgradeFiles, UpToDateRowAndNullRecord)
{
    UpgradeFiles files;
    DeviceUpgradeInfo record(1);
    record.destination = QStringLiteral("uptodate");
    record.imageName = QStringLiteral("-");
    EXPECT_TRUE(files.loadFiles(&record));
    EXPECT_EQ(record.image, nullptr);
    EXPECT_FALSE(files.loadFiles(nullptr));
}
