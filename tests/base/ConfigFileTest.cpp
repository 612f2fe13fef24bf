// The user configuration file and the supported-language list.

#include "base/ConfigFile.h"
#include "base/QsLog.h"
#include "resources/RynResources.h"

#include "LogCapture.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using ryn::test::LogCapture;

QString documents() { return QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/home/Documents"); }

void writeConfig(const QByteArray& bytes)
{
    QFile file(documents() + QStringLiteral("/ryn_config.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

using Values = QMap<QString, QString>;

} // namespace

TEST(ConfigFile, ReadsKeysAndValuesSplitAtTheFirstColon)
{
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
    EXPECT_TRUE(ConfigFile::filePath().isEmpty());
    EXPECT_FALSE(ConfigFile::instance()->saveContents(QStringLiteral("a:1\n")));
    EXPECT_TRUE(log.text().contains(QLatin1String("ERROR")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/ryn_config.txt")));
    QFile::remove(documents());
    QDir().mkpath(documents());
}

TEST(SupportedLanguages, CarriedListHasFourLanguagesAndReloadDoesNotDuplicate)
{
    rynInitResources();
    ConfigFile* config = ConfigFile::instance();
    ASSERT_TRUE(config->loadLanguages());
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
    file.write("# comment\r\nxx_XX, Name,, https://a\r\nde_DE, German, https://t, https://m\r\n\r\nfr_FR, French, t, m\r\n");
    file.close();
    LogCapture log(QsLogging::InfoLevel);
    EXPECT_TRUE(ConfigFile::instance()->loadLanguages(path));
    EXPECT_EQ(ConfigFile::instance()->languages().keys(), QStringList{" German"});
    EXPECT_TRUE(log.text().contains(QLatin1String("Invalid language file line xx_XX, Name,, https://a")));
    EXPECT_FALSE(ConfigFile::instance()->loadLanguages(path + QStringLiteral(".missing")));
}
