// Idle sleep, power and system queries.

#include "base/SmallFile.h"
#include "base/SystemPlatform.h"
#include "base/SystemUtils.h"

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ryn::test::LogCapture;
using ryn::test::readFile;
using ryn::test::writeFile;

// Tests platform queries against files the tests write under the test root: os-release parsing,
// the kernel version and name, mains power from power_supply entries, bounded small-file reads,
// the system report and idle-sleep inhibition with no system bus. The power and report checks hold
// only if the code reads the sys tree and home folder placed under root() rather than the real
// ones. Report writing is also tried under a file-size limit, to show that a failed write keeps
// the earlier report and leaves nothing beside it.
QString root() { return QString::fromStdString(ryn::test::testRoot()); }

} // namespace

TEST(SystemQueries, OsReleaseValuesAndKernelVersion)
{
    // Double and single quotes are stripped. VERSION is absent even though VERSION_ID is present,
    // so only a whole key matches.
    const QByteArray text = "NAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\n";
    EXPECT_EQ(ryn::platform::osReleaseValue(text, "NAME"), QStringLiteral("Debian GNU/Linux"));
    EXPECT_EQ(ryn::platform::osReleaseValue(text, "VERSION_ID"), QStringLiteral("12"));
    EXPECT_EQ(ryn::platform::osReleaseValue(text, "ID"), QStringLiteral("debian"));
    EXPECT_EQ(ryn::platform::osReleaseValue(text, "VERSION"), QString());
    unsigned major = 0, minor = 0, third = 0;
    EXPECT_TRUE(osVersion(major, minor, third));
    EXPECT_GT(major, 0u);
    EXPECT_FALSE(osName().isEmpty());
}

TEST(SystemQueries, MainsPowerFromPowerSupplies)
{
    const QString supplies = root() + QStringLiteral("/sys/class/power_supply");
    // An empty folder counts as mains. A Mains entry decides by its online file, so 0 means not on
    // mains even with a battery listed, and a battery alone is not mains.
    const struct {
        const char* name;
        QList<QPair<const char*, QByteArray>> files;
        bool onMains;
    } cases[] = {
        {"nothing readable counts as mains", {}, true},
        {"mains online", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}, {"BAT0/type", "Battery\n"}}, true},
        {"mains offline", {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}, {"BAT0/type", "Battery\n"}}, false},
        {"battery only", {{"BAT0/type", "Battery\n"}}, false},
    };
    for (const auto& c : cases) {
        QDir(supplies).removeRecursively();
        QDir().mkpath(supplies);
        for (const auto& f : c.files)
            writeFile(supplies + QLatin1Char('/') + QLatin1String(f.first), f.second);
        EXPECT_EQ(isOnAcPower(), c.onMains) << c.name;
    }
}

// Files from /proc, sysfs and /etc are read up to a bound, and a pipe put in a
// file's place is read as empty instead of waited on.
TEST(SystemQueries, SmallFilesAreReadUpToTheirBoundAndNeverWaitedOn)
{
    const std::string folder = ryn::test::testRoot() + "/small";
    writeFile(QString::fromStdString(folder + "/short"), "abc\n");
    writeFile(QString::fromStdString(folder + "/long"), QByteArray(10000, 'x')); // more than one read
    // The 10000-byte file needs more than one read. With a 64 KiB limit it comes back whole, with
    // 5000 only its first 5000 bytes come back, and a missing file gives nullopt rather than an
    // empty string.
    const struct {
        const char* name;
        std::size_t limit;
        std::optional<std::string> expected;
    } cases[] = {
        {"short", 64, std::string("abc\n")},
        {"long", 64 * 1024, std::string(10000, 'x')},
        {"long", 5000, std::string(5000, 'x')},
        {"missing", 64, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ryn::readSmallFile(folder + '/' + c.name, c.limit), c.expected) << c.name << ' ' << c.limit;

    const QString supplies = root() + QStringLiteral("/sys/class/power_supply");
    QDir(supplies).removeRecursively();
    QDir().mkpath(supplies + QStringLiteral("/AC"));
    // Opening a FIFO that has no writer for reading would block. The expected answer is the same
    // as for an empty folder.
    ASSERT_EQ(::mkfifo(QFile::encodeName(supplies + QStringLiteral("/AC/type")).constData(), 0600), 0);
    EXPECT_TRUE(isOnAcPower()); // nothing readable counts as mains
}

TEST(SystemQueries, ReportListsSystemAndReaders)
{
    const QString sys = root() + QStringLiteral("/sys");
    // A fake hidraw device and USB device. The report must list them as "1-1: vendor:product" and
    // "hidraw3: HID_ID name", and the old contents must be gone.
    writeFile(sys + QStringLiteral("/class/hidraw/hidraw3/device/uevent"),
              "DRIVER=hid-generic\nHID_ID=0003:00003C5D:00004A21\nHID_NAME=Sim Reader\n");
    writeFile(sys + QStringLiteral("/bus/usb/devices/1-1/idVendor"), "3c5d\n");
    writeFile(sys + QStringLiteral("/bus/usb/devices/1-1/idProduct"), "4a21\n");
    writeFile(sys + QStringLiteral("/bus/usb/devices/1-1/product"), "Reader\n");
    const QString path = root() + QStringLiteral("/home/Documents/kiv_sysinfo.nfo");
    writeFile(path, "old contents");

    ASSERT_TRUE(writeSystemReport(path, false));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(report.contains(QLatin1String("old contents")));
    for (const char* part : {"Operating system: ", "Kernel: ", "[Processor]", "[Memory]",
                             "1-1: 3c5d:4a21", "hidraw3: 0003:00003C5D:00004A21 Sim Reader"})
        EXPECT_TRUE(report.contains(QLatin1String(part))) << part;

    EXPECT_FALSE(writeSystemReport(root() + QStringLiteral("/no/such/folder/x.nfo"), true));
    EXPECT_FALSE(openSystemInfoFile(root() + QStringLiteral("/missing.nfo"), true));
}

// A report that cannot be written whole (a full disk) is a failure, neither an empty
// file nor a lost one: the earlier report stays, and nothing is left beside it.
TEST(SystemQueries, ReportThatCannotBeWrittenFailsAndKeepsTheEarlierOne)
{
    // Under the limit the save fails with an ERROR naming the path. The old report stays byte for
    // byte, and the folder holds nothing else, not even a hidden temporary file.
    const QString path = root() + QStringLiteral("/home/Documents/kiv_sysinfo.nfo");
    writeFile(path, "old contents");
    LogCapture log(QsLogging::ErrorLevel);
    {
        ryn::test::FileSizeLimit full(16);
        EXPECT_FALSE(writeSystemReport(path, false));
    }
    EXPECT_EQ(readFile(path), "old contents");
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR"), QStringLiteral("Cannot write ") + path)) << qPrintable(log.text());
    EXPECT_EQ(QDir(root() + QStringLiteral("/home/Documents")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("kiv_sysinfo.nfo")});
}

TEST(IdleSleep, WithoutAnyBusWarnsAndReturnsPromptly)
{
    // Points the system bus address at a socket path that does not exist, so connecting fails.
    // Both calls must still return within 5 seconds, and the failure is logged only as a warning.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + root() + QStringLiteral("/nobus")));
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    disableIdleSleep(QStringLiteral("Kestor Firmware upgrade in progress"));
    enableIdleSleep();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(log.text().contains(QLatin1String("WARN ")));
    EXPECT_TRUE(log.text().contains(QLatin1String("Unable to disable system sleep")));
    EXPECT_TRUE(log.text().contains(QLatin1String("Sleep enabled"))); // nothing was held
}
