/*
 * Checks the JSON status report from statusReportJson, both as full expected texts and as single
 * fields parsed back through statusOf. It also checks where the log and status files live, how the
 * status file is written and replaced, and how the logging endpoint can be overridden. Most tests
 * start from upgradedSnapshot and change one part. kNow fixes the report's own time, so the
 * expected texts stay stable. StatusFileTest saves and restores HOME because some of its tests
 * point HOME elsewhere.
 */
#include "LoggingEndpoint.h"
#include "ReportFixtures.h"
#include "StatusPaths.h"
#include "StatusReport.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TestEnv.h"
#include "base/QsLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

using ryn::test::LogCapture;
using ryn::test::readFile;
using ryn::test::writeFile;

// kNow supplies the report's "DateTime" field, which appears as 05:17:00 in every expected text.
const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 17, 0), Qt::UTC);

QString root() { return QString::fromStdString(ryn::test::testRoot()); }

// Text that fails to parse gives an empty object, so such a failure shows up as missing keys.
QJsonObject statusOf(const StatusSnapshot& s, int status)
{
    return QJsonDocument::fromJson(statusReportJson(s, status, kNow)).object().value("Status").toObject();
}

} // namespace

TEST(StatusReport, SuccessWithNewStyleUpdateIgnoresCauseCodes)
{
    StatusSnapshot s = upgradedSnapshot();
    s.swCause = 5; // left over from an earlier attempt; a success does not read them
    s.fwCause = 6;
    s.swCauseText = QStringLiteral("SW_SEND_COMMAND_ERROR: Error sending configuration command");
    s.fwCauseText = QStringLiteral("Failed CRC");
    s.events = QStringLiteral("E1");
    // The comparison is byte for byte, so key order, indentation and the trailing newline all
    // count. Every number is written as a string, CRCs as unsigned decimals: reader CRC 0x89ABCDEF
    // appears as 2309737967. On success the report has no Events key.
    const QByteArray expected = R"json({
    "Status": {
        "Application": {
            "ApplicationLog": "INFO  2026-03-04T05:06:07.000 main \"Müller\"\n",
            "Computer": {
                "CpuArchitecture": "x86_64",
                "OperatingSystem": {
                    "Is32Bit": "false",
                    "Name": "Linux",
                    "Version": "6.1.0"
                }
            },
            "ConfigurationEntry": {
                "ConfigurationScript": ":/config_3.0.7.b64",
                "FirmwareImage": ":/fw_3.0.7.bin",
                "FirmwareVersion": "3.0.7",
                "RegularExp": "^2\\.1\\.[0-9]+$",
                "ScriptContents": "$uom,1\n$lang?\n"
            },
            "Version": "Build (1.0.1035) 141 (f57b3a606121584b44e47ffb92b39180cd0dff1e)"
        },
        "DateTime": "2026-03-04 05:17:00",
        "FwCause": "0 No error",
        "ProcessEndDateTime": "2026-03-04 05:16:59",
        "ProcessStartDateTime": "2026-03-04 05:06:07",
        "Product": {
            "ImageCRCS": {
                "Bmp": {
                    "Crc": "195948557",
                    "Location": "131072",
                    "Size": "65537"
                },
                "Font": {
                    "Crc": "3735928559",
                    "Location": "65536",
                    "Size": "4096"
                },
                "Strings": {
                    "Crc": "1",
                    "Location": "262144",
                    "Size": "0"
                }
            },
            "MatchRegExp": "^2\\.1\\.[0-9]+$",
            "Name": "Corvane Meridia",
            "NewVersion": "3.0.7",
            "OldVersion": "2.1.2",
            "ReaderCalculatedCRCS": {
                "Bmp": "2309737967",
                "Font": "286331153",
                "Strings": "7"
            },
            "ReaderInfo": {
                "BinaryCRC": "4294967294",
                "BinarySize": "1004",
                "BinaryVersion": "1008",
                "BmpInfo": {
                    "Crc": "1032",
                    "Location": "1028",
                    "LongestWriteTime": "250",
                    "Size": "1036",
                    "TotalWriteTime": "5000000000",
                    "WriteCount": "40"
                },
                "DateTime": "1012",
                "FontInfo": {
                    "Crc": "1020",
                    "Location": "1016",
                    "LongestWriteTime": "95",
                    "Size": "1024",
                    "TotalWriteTime": "3400",
                    "WriteCount": "12"
                },
                "HeaderCRC": "1104",
                "HeaderInfo": {
                    "HeaderSectionCRC": "1112",
                    "LongestWriteTime": "15",
                    "TotalWriteTime": "15",
                    "WriteCount": "1"
                },
                "HeaderSectionSize": "1100",
                "LanguageCount": "3",
                "LanguagesEnabled": "32769",
                "StringInfo": {
                    "Crc": "1044",
                    "Location": "1040",
                    "LongestWriteTime": "130",
                    "Size": "1048",
                    "TotalWriteTime": "800",
                    "WriteCount": "7"
                },
                "TotalFonts": "2",
                "bmpCatalogCRC": "1068",
                "fontCatalogCRC": "1056",
                "languageTableCRC": "1092",
                "stringCatalogCRC": "1080"
            },
            "SerialNumber": "KX0412345",
            "StartLanguage": "16,17",
            "StartMarket": "1,0,1,0",
            "StartUom": "1",
            "Type": "Reader"
        },
        "Status": "Success",
        "SwCause": "SW_NO_ERROR: No error",
        "Type": "FirmwareUpgrade"
    }
}
)json";
    // Status 1 is the only value the report calls "Success".
    EXPECT_EQ(statusReportJson(s, 1, kNow).toStdString(), expected.toStdString());
}

TEST(StatusReport, FailureWithSoftwareAndFirmwareCauses)
{
    StatusSnapshot s = upgradedSnapshot();
    s.sections = StatusFlashSections(); // the firmware transfer failed before any section data
    s.swCause = 15;
    s.fwCause = 6;
    s.swCauseText = QStringLiteral("SW_BOOTLOADER_ERROR: Unable to update bootloader");
    s.fwCauseText = QStringLiteral("Failed CRC");
    s.events = QStringLiteral("EV 0012 0040");
    s.possibleIssue = QStringLiteral("Reader failed to reconnect");
    // A negative unit of measure is written as the signed string "-3".
    s.startUom = -3;
    s.logFilePath = writeTestFile(QStringLiteral("short.log"), "ERROR x\n");
    // Without section data the Product object has no ImageCRCS, ReaderCalculatedCRCS or
    // ReaderInfo. A failure adds Events and PossibleIssue.
    const QByteArray expected = R"json({
    "Status": {
        "Application": {
            "ApplicationLog": "ERROR x\n",
            "Computer": {
                "CpuArchitecture": "x86_64",
                "OperatingSystem": {
                    "Is32Bit": "false",
                    "Name": "Linux",
                    "Version": "6.1.0"
                }
            },
            "ConfigurationEntry": {
                "ConfigurationScript": ":/config_3.0.7.b64",
                "FirmwareImage": ":/fw_3.0.7.bin",
                "FirmwareVersion": "3.0.7",
                "RegularExp": "^2\\.1\\.[0-9]+$",
                "ScriptContents": "$uom,1\n$lang?\n"
            },
            "Version": "Build (1.0.1035) 141 (f57b3a606121584b44e47ffb92b39180cd0dff1e)"
        },
        "DateTime": "2026-03-04 05:17:00",
        "Events": "EV 0012 0040",
        "FwCause": "6 Failed CRC",
        "PossibleIssue": "Reader failed to reconnect",
        "ProcessEndDateTime": "2026-03-04 05:16:59",
        "ProcessStartDateTime": "2026-03-04 05:06:07",
        "Product": {
            "MatchRegExp": "^2\\.1\\.[0-9]+$",
            "Name": "Corvane Meridia",
            "NewVersion": "3.0.7",
            "OldVersion": "2.1.2",
            "SerialNumber": "KX0412345",
            "StartLanguage": "16,17",
            "StartMarket": "1,0,1,0",
            "StartUom": "-3",
            "Type": "Reader"
        },
        "Status": "Failure",
        "SwCause": "SW_BOOTLOADER_ERROR: Unable to update bootloader",
        "Type": "FirmwareUpgrade"
    }
}
)json";
    // Status 0 gives "Failure", with both causes taken from the snapshot.
    EXPECT_EQ(statusReportJson(s, 0, kNow).toStdString(), expected.toStdString());
}

// An up-to-date reader: no transfer ran, so no start time, versions or log are at hand.
TEST(StatusReport, UpToDateAttemptIsAFailureWithUnsetTimes)
{
    // A default snapshot leaves startTime invalid, which is written as "0000-00-00 -1:-1:-1". With
    // no versions set, both version fields are empty strings.
    StatusSnapshot s;
    s.endTime = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58), Qt::UTC);
    s.startUom = 2;
    s.startMarket = QStringLiteral("1,0,1,0");
    s.startLanguage = QStringLiteral("16");
    StatusReaderRecord r;
    r.serialNumber = QStringLiteral("KX0400001");
    r.regExp = QStringLiteral("^3\\.0\\.7$");
    r.destination = QStringLiteral("uptodate");
    s.reader = r;
    s.computer = fixedComputer();
    s.computer.is32Bit = true;
    // With no OS version, the report writes "Error" in the Version field.
    s.computer.osVersion.reset();
    s.buildText = QStringLiteral("Build X");
    // A log that does not exist leaves ApplicationLog out and logs an error instead.
    s.logFilePath = root() + QStringLiteral("/no-such.log");
    const QByteArray expected = R"json({
    "Status": {
        "Application": {
            "Computer": {
                "CpuArchitecture": "x86_64",
                "OperatingSystem": {
                    "Is32Bit": "true",
                    "Name": "Linux",
                    "Version": "Error"
                }
            },
            "ConfigurationEntry": {
                "ConfigurationScript": "",
                "FirmwareImage": "",
                "FirmwareVersion": "uptodate",
                "RegularExp": "^3\\.0\\.7$",
                "ScriptContents": ""
            },
            "Version": "Build X"
        },
        "DateTime": "2026-03-04 05:17:00",
        "Events": "",
        "FwCause": "0 No error",
        "ProcessEndDateTime": "2026-12-31 23:59:58",
        "ProcessStartDateTime": "0000-00-00 -1:-1:-1",
        "Product": {
            "MatchRegExp": "^3\\.0\\.7$",
            "Name": "Corvane Meridia",
            "NewVersion": "",
            "OldVersion": "",
            "SerialNumber": "KX0400001",
            "StartLanguage": "16",
            "StartMarket": "1,0,1,0",
            "StartUom": "2",
            "Type": "Reader"
        },
        "Status": "Failure",
        "SwCause": "SW_NO_ERROR: No error",
        "Type": "FirmwareUpgrade"
    }
}
)json";
    // Captures error-level log output so the message about the unreadable log can be checked.
    LogCapture log(QsLogging::ErrorLevel);
    // Status 7 is not 1, so the report says "Failure" and includes an empty Events field.
    EXPECT_EQ(statusReportJson(s, 7, kNow).toStdString(), expected.toStdString());
    EXPECT_TRUE(log.text().contains("Cannot open " + s.logFilePath + " for reading: ")) << log.text().toStdString();
}

TEST(StatusReport, CauseTexts)
{
    // Only a success writes the no-error texts; every other outcome writes the
    // attempt's causes, the firmware one behind its number.
    struct Case {
        int status, sw, fw;
        const char* swGiven;
        const char* fwGiven;
        const char* swText;
        const char* fwText;
    };
    // A success prints the no-error texts whatever the codes are. A failure prints the software
    // text as given and the firmware text behind its code: code 8 with "Erase flash timed out"
    // gives "8 Erase flash timed out", and −1 keeps its sign. Statuses 4 and 9 also count as
    // failures.
    const Case cases[] = {
        {1, 17, 8, "SW_CORRUPT_BRANDNAME: Invalid brandname string", "Erase flash timed out",
         "SW_NO_ERROR: No error", "0 No error"},
        {0, 17, 8, "SW_CORRUPT_BRANDNAME: Invalid brandname string", "Erase flash timed out",
         "SW_CORRUPT_BRANDNAME: Invalid brandname string", "8 Erase flash timed out"},
        {0, -1, -1, "SW_UNKNOWN: Unknown cause code", "Unknown FW cause code", "SW_UNKNOWN: Unknown cause code",
         "-1 Unknown FW cause code"},
        {4, 0, 0, "SW_NO_ERROR: No error", "No error", "SW_NO_ERROR: No error", "0 No error"},
        {9, 8, 0, "SW_SEND_COMMAND_LOGIC_ERROR: Send command log error, check log for 'sendCommand' errors",
         "No error", "SW_SEND_COMMAND_LOGIC_ERROR: Send command log error, check log for 'sendCommand' errors",
         "0 No error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " sw " << c.sw << " fw " << c.fw);
        StatusSnapshot s;
        s.swCause = c.sw;
        s.fwCause = c.fw;
        s.swCauseText = QLatin1String(c.swGiven);
        s.fwCauseText = QLatin1String(c.fwGiven);
        const QJsonObject st = statusOf(s, c.status);
        EXPECT_EQ(st.value("Status").toString(), c.status == 1 ? "Success" : "Failure");
        EXPECT_EQ(st.value("SwCause").toString(), c.swText);
        EXPECT_EQ(st.value("FwCause").toString(), c.fwText);
        // Events is present for every non-success, even when the snapshot's events are empty.
        EXPECT_EQ(st.contains("Events"), c.status != 1);
    }
}

TEST(StatusReport, WithoutReaderRecordOnlyComputerAndLog)
{
    StatusSnapshot s = upgradedSnapshot();
    // With no reader record, Product and the reader-based Application entries are dropped.
    s.reader.reset();
    const QJsonObject st = statusOf(s, 1);
    EXPECT_FALSE(st.contains("Product"));
    // keys() returns the keys in sorted order, so the list is written alphabetically.
    EXPECT_EQ(st.value("Application").toObject().keys(), (QStringList{"ApplicationLog", "Computer"}));
}

TEST(StatusReport, LogTailIsTheLast100000Bytes)
{
    struct Case {
        int size;
        int expectedChars;
    };
    // The cases are below, at, one over and well over the 100000-byte limit. Only the last 100000
    // bytes are kept.
    for (const Case& c : {Case{10, 10}, Case{100000, 100000}, Case{100001, 100000}, Case{250000, 100000}}) {
        SCOPED_TRACE(c.size);
        QByteArray log(c.size, 'a');
        // Only this byte differs from the rest, so it survives only when nothing was cut. At
        // 100001 bytes the cut removes exactly this byte.
        log[0] = 'F'; // the first byte shows whether the cut happened
        StatusSnapshot s;
        s.logFilePath = writeTestFile(QStringLiteral("tail.log"), log);
        // The log is all ASCII, so its character count equals its byte count.
        const QString text = statusOf(s, 0).value("Application").toObject().value("ApplicationLog").toString();
        EXPECT_EQ(text.size(), c.expectedChars);
        EXPECT_EQ(text.startsWith('F'), c.size <= 100000);
    }
}

// The report carries only the log the logger writes: none when it writes none, and
// never a file planted under the log's name.
TEST(StatusReport, LogTailOnlyFromTheUsersOwnLogFile)
{
    // A file that is not the log, which the link below points at.
    const QString secret = writeTestFile(QStringLiteral("someone-elses.txt"), "their secret\n");
    // Puts content at the real log path. Neither snapshot below names that path, so this content
    // must not appear in either report.
    writeFile(getLogFilePath(), "a log the logger does not write\n");
    const QString link = root() + QStringLiteral("/tmp/linked.log");
    QFile::remove(link);
    // A link named like a log, sitting beside the real log but pointing at the other file.
    ASSERT_TRUE(QFile::link(secret, link));
    for (const QString& path : {QString(), link}) {
        StatusSnapshot s;
        s.logFilePath = path;
        LogCapture log(QsLogging::ErrorLevel);
        const QJsonObject app = statusOf(s, 0).value("Application").toObject();
        EXPECT_FALSE(app.contains("ApplicationLog")) << qPrintable(path) << qPrintable(app.value("ApplicationLog").toString());
        // The empty path leaves the log out without a message. The link is refused and logged as
        // "is a link".
        EXPECT_EQ(log.contains("is a link"), !path.isEmpty()) << log.text().toStdString();
    }
}

// Truncated or partial section data never reads past what the transport handed over.
TEST(StatusReport, PartialSectionDataWritesOnlyWhatIsHeld)
{
    StatusSnapshot s = upgradedSnapshot();
    // The count claims five sections while only three records and three names are held.
    s.sections.count = 5;               // more than the three records held
    s.sections.readerCrcs.clear();      // names without CRCs
    s.sections.uiDataHeader.chop(1);    // a header one byte short
    const QJsonObject product = statusOf(s, 1).value("Product").toObject();
    // Missing CRCs drop ReaderCalculatedCRCS, and the 115-byte header drops ReaderInfo. ImageCRCS
    // still lists only the three records actually held.
    EXPECT_FALSE(product.contains("ReaderCalculatedCRCS"));
    EXPECT_FALSE(product.contains("ReaderInfo"));
    EXPECT_EQ(product.value("ImageCRCS").toObject().keys(), (QStringList{"Bmp", "Font", "Strings"}));

    s.sections.names.clear();           // image records without names
    // Without names, the image records cannot be labelled, so ImageCRCS is left out.
    EXPECT_FALSE(statusOf(s, 1).value("Product").toObject().contains("ImageCRCS"));
}

TEST(StatusReport, DateAndTimeForms)
{
    struct Case {
        QDateTime value;
        const char* date;
        const char* time;
    };
    // The cases cover a plain value, a year padded to four digits, the invalid-value form with -1
    // fields, and a value with an offset.
    const Case cases[] = {
        {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC), "2026-01-02", "03:04:05"},
        {QDateTime(QDate(99, 12, 31), QTime(23, 59, 59), Qt::UTC), "0099-12-31", "23:59:59"},
        {QDateTime(), "0000-00-00", "-1:-1:-1"},
        // Parts are read in the value's own zone: 01:30 at UTC+2 stays 01:30.
        {QDateTime(QDate(2026, 7, 1), QTime(1, 30, 0), Qt::OffsetFromUTC, 7200), "2026-07-01", "01:30:00"},
    };
    // Saves the default locale and sets one whose digits are not ASCII. Because the checks require
    // ASCII output, formatDate and formatTime must not use locale digits.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt)); // digits other than ASCII
    for (const Case& c : cases) {
        EXPECT_EQ(formatDate(c.value), c.date);
        EXPECT_EQ(formatTime(c.value), c.time);
    }
    // EXPECT does not return early, so the locale is restored even when a check fails.
    QLocale::setDefault(saved);
}

class StatusFileTest : public ::testing::Test
{
protected:
    void SetUp() override { m_home = qgetenv("HOME"); }
    // Restores HOME for later tests, since blockDocumentsFolder changes it.
    void TearDown() override { qputenv("HOME", m_home); }

    // HOME under a plain file, so that no documents folder can be created.
    void blockDocumentsFolder()
    {
        writeTestFile(QStringLiteral("blocker"), "x");
        // HOME below a regular file: any folder under it cannot be created.
        qputenv("HOME", QFile::encodeName(root() + QStringLiteral("/blocker/home")));
    }

    QByteArray m_home;
};

TEST_F(StatusFileTest, PathsInTemporaryAndDocumentsFolders)
{
    // The log sits in the temporary folder under the test root, and the status file in Documents
    // under HOME.
    EXPECT_EQ(getLogFilePath(), root() + QStringLiteral("/tmp/KIV_RYN.log"));
    EXPECT_EQ(getStatusFilePath(), root() + QStringLiteral("/home/Documents/status.json"));
}

TEST_F(StatusFileTest, MissingDocumentsFolderIsCreated)
{
    // Removes Documents first, so buildStatusReport has to create it.
    ASSERT_TRUE(QDir(root() + QStringLiteral("/home/Documents")).removeRecursively());
    // buildStatusReport returns the path it wrote to.
    const QString path = buildStatusReport(upgradedSnapshot(), 1);
    EXPECT_EQ(path, root() + QStringLiteral("/home/Documents/status.json"));
    EXPECT_TRUE(QJsonDocument::fromJson(readFile(path)).isObject());
}

TEST_F(StatusFileTest, UncreatableDocumentsFolderWritesNoReport)
{
    blockDocumentsFolder();
    LogCapture log(QsLogging::ErrorLevel);
    // An empty path means there is no place for the status file, and a report cannot be written.
    EXPECT_EQ(getStatusFilePath(), QString());
    EXPECT_EQ(buildStatusReport(upgradedSnapshot(), 1), QString());
    EXPECT_TRUE(log.text().contains("Cannot create folder")) << log.text().toStdString();
}

TEST_F(StatusFileTest, RewriteReplacesTheWholeFile)
{
    const QString path = getStatusFilePath();
    StatusSnapshot longer = upgradedSnapshot();
    // The longer report is written first, so leftovers would appear if the shorter write did not
    // replace the whole file.
    ASSERT_EQ(buildStatusReport(longer, 1), path);
    StatusSnapshot shorter;
    shorter.logFilePath = root() + QStringLiteral("/no-such.log");
    const QByteArray json = statusReportJson(shorter, 0, kNow);
    ASSERT_TRUE(writeStatusReport(path, json));
    EXPECT_EQ(readFile(path), json);
}

TEST_F(StatusFileTest, FailedWriteIsReportedAndLeavesTheTargetAlone)
{
    const QString dir = root() + QStringLiteral("/target-is-a-folder");
    ASSERT_TRUE(QDir().mkpath(dir));
    LogCapture log(QsLogging::ErrorLevel);
    // The target is a directory, so the write fails. The folder stays as it was, and the error
    // names the path.
    EXPECT_FALSE(writeStatusReport(dir, "{}"));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(log.text().contains(dir)) << log.text().toStdString();
}

// A full disk fails the write and leaves the earlier report whole.
TEST_F(StatusFileTest, WriteThatRunsOutOfSpaceKeepsTheEarlierReport)
{
    const QString path = writeTestFile(QStringLiteral("status-full.json"), "{\"earlier\": \"report\"}\n");
    LogCapture log(QsLogging::ErrorLevel);
    {
        // The inner block limits the size cap to the write alone, so the read-back below happens
        // without it.
        ryn::test::FileSizeLimit full(16);
        // 202 bytes exceed the 16-byte cap.
        EXPECT_FALSE(writeStatusReport(path, QByteArray(200, ' ') + "{}")); // within Qt's write buffer
    }
    // The earlier contents must survive the failed write unchanged.
    EXPECT_EQ(readFile(path), QByteArray("{\"earlier\": \"report\"}\n"));
    EXPECT_TRUE(log.text().contains("Cannot write " + path)) << log.text().toStdString();
}

TEST(LoggingEndpoint, OverrideReplacesOriginOnlyAndMustBeHttps)
{
    // The override replaces only the scheme, host and port. This path is always kept.
    const char* path = "/VRT-1/Logging/production";
    struct Case {
        const char* env; // nullptr: unset
        QString url;
    };
    // The cases: unset gives the built-in origin. An https origin replaces it, and any path and
    // query in the override are dropped. Plain http and text that is not a URL both fall back to
    // the built-in origin.
    const Case cases[] = {
        {nullptr, QStringLiteral("https://logging.ryn-updater.example") + path},
        {"https://127.0.0.1:8443", QStringLiteral("https://127.0.0.1:8443") + path},
        {"https://127.0.0.1:8443/other/path?x=1", QStringLiteral("https://127.0.0.1:8443") + path},
        {"http://127.0.0.1:8080", QStringLiteral("https://logging.ryn-updater.example") + path},
        {"not a url", QStringLiteral("https://logging.ryn-updater.example") + path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        if (c.env)
            qputenv("RYN_LOGGING_URL", c.env);
        else
            qunsetenv("RYN_LOGGING_URL");
        EXPECT_EQ(loggingEndpointUrl(), c.url);
    }
    // Unsets the variable so later tests see the built-in endpoint.
    qunsetenv("RYN_LOGGING_URL");
}
