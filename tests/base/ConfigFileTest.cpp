// The user configuration file and the supported-language list.

#include "base/ConfigFile.h"
#include "base/QsLog.h"
#include "resources/RynResources.h"

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ryn::test::FileSizeLimit;
using ryn::test::LogCapture;
using ryn::test::readFile;

// Tests how ConfigFile reads and saves the user configuration file in the test root's
// home/Documents folder, and how it loads the language list. Most tests write raw bytes with
// writeConfig, call loadFile on the one shared ConfigFile::instance(), then check values(),
// fileLoaded() and the text LogCapture caught. Every case reuses that instance, so the expected
// maps also require each load to replace what the last one read, not add to it. Tests that remove
// or block the Documents folder put a real folder back before they end, so later tests can still
// write there.
QString documents() { return QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/home/Documents"); }

// Truncate matters: without it, a short case written after a longer one would keep the longer
// one's tail bytes. ASSERT_TRUE in this void helper returns only from the helper, so after a
// failed open the calling test goes on.
void writeConfig(const QByteArray& bytes)
{
    QFile file(documents() + QStringLiteral("/ryn_config.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

using Values = QMap<QString, QString>;

QString configPath() { return documents() + QStringLiteral("/ryn_config.txt"); }

} // namespace

TEST(ConfigFile, ReadsKeysAndValuesSplitAtTheFirstColon)
{
    // Each case pairs exact bytes with the exact map loadFile must give, and nothing is trimmed:
    // "a:b:c" splits at the first colon into key a and value b:c, and "AllowSequentialUpgrades:
    // True" keeps the blank as " True".
    const struct {
        const char* name;
        QByteArray text;
        Values expected;
    } cases[] = {
        {"plain", "AllowSequentialUpgrades:True\n", {{"AllowSequentialUpgrades", "True"}}},
        {"blank after colon stays", "AllowSequentialUpgrades: True\n", {{"AllowSequentialUpgrades", " True"}}},
        {"blank before colon stays in key", "key :v\n", {{"key ", "v"}}},
        {"second colon belongs to value", "a:b:c\n", {{"a", "b:c"}}},
        {"empty line ends reading", "a:1\n\nb:2\n", {{"a", "1"}}},
        {"comment skipped", "#c:1\na:1\n", {{"a", "1"}}},
        {"later value replaces earlier", "a:1\na:2\n", {{"a", "2"}}},
        {"CRLF line ends", "a:1\r\nb:2\r\n\r\nc:3\r\n", {{"a", "1"}, {"b", "2"}}},
        {"no final line end", "a:1", {{"a", "1"}}},
    };
    // In the CRLF case the lone "\r\n" counts as an empty line, so reading stops before c:3.
    for (const auto& c : cases) {
        writeConfig(c.text);
        ConfigFile::instance()->loadFile();
        EXPECT_TRUE(ConfigFile::instance()->fileLoaded()) << c.name;
        EXPECT_EQ(ConfigFile::instance()->values(), c.expected) << c.name;
    }
}

TEST(ConfigFile, LineWithoutColonIsLoggedAndSkipped)
{
    QsLogging::LogManager::instance().setLevel(QsLogging::InfoLevel);
    LogCapture log(QsLogging::InfoLevel);
    // Only a '#' in the first column marks a comment. The blank before it makes this an ordinary
    // line without a colon, so it is logged at ERROR and skipped, and the next line is still read.
    writeConfig(" #not a comment\na:1\n");
    ConfigFile::instance()->loadFile();
    EXPECT_EQ(ConfigFile::instance()->values(), (Values{{"a", "1"}}));
    EXPECT_TRUE(log.text().contains(QLatin1String("ERROR")));
    EXPECT_TRUE(log.text().contains(QLatin1String("Unparsable line in config file [ #not a comment]")));
    EXPECT_TRUE(log.text().contains(QLatin1String("Should have a ':' as a devider between keyword and value")));
}

TEST(ConfigFile, MissingFileGivesEmptyValues)
{
    QFile::remove(documents() + QStringLiteral("/ryn_config.txt"));
    ConfigFile::instance()->loadFile();
    EXPECT_FALSE(ConfigFile::instance()->fileLoaded());
    EXPECT_TRUE(ConfigFile::instance()->value(QStringLiteral("AllowSequentialUpgrades")).isEmpty());
}

TEST(ConfigFile, SaveCreatesMissingDocumentsFolderAndReadsBack)
{
    QDir(documents()).removeRecursively();
    ASSERT_TRUE(ConfigFile::instance()->saveContents(QStringLiteral("AllowSequentialUpgrades:False\n")));
    EXPECT_EQ(ConfigFile::filePath(), documents() + QStringLiteral("/ryn_config.txt"));
    ConfigFile::instance()->loadFile();
    EXPECT_EQ(ConfigFile::instance()->value(QStringLiteral("AllowSequentialUpgrades")), QStringLiteral("False"));
}

TEST(ConfigFile, UnusableDocumentsFolderFailsWithErrorNotAtTheRoot)
{
    QDir(documents()).removeRecursively();
    QFile blocker(documents());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a plain file where the folder belongs
    blocker.close();
    LogCapture log(QsLogging::InfoLevel);
    // With no usable folder filePath() is empty; appending the file name to that would give
    // /ryn_config.txt at the filesystem root, which the check below rules out.
    EXPECT_TRUE(ConfigFile::filePath().isEmpty());
    EXPECT_FALSE(ConfigFile::instance()->saveContents(QStringLiteral("a:1\n")));
    EXPECT_TRUE(log.text().contains(QLatin1String("ERROR")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/ryn_config.txt")));
    QFile::remove(documents());
    QDir().mkpath(documents());
}

// Only what a configuration file can hold is read: the complete lines of its first
// 16 KiB of a regular file. Anything else is refused with a WARN, never read
// endlessly or waited for.
TEST(ConfigFile, EndlessOrOversizedFileIsReadOnlyWithinItsBound)
{
    // In this case a:1 is kept, but b's line crosses the 16384-byte bound, so neither b nor the
    // c:3 after it is read.
    const QByteArray longLine(1024 * 1024, 'x');
    const struct {
        const char* name;
        std::function<void()> make;
        bool loaded;
        Values expected;
        const char* warning;
    } cases[] = {
        {"a megabyte line after a good one", [&] { writeConfig("a:1\nb:" + longLine + "\nc:3\n"); }, true,
         {{"a", "1"}}, "is longer than 16384 bytes"},
        {"many lines, the one across the bound dropped",
         [&] {
             // Comment lines are added until the text passes 20000 bytes, so one of them straddles
             // the 16384-byte mark. That line and the rest are dropped, while the file still
             // counts as loaded.
             QByteArray text;
             for (int i = 0; text.size() < 20000; ++i)
                 text += "#comment line " + QByteArray::number(i) + '\n';
             writeConfig("a:1\n" + text);
         },
         true, {{"a", "1"}}, "is longer than 16384 bytes"},
        {"a link to endless data", [] { QFile::link(QStringLiteral("/dev/zero"), configPath()); }, false, {},
         "is not a regular file, not read"},
        {"a FIFO nobody writes", [] { ::mkfifo(QFile::encodeName(configPath()).constData(), 0600); }, false, {},
         "is not a regular file, not read"},
    };
    // A link to /dev/zero would never end and a FIFO with no writer would block the open, so both
    // must be refused before reading, leaving fileLoaded() false.
    for (const auto& c : cases) {
        // QFile::link and mkfifo fail if the name exists, so the previous case's entry goes first.
        QFile::remove(configPath());
        c.make();
        LogCapture log(QsLogging::InfoLevel);
        ConfigFile::instance()->loadFile();
        EXPECT_EQ(ConfigFile::instance()->fileLoaded(), c.loaded) << c.name;
        EXPECT_EQ(ConfigFile::instance()->values(), c.expected) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("WARN"), QLatin1String(c.warning))) << c.name << qPrintable(log.text());
        EXPECT_LT(log.text().size(), 64 * 1024) << c.name;
    }
    QFile::remove(configPath());
}

// A write that fails (here: the file may not grow, as on a full disk) is reported,
// and leaves neither an empty nor a cut file, nor harm to the file it would replace.
TEST(ConfigFile, FailedWriteIsReportedAndLeavesNoPartialFile)
{
    const QString text = QStringLiteral("AllowSequentialUpgrades:False\n# ") + QString(200, QLatin1Char('c'));
    // Runs once with no file and once with an old file to protect. "<missing>" is only a marker:
    // the check after the save needs readFile to give that marker for an absent file.
    for (const QByteArray& before : {QByteArray("<missing>"), QByteArray("a:1\n")}) {
        QFile::remove(configPath());
        if (before != "<missing>")
            writeConfig(before);
        LogCapture log(QsLogging::ErrorLevel);
        {
            FileSizeLimit full(16);
            EXPECT_FALSE(ConfigFile::instance()->saveContents(text)) << before.constData();
        }
        EXPECT_EQ(readFile(configPath()), before);
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR"), QStringLiteral("Cannot write ") + configPath()))
            << qPrintable(log.text());
        // QDir::Hidden also lists dot-named files, so a temporary file left beside the config
        // would show here.
        EXPECT_EQ(QDir(documents()).entryList(QDir::Files | QDir::Hidden),
                  before == "<missing>" ? QStringList() : QStringList{QStringLiteral("ryn_config.txt")})
            << "no temporary file left";
    }
    QFile::remove(configPath());
}

TEST(SupportedLanguages, CarriedListHasFourLanguagesAndReloadDoesNotDuplicate)
{
    rynInitResources();
    ConfigFile* config = ConfigFile::instance();
    ASSERT_TRUE(config->loadLanguages());
    // A second load must still give four entries, not eight.
    ASSERT_TRUE(config->loadLanguages());
    const auto& languages = config->languages();
    EXPECT_EQ(languages.keys(), (QStringList{" English_GB", " Greek", " Polish", " Portuguese_EU"}));
    const LanguageRecord en = languages.value(QStringLiteral(" English_GB"));
    EXPECT_EQ(en.locale, QStringLiteral("en_GB"));
    EXPECT_TRUE(en.troubleshootingLink.startsWith(QLatin1String("https://")));
    EXPECT_TRUE(en.troubleshootingLink.contains(QLatin1String("/distribution/fxaa20.aspx?product=")));
    EXPECT_TRUE(en.upgradeMemoLink.endsWith(QLatin1String("language=en_gb")));
}

TEST(SupportedLanguages, LineWithoutFourNonEmptyFieldsIsRejected)
{
    const QString path = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/languages.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The xx_XX line has an empty third field and is refused. fr_FR follows the empty line and is
    // also absent from the expected keys.
    file.write("# comment\r\nxx_XX, Name,, https://a\r\nde_DE, German, https://t, https://m\r\n\r\nfr_FR, French, t, m\r\n");
    file.close();
    LogCapture log(QsLogging::InfoLevel);
    EXPECT_TRUE(ConfigFile::instance()->loadLanguages(path));
    EXPECT_EQ(ConfigFile::instance()->languages().keys(), QStringList{" German"});
    EXPECT_TRUE(log.text().contains(QLatin1String("Invalid language file line xx_XX, Name,, https://a")));
    EXPECT_FALSE(ConfigFile::instance()->loadLanguages(path + QStringLiteral(".missing")));
}
