// The synthetic upgrade files: image layout and CRCs, bootloader, digests, script,
// and the command-line tool the build runs.

#include "ImageLayout.h"
#include "TestEnv.h"

#include "ImageBuilder.h"
#include "upgrade/Linereader.h"
#include "upgrade/ValidateCommands.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <zlib.h>

using namespace ryn::imagebuild;

namespace {

// Reads a little-endian word at offset. Past the end it records a failure and returns 0 instead of
// reading out of bounds.
quint32 u32(const QByteArray& bytes, int offset)
{
    EXPECT_LE(offset + 4, bytes.size());
    return offset + 4 <= bytes.size() ? qFromLittleEndian<quint32>(bytes.constData() + offset) : 0;
}

// A failed build is reported, and whatever was left in image is returned.
QByteArray build(const FirmwareOptions& options)
{
    QByteArray image;
    QString error;
    EXPECT_TRUE(buildFirmware(options, &image, &error)) << qPrintable(error);
    return image;
}

} // namespace

// Each case builds an image with the given section sizes and table kind. It then reads the header
// words back and checks them against the options.
TEST(ImageBuilder, FirmwareLayoutAndCrcsAgree)
{
    struct Case {
        const char* name;
        Toc toc;
        quint32 tocType;
        uint32_t body, font, bitmap, strings;
        uint64_t total;
    };
    const Case cases[] = {
        {"standard", Toc::Standard, 2, 4096, 1024, 2048, 512, 0},
        {"user data", Toc::UserData, 4, 46, 4, 8, 12, 0},
        {"no table", Toc::None, 0, 200, 1000, 70000, 3, 0},
        {"odd sizes and a tail", Toc::Standard, 2, 1001, 1001, 70001, 5, 400000},
        {"empty sections", Toc::Standard, 2, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FirmwareOptions o;
        o.toc = c.toc;
        o.bodySize = c.body;
        o.fontSize = c.font;
        o.bitmapSize = c.bitmap;
        o.stringsSize = c.strings;
        o.totalSize = c.total;
        const QByteArray image = build(o);
        EXPECT_EQ(checkFirmwareLayout(image), QString()) << c.name;

        // Number of 16-byte table entries: none without a table, otherwise two.
        const int n = c.toc == Toc::None ? 0 : 2;
        // Low half 1 and high half the entry count, e.g. 0x00020001 with two entries.
        EXPECT_EQ(u32(image, 4), quint32(1 | n << 16)) << c.name;
        if (n) {
            // The first word of the second table entry, at 24 + 16, holds the table type: 2 for
            // Standard and 4 for UserData.
            EXPECT_EQ(u32(image, 24 + 16), c.tocType) << c.name;
        }
        // The block header follows the 24-byte file header and the table, e.g. 24 + 32 = 56 with
        // two entries.
        const int block = 24 + 16 * n;
        EXPECT_EQ(u32(image, block), c.body) << c.name;
        EXPECT_EQ(u32(image, block + 4) & 0xFFFF, kBlockFlags) << c.name;
        EXPECT_EQ(image.mid(block + 16, 6), QByteArray("2.4.8\0", 6)) << c.name;
        // The UI header sits 164 + 16n + body bytes in, e.g. 164 + 32 + 4096 = 4292 in the
        // standard case. Header word 4 stores this offset.
        const int ui = 164 + 16 * n + int(c.body);
        EXPECT_EQ(u32(image, 16), quint32(ui)) << c.name;
        // Sections start on 64 KiB boundaries with sizes rounded up to 4.
        for (int word : {4, 7, 10}) {
            EXPECT_EQ(u32(image, ui + 4 * word) % 0x10000, 0u) << c.name;
            EXPECT_EQ(u32(image, ui + 4 * word + 8) % 4, 0u) << c.name;
        }
        // Word 6 is the font size rounded up to a multiple of 4, e.g. 1001 becomes 1004.
        EXPECT_EQ(u32(image, ui + 4 * 6), (c.font + 3) / 4 * 4) << c.name;
        EXPECT_EQ(u32(image, ui + 100), kHeaderAreaSize) << c.name;
        // A total of 0 leaves the image at its natural size; otherwise the image must be exactly
        // that long, as with 400000.
        if (c.total) {
            EXPECT_EQ(quint64(image.size()), c.total) << c.name;
        }
    }
}

// The same options must give identical bytes. A new seed keeps the size but must change the
// section and program CRC words.
TEST(ImageBuilder, FirmwareIsAFunctionOfItsOptions)
{
    FirmwareOptions o;
    const QByteArray first = build(o);
    EXPECT_EQ(build(o), first);
    o.seed = 2;
    const QByteArray other = build(o);
    ASSERT_EQ(other.size(), first.size());
    const int ui = int(u32(first, 16));
    for (int word : {5, 8, 11, 27}) // section and program CRCs
        EXPECT_NE(u32(other, ui + 4 * word), u32(first, ui + 4 * word)) << word;
    // Word 2 packs the version one byte per part: 2.5.10 gives 0x02 0x05 0x0A, i.e. 0x02050A.
    o.version = QStringLiteral("2.5.10");
    EXPECT_EQ(u32(build(o), ui + 8), 0x02050Au);
}

// Each impossible option must make the build return false. Only the first error message is
// checked, because error is reused.
TEST(ImageBuilder, RefusesImpossibleOptions)
{
    QByteArray image;
    QString error;
    FirmwareOptions tooSmall;
    tooSmall.totalSize = 1000;
    EXPECT_FALSE(buildFirmware(tooSmall, &image, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("total size")));
    FirmwareOptions longVersion;
    longVersion.version = QString(32, QLatin1Char('9'));
    EXPECT_FALSE(buildFirmware(longVersion, &image, &error));
    FirmwareOptions huge;
    huge.bitmapSize = 0xFFFFFFF0u;
    EXPECT_FALSE(buildFirmware(huge, &image, &error));
    BootloaderOptions tinyBoot;
    tinyBoot.size = 47;
    EXPECT_FALSE(buildBootloader(tinyBoot, &image, &error));
}

// The default bootloader is 6144 bytes: a null-padded "RYNBOOT" magic, its size at 8, and the zlib
// CRC-32 at 12. That CRC covers every byte from 16 on, and the version string starts at 16.
TEST(ImageBuilder, BootloaderLayout)
{
    QByteArray boot;
    QString error;
    ASSERT_TRUE(buildBootloader(BootloaderOptions(), &boot, &error));
    ASSERT_EQ(boot.size(), 6144);
    EXPECT_EQ(boot.left(8), QByteArray("RYNBOOT\0", 8));
    EXPECT_EQ(u32(boot, 8), 6144u);
    EXPECT_EQ(u32(boot, 12), quint32(crc32(0, reinterpret_cast<const Bytef*>(boot.constData() + 16), 6144 - 16)));
    EXPECT_EQ(boot.mid(16, 6), QByteArray("2.4.8\0", 6));
}

// digestFile writes the lower-case hex SHA-1 followed by CRLF, 42 bytes in all.
TEST(ImageBuilder, DigestFileIsLowerCaseHexAndCrLf)
{
    const QByteArray digest = digestFile(QByteArray("abc"));
    EXPECT_EQ(digest, QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d\r\n"));
}

// The script file is the base64 of the lines joined with CRLF, and it ends with CRLF. Its decoded
// text must pass the command-table check.
TEST(ImageBuilder, ScriptIsWrappedBase64OfValidLines)
{
    const QByteArray file = scriptFile(defaultScriptLines());
    EXPECT_TRUE(file.endsWith("\r\n"));
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(file));
    EXPECT_EQ(decoded, QStringLiteral("$langset,16,17,18,6\r\n$langset? 16,17,18,6\r\n"));
    const Linereader reader(decoded, ValidateCommands());
    EXPECT_TRUE(reader.isValid()) << qPrintable(reader.errorText());

    // Longer scripts wrap at 76 characters per line.
    const QByteArray longer = scriptFile(QVector<QString>(5, QStringLiteral("$brandname,Corvane Meridia")).toList());
    const QList<QByteArray> lines = longer.split('\n');
    ASSERT_GT(lines.size(), 2);
    // Splitting on '\n' leaves the '\r' of each CRLF at the end of the piece before it.
    EXPECT_EQ(lines.first(), longer.left(76) + "\r");
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(longer)).count(QStringLiteral("\r\n")), 5);
}

// The tool at RYN_IMAGEBUILDER must write the same image as buildFirmware with the same options,
// and a digest file matching that image.
TEST(ImageBuilder, CommandLineWritesTheSameFiles)
{
    const QString dir = QString::fromStdString(ryn::test::testRoot()) + QLatin1Char('/');
    QProcess tool;
    tool.start(QStringLiteral(RYN_IMAGEBUILDER),
               {QStringLiteral("firmware"), QStringLiteral("--out"), dir + "fw.bin", QStringLiteral("--sha1"),
                dir + "fw.sh1", QStringLiteral("--body-size"), QStringLiteral("100"), QStringLiteral("--toc"),
                QStringLiteral("userdata"), QStringLiteral("--version"), QStringLiteral("3.1.4")});
    // Each run may take up to 30 seconds before the test gives up.
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();

    FirmwareOptions o;
    o.bodySize = 100;
    o.toc = Toc::UserData;
    o.version = QStringLiteral("3.1.4");
    QFile image(dir + "fw.bin");
    QFile digest(dir + "fw.sh1");
    ASSERT_TRUE(image.open(QIODevice::ReadOnly) && digest.open(QIODevice::ReadOnly));
    const QByteArray bytes = image.readAll();
    EXPECT_EQ(bytes, build(o));
    EXPECT_EQ(digest.readAll(), digestFile(bytes));

    // Bad values and misspelt options are refused, not ignored.
    for (const QString& option : {QStringLiteral("--body-size"), QStringLiteral("--bodysize")}) {
        tool.start(QStringLiteral(RYN_IMAGEBUILDER),
                   {QStringLiteral("firmware"), QStringLiteral("--out"), dir + "x.bin", option, QStringLiteral("7")});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode() == 0, option == QLatin1String("--body-size")) << qPrintable(option);
    }
    // A non-numeric size must give a non-zero exit code.
    tool.start(QStringLiteral(RYN_IMAGEBUILDER), {QStringLiteral("firmware"), QStringLiteral("--out"), dir + "x.bin",
                                                  QStringLiteral("--body-size"), QStringLiteral("lots")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_NE(tool.exitCode(), 0);
}
