/*
 * Builds fixed inputs for the status report tests. These are a file writer under the test root, a
 * computer description that does not depend on the host, section data with known values at every
 * header offset, and a full upgrade snapshot that combines them. Expected report texts in the
 * tests rely on these exact values. oneOutcome waits on a QSignalSpy and checks that exactly one
 * emission arrived.
 */
#include "ReportFixtures.h"

#include "TestEnv.h"

#include <QFile>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

QString writeTestFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QString::fromStdString(ryn::test::testRoot()) + QLatin1Char('/') + name;
    QFile f(path);
    // If the file cannot be opened, nothing is written, but the path is still returned. Truncate
    // makes a rewrite under the same name replace the older contents.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

StatusComputer fixedComputer()
{
    StatusComputer c;
    c.osName = QStringLiteral("Linux");
    c.is32Bit = false;
    // osVersion is optional. A test resets it to get "Version": "Error" in the report.
    c.osVersion = std::array<unsigned, 3>{6, 1, 0};
    c.cpuArchitecture = QStringLiteral("x86_64");
    return c;
}

namespace {
void putU32(QByteArray& b, int offset, quint32 value) { qToLittleEndian(value, b.data() + offset); }
} // namespace

StatusFlashSections newStyleSections()
{
    StatusFlashSections s;
    s.count = 3;
    // Section names sit in fixed 128-byte slots padded with zeros, so name i starts at byte i*128.
    s.names = QByteArray(3 * 128, '\0');
    s.names.replace(0, 4, "Font");
    s.names.replace(128, 3, "Bmp");
    s.names.replace(256, 7, "Strings");
    // readerCrcs runs parallel to imageSections, one entry per section in the same order.
    s.readerCrcs = {0x11111111u, 0x89ABCDEFu, 7u};
    // Each image record holds a location, a CRC and a size. The report writes them as unsigned
    // decimals, for example 0x10000 as 65536 and 0xDEADBEEF as 3735928559.
    s.imageSections = {{0x10000, 0xDEADBEEF, 4096}, {0x20000, 0x0BADF00D, 65537}, {0x40000, 1, 0}};

    QByteArray h(116, '\0');
    h[0] = char(2);                                  // TotalFonts
    h[1] = char(3);                                  // LanguageCount
    qToLittleEndian<quint16>(0x8001, h.data() + 2);  // LanguagesEnabled
    // The words at offsets 4 to 112 each hold 1000 plus their offset, so every value in the report
    // shows where it was read from. For example, BinarySize 1004 comes from offset 4.
    for (int offset = 4; offset < 116; offset += 4)  // every other word: 1000 + its offset
        putU32(h, offset, 1000u + unsigned(offset));
    // This overwrites the loop's value at offset 108. The report must print it unsigned, as
    // 4294967294.
    putU32(h, 108, 0xFFFFFFFEu);                     // BinaryCRC, above the signed range
    s.uiDataHeader = h;

    // Each entry is a write count, a total write time and a longest write time. 5000000000 needs
    // more than 32 bits.
    s.transfer[0] = {12, 3400, 95};
    s.transfer[1] = {40, 5000000000LL, 250};
    s.transfer[2] = {7, 800, 130};
    s.transfer[3] = {1, 15, 15};
    return s;
}

StatusSnapshot upgradedSnapshot()
{
    StatusSnapshot s;
    s.startTime = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    s.endTime = QDateTime(QDate(2026, 3, 4), QTime(5, 16, 59), Qt::UTC);
    s.oldVersion = QStringLiteral("2.1.2");
    s.newVersion = QStringLiteral("3.0.7");
    s.startUom = 1;
    s.startMarket = QStringLiteral("1,0,1,0");
    s.startLanguage = QStringLiteral("16,17");
    StatusReaderRecord r;
    r.serialNumber = QStringLiteral("KX0412345");
    r.regExp = QStringLiteral("^2\\.1\\.[0-9]+$");
    r.destination = QStringLiteral("3.0.7");
    r.scriptName = QStringLiteral(":/config_3.0.7.b64");
    r.scriptText = QStringLiteral("$uom,1\n$lang?\n");
    r.imageName = QStringLiteral(":/fw_3.0.7.bin");
    s.reader = r;
    s.sections = newStyleSections();
    s.computer = fixedComputer();
    s.buildText = QStringLiteral("Build (1.0.1035) 141 (f57b3a606121584b44e47ffb92b39180cd0dff1e)");
    // The non-ASCII name and the quotes check that the log reaches the JSON with the right
    // encoding and escaping.
    s.logFilePath = writeTestFile(QStringLiteral("app.log"),
                                  QByteArray("INFO  2026-03-04T05:06:07.000 main \"Müller\"\n"));
    return s;
}

std::optional<bool> oneOutcome(QSignalSpy& spy, int waitMs)
{
    // An emission already in the spy counts. Otherwise this waits up to waitMs, and empty is
    // returned if nothing comes.
    if (spy.isEmpty() && !spy.wait(waitMs))
        return std::nullopt;
    // Gives a second emission 300 ms to show up, so the count check can catch duplicates.
    spy.wait(300); // a second outcome would arrive here
    EXPECT_EQ(spy.count(), 1);
    // Returns the first argument of the first emission.
    return spy.at(0).at(0).toBool();
}
