// The upgrade matrix: lookups, chains, line shapes and the evaluation text.

#include "LogCapture.h"
#include "TestEnv.h"

#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/LoadException.h"
#include "upgrade/UpgradeMatrix.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

#include <utility>
#include <vector>

namespace {

using ryn::test::LogCapture;

// Reads the matrix from the source tree, not from the resources, so these tests need no resource
// registration.
QString embeddedMatrixText()
{
    QFile file(QString::fromStdString(ryn::test::sourceDir()) + QStringLiteral("/resources/upgrade/serial.reg"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// One row per (source, destination); the file columns name the destination.
QString matrixOf(const std::vector<std::pair<const char*, const char*>>& rows)
{
    // Rows end in CRLF after one comment line. An "uptodate" destination fills the eight remaining
    // columns with "-". Any other destination names its files after itself, e.g. ("3.0.0",
    // "4.0.0") gives "3.0.0 4.0.0 img_4.0.0.bin cfg_4.0.0.b64 img_4.0.0.sh1 none - N 16,17,18
    // 1,0,1,0".
    QString text = QStringLiteral("# test matrix\r\n");
    for (const auto& [source, destination] : rows) {
        const QString d = QString::fromUtf8(destination);
        if (d == QLatin1String("uptodate"))
            text += QString::fromUtf8(source) + QStringLiteral(" uptodate - - - - - - - -\r\n");
        else
            text += QStringLiteral("%1 %2 img_%2.bin cfg_%2.b64 img_%2.sh1 none - N 16,17,18 1,0,1,0\r\n")
                        .arg(QString::fromUtf8(source), d);
    }
    return text;
}

// Flushing before the return moves anything still buffered in the stream into text.
QString evaluate(const UpgradeMatrix& matrix, const QString& version, bool allowSequential = true)
{
    QString text;
    QTextStream out(&text);
    matrix.evaluateVersion(version, allowSequential, out);
    out.flush();
    return text;
}

} // namespace

// Each version from the case table is looked up in the committed matrix, and every field the
// lookup sets on the record is checked.
TEST(UpgradeMatrix, EmbeddedMatrixDecidesEachVersion)
{
    struct Case {
        const char* version;
        bool found;
        const char* destination;
        bool upgradable;
        bool upToDate;
        int steps;
        bool knownVersion;
    };
    const Case cases[] = {
        {"2.1.2", true, "2.4.8", true, false, 1, true},
        {"2.2.9", true, "2.4.8", true, false, 1, true},
        {"2.2.13", true, "2.4.8", true, false, 1, false},
        {"2.4.8", true, "uptodate", false, true, 0, false},
        {"12.1.29", true, "2.4.8", true, false, 1, false}, // unanchored: contains 2.1.2
        {"2x1x2", true, "2.4.8", true, false, 1, false},   // "." matches any character
        {"9.9.9", false, "", false, false, 0, false},
        {"", false, "", false, false, 0, false},
    };
    const UpgradeMatrix matrix(embeddedMatrixText());
    for (const Case& c : cases) {
        DeviceUpgradeInfo record(3);
        // Set to 1 beforehand, and expected to be -1 afterwards, so every lookup resets it, found
        // or not.
        record.uom = 1;
        EXPECT_EQ(matrix.checkForUpgrade(record, QString::fromUtf8(c.version), true), c.found) << c.version;
        EXPECT_EQ(record.destination, QString::fromUtf8(c.destination)) << c.version;
        EXPECT_EQ(record.upgradable, c.upgradable) << c.version;
        EXPECT_EQ(record.upToDate, c.upToDate) << c.version;
        EXPECT_EQ(record.steps, c.steps) << c.version;
        EXPECT_EQ(record.knownVersion, c.knownVersion) << c.version;
        // No embedded case is chained: the only destination, 2.4.8, has an "uptodate" row.
        EXPECT_FALSE(record.chained) << c.version;
        EXPECT_EQ(record.uom, -1) << c.version;
        // The record keeps the version exactly as given, even an empty one.
        EXPECT_EQ(record.version, QString::fromUtf8(c.version)) << c.version;
    }
}

// The source column becomes regExp. The next five columns fill the file names, "N" clears
// mandatory, and the last two columns give languages and markets.
TEST(UpgradeMatrix, MatchedRowFillsTheRecord)
{
    const UpgradeMatrix matrix(embeddedMatrixText());
    DeviceUpgradeInfo record(1);
    ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("2.2.9"), true));
    EXPECT_EQ(record.regExp, QStringLiteral("2.2.9"));
    EXPECT_EQ(record.imageName, QStringLiteral(":/2.4.8_KOLT4-PG2.X.bin"));
    EXPECT_EQ(record.scriptName, QStringLiteral(":/2.4.8_config.b64"));
    EXPECT_EQ(record.imageDigestName, QStringLiteral(":/2.4.8_KOLT4-PG2.X.sh1"));
    EXPECT_EQ(record.bootloaderName, QStringLiteral(":/2.4.8_bootloader.bin"));
    EXPECT_EQ(record.bootloaderDigestName, QStringLiteral(":/2.4.8_bootloader.sh1"));
    EXPECT_FALSE(record.mandatory);
    EXPECT_EQ(record.rowLanguages, QStringLiteral("16,17,18"));
    EXPECT_EQ(record.rowMarkets, QStringLiteral("1,0,1,0"));
}

// A successful lookup fills the record first. A miss must then clear upgradable and steps and set
// uom back to -1, replacing 255.
TEST(UpgradeMatrix, NoMatchResetsTheLookupFieldsAndIsLogged)
{
    LogCapture log;
    const UpgradeMatrix matrix(embeddedMatrixText());
    DeviceUpgradeInfo record(1);
    ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("2.2.13"), true));
    record.uom = 255;
    EXPECT_FALSE(matrix.checkForUpgrade(record, QStringLiteral("9.9.9"), true));
    EXPECT_FALSE(record.upgradable);
    EXPECT_EQ(record.steps, 0);
    EXPECT_EQ(record.uom, -1);
    EXPECT_TRUE(log.contains("INFO", "No update found for 9.9.9"));
    EXPECT_TRUE(log.contains("DEBUG", "No match [2.1.2] - [9.9.9]"));
}

// Only an upper-case "Y" sets mandatory. The record is reused, so the second lookup must clear the
// flag the first one set.
TEST(UpgradeMatrix, MandatoryOnlyForExactlyY)
{
    const UpgradeMatrix matrix(QStringLiteral("1.0 2.0 i s d none - Y * *\n"
                                              "3.0 4.0 i s d none - y * *\n"));
    DeviceUpgradeInfo record;
    ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("1.0"), true));
    EXPECT_TRUE(record.mandatory);
    ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("3.0"), true));
    EXPECT_FALSE(record.mandatory);
}

// The destination is always the first step, 4.0.0. Steps counts the rows followed, and a row that
// leads back to the version being read is not followed. In the last case that row is skipped and
// the next 4.0.0 row is used instead.
TEST(UpgradeMatrix, ChainsAreFollowedOnlyWhenAllowed)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> rows;
        const char* version;
        bool allowSequential;
        int steps;
        bool chained;
    };
    const std::vector<Case> cases = {
        {"chain", {{"3.0.0", "4.0.0"}, {"4.0.0", "5.0.0"}, {"5.0.0", "uptodate"}}, "3.0.0", true, 2, true},
        {"chain not allowed", {{"3.0.0", "4.0.0"}, {"4.0.0", "5.0.0"}, {"5.0.0", "uptodate"}}, "3.0.0", false, 1, false},
        {"chain ends without a row", {{"3.0.0", "4.0.0"}, {"4.0.0", "5.0.0"}}, "3.0.0", true, 2, true},
        {"loops back to the reader", {{"3.0.0", "4.0.0"}, {"4.0.0", "3.0.0"}}, "3.0.0", true, 1, false},
        {"looping row skipped, next row used",
         {{"3.0.0", "4.0.0"}, {"4.0.0", "3.0.0"}, {"4.0.0", "6.0.0"}},
         "3.0.0",
         true,
         2,
         true},
    };
    for (const Case& c : cases) {
        const UpgradeMatrix matrix(matrixOf(c.rows));
        DeviceUpgradeInfo record;
        ASSERT_TRUE(matrix.checkForUpgrade(record, QString::fromUtf8(c.version), c.allowSequential)) << c.name;
        EXPECT_EQ(record.steps, c.steps) << c.name;
        EXPECT_EQ(record.chained, c.chained) << c.name;
        EXPECT_EQ(record.destination, QStringLiteral("4.0.0")) << c.name;
    }
}

// For loops that never return to 3.0.0, the chain stops after 1 + rowCount steps and logs an
// error.
TEST(UpgradeMatrix, CyclicChainEndsWithAnError)
{
    const std::vector<std::vector<std::pair<const char*, const char*>>> tables = {
        {{"3.0.0", "4.0.0"}, {"4.0.0", "5.0.0"}, {"5.0.0", "4.0.0"}},
        {{"3.0.0", "4.0.0"}, {"4.0.0", "5.0.0"}, {"5.0.0", "6.0.0"}, {"6.0.0", "5.0.0"}},
        // A loop that never returns to the first destination.
        {{"3.0.0", "4.0.0"}, {"4.0.0", "5.0.0"}, {"5.0.0", "6.0.0"}, {"6.0.0", "7.0.0"}, {"7.0.0", "5.0.0"}},
    };
    for (const auto& rows : tables) {
        LogCapture log;
        const UpgradeMatrix matrix(matrixOf(rows));
        DeviceUpgradeInfo record;
        ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("3.0.0"), true));
        EXPECT_TRUE(record.chained);
        EXPECT_EQ(record.steps, 1 + matrix.rowCount());
        EXPECT_TRUE(log.contains("ERROR", "the matrix loops at"));
        // The evaluation stops at the first destination it has already shown.
        const QString text = evaluate(matrix, QStringLiteral("3.0.0"));
        // The evaluation text shows at most one "New version" per row.
        EXPECT_LE(text.count(QStringLiteral("New version")), int(rows.size()));
    }
}

// The accepted rows have 10 or 11 items; any tabs or repeated blanks separate items. Rows with 9
// or 12 items are rejected, and their error names the last item with items counted from 0. Only
// the tab row survives, so it supplies the destination and markets, and its eleventh item is
// ignored.
TEST(UpgradeMatrix, LineShapes)
{
    LogCapture log;
    const UpgradeMatrix matrix(QStringLiteral("   # indented comment\r\n"
                                              "1.0 2.0 i s d none - N 16\r\n"                 // 9 items
                                              "1.0 2.0 i s d none - N 16 1,0 x y\r\n"        // 12 items
                                              "1.0\t\t3.0  i s d none -\tN 16 1,0 eleventh\r\n")); // 11 items, tabs
    DeviceUpgradeInfo record;
    ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("1.0"), true));
    EXPECT_EQ(record.destination, QStringLiteral("3.0"));
    EXPECT_EQ(record.rowMarkets, QStringLiteral("1,0"));
    EXPECT_TRUE(log.contains("ERROR", "Invalid line 2, wrong number of items 9"));
    EXPECT_TRUE(log.contains("ERROR", "Item 8 [16]"));
    EXPECT_TRUE(log.contains("ERROR", "Invalid line 3, wrong number of items 12"));
    EXPECT_TRUE(log.contains("ERROR", "Item 11 [y]"));
    EXPECT_FALSE(log.contains("ERROR", "Invalid line 1,")); // the indented comment
}

// The search for a row starting with 4.0 stops at the broken line, so the valid 4.0 row after it
// is never reached. The chain from 3.0 therefore also ends after one step.
TEST(UpgradeMatrix, InvalidLineEndsAChainSearch)
{
    LogCapture log;
    const UpgradeMatrix matrix(QStringLiteral("3.0 4.0 i s d none - N * *\n"
                                              "broken line\n"
                                              "4.0 5.0 i s d none - N * *\n"));
    EXPECT_EQ(matrix.findUpgradeVersion(QStringLiteral("4.0"), QStringLiteral("3.0")), QString());
    EXPECT_TRUE(log.contains("ERROR", "Invalid line 1 broken line"));
    DeviceUpgradeInfo record;
    ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("3.0"), true));
    EXPECT_EQ(record.steps, 1);
}

// text() drops only a single trailing line break. The row parses the same with no break, CRLF or
// LF.
TEST(UpgradeMatrix, OnlyAFinalLineBreakIsDropped)
{
    const QString row = QStringLiteral("1.0 2.0 i s d none - N 16,17 1,0,1,0");
    for (const QString& text : {row, row + QStringLiteral("\r\n"), row + QStringLiteral("\n")}) {
        const UpgradeMatrix matrix(text);
        EXPECT_FALSE(matrix.text().endsWith(QLatin1Char('\n')));
        EXPECT_TRUE(matrix.text().startsWith(row));
        DeviceUpgradeInfo record;
        ASSERT_TRUE(matrix.checkForUpgrade(record, QStringLiteral("1.0"), true));
        EXPECT_EQ(record.rowMarkets, QStringLiteral("1,0,1,0"));
    }
    // Empty text yields no rows.
    EXPECT_EQ(UpgradeMatrix(QString()).rowCount(), 0);
}

// A chain is printed as one block per step, separated by "followed by". Later steps mark their
// version line with "*". With chains not allowed, only one step is printed.
TEST(UpgradeMatrix, EvaluateVersionText)
{
    const UpgradeMatrix embedded(embeddedMatrixText());
    EXPECT_EQ(evaluate(embedded, QStringLiteral("2.2.13")),
              QStringLiteral("Matching expression: [2.2.13]\n"
                             "New version        : [2.4.8]\n"
                             "Configuration file : [:/2.4.8_config.b64]\n"
                             "Image file         : [:/2.4.8_KOLT4-PG2.X.bin]\n"));
    EXPECT_EQ(evaluate(embedded, QStringLiteral("9.9.9")), QStringLiteral("No update\n"));

    const UpgradeMatrix chain(matrixOf({{"3.0.0", "4.0.0"}, {"4.0.0", "5.0.0"}, {"5.0.0", "uptodate"}}));
    EXPECT_EQ(evaluate(chain, QStringLiteral("3.0.0")),
              QStringLiteral("Matching expression: [3.0.0]\n"
                             "New version        : [4.0.0]\n"
                             "Configuration file : [cfg_4.0.0.b64]\n"
                             "Image file         : [img_4.0.0.bin]\n"
                             "          followed by \n"
                             "Matching expression: [4.0.0]\n"
                             "New version *      : [5.0.0]\n"
                             "Configuration file : [cfg_5.0.0.b64]\n"
                             "Image file         : [img_5.0.0.bin]\n"));
    EXPECT_EQ(evaluate(chain, QStringLiteral("3.0.0"), false).count(QStringLiteral("New version")), 1);
}

// FAIL runs only if readFile returns normally. The message starts with the path and is followed by
// the reason the file could not be opened.
TEST(UpgradeMatrix, MissingFileThrowsLoadException)
{
    const QString path = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/no-such.reg");
    try {
        UpgradeMatrix::readFile(path);
        FAIL() << "no exception";
    } catch (const LoadException& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Cannot open ") + path + " for reading: "))
            << e.what();
    }
}
