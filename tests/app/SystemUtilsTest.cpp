// Advisory lock, idle sleep, power, links and system queries.

#include "LockHolderProcess.h"

#include "base/SystemPlatform.h"
#include "base/SystemUtils.h"
#include "deviceaccess/AdvisoryLock.h"
#include "ui/HelpLinks.h"

#include "LogCapture.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using ryn::test::LogCapture;

// Every path here lies under the test's private root, and lockFolder() is the folder the advisory
// lock lives in for these tests, as the first case shows by removing it and seeing
// acquireAdvisoryLock fail.
QString root() { return QString::fromStdString(ryn::test::testRoot()); }
QString lockFolder() { return root() + QStringLiteral("/locks"); }

// Parent folders are made first, so a fake sysfs tree of any depth can be laid out with one call;
// a failed ASSERT here returns only from this helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// With no lock folder the lock cannot be taken, yet isAdvisoryLockSet still reports true until
// releaseAdvisoryLock clears it, so the state is kept in the process alone. The folder is made
// again at the end because later cases expect it to exist.
TEST(AdvisoryLock, WithoutLockFolderTheFlagStandsInForTheLock)
{
    QDir(lockFolder()).removeRecursively();
    LogCapture log;
    EXPECT_FALSE(acquireAdvisoryLock());
    EXPECT_TRUE(isAdvisoryLockSet());
    releaseAdvisoryLock();
    EXPECT_TRUE(log.text().contains(QLatin1String("XXX Fake like it released")));
    EXPECT_FALSE(isAdvisoryLockSet());
    EXPECT_FALSE(QDir(lockFolder()).exists()); // nothing touched the file system
    QDir().mkpath(lockFolder());
}

// A plain file at the folder's path is not accepted as the folder: lockDirExists returns false and
// logs an ERROR naming the path. The file is then removed and the real folder restored for the
// cases that follow.
TEST(AdvisoryLock, LockFolderThatIsAFileCountsAsMissing)
{
    QDir(lockFolder()).removeRecursively();
    writeFile(lockFolder(), "not a folder");
    LogCapture log;
    EXPECT_FALSE(lockDirExists());
    EXPECT_TRUE(log.text().contains(QStringLiteral("ERROR")));
    EXPECT_TRUE(log.text().contains(lockFolder() + QStringLiteral(" is not a directory")));
    QFile::remove(lockFolder());
    QDir().mkpath(lockFolder());
}

// The order matters: first the helper process holds the lock, and probing twice shows that
// isAdvisoryLockSet leaves it with the helper. Once the helper stops, this process takes the lock,
// so a second helper prints "failed". After the release a third helper gets it, and its destructor
// stops it.
TEST(AdvisoryLock, HeldByAnotherProcessIsSeenAndLeftWithIt)
{
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("kiv_ryn_advisory")));
    EXPECT_TRUE(isAdvisoryLockSet());
    EXPECT_TRUE(isAdvisoryLockSet()); // probing took nothing from the holder
    EXPECT_FALSE(acquireAdvisoryLock());
    holder.stop();

    EXPECT_FALSE(isAdvisoryLockSet());
    ASSERT_TRUE(acquireAdvisoryLock());
    LogCapture log;
    EXPECT_TRUE(isAdvisoryLockSet());
    EXPECT_TRUE(log.text().contains(QLatin1String("Locally locked")));
    LockHolderProcess other;
    EXPECT_FALSE(other.start(QStringLiteral("kiv_ryn_advisory"))); // we hold it now
    other.stop();
    releaseAdvisoryLock();
    EXPECT_FALSE(isAdvisoryLockSet());
    LockHolderProcess third;
    EXPECT_TRUE(third.start(QStringLiteral("kiv_ryn_advisory")));
}

// Only the %1 and %2 in the text become the anchor tags; the "%1" and "%20" inside the URL survive
// because the text is not scanned again after substitution. Only the upper-case $RESOURCE_PATH is
// replaced by the application's folder.
TEST(Links, MakeLinkWrapsTheWordsInOnePass)
{
    const QString dir = QCoreApplication::applicationDirPath();
    EXPECT_EQ(makeLink(QStringLiteral("Read %1the memo%2 first"), QStringLiteral("https://h/a%1b%20c")),
              QStringLiteral("Read <a href=\"https://h/a%1b%20c\">the memo</a> first"));
    EXPECT_EQ(makeLink(QStringLiteral("%1Guide%2"), QStringLiteral("file://$RESOURCE_PATH/g.pdf")),
              QStringLiteral("<a href=\"file://%1/g.pdf\">Guide</a>").arg(dir));
    EXPECT_EQ(resolveResourcePath(troubleshootingLink()),
              QStringLiteral("file://%1/TEZ_Troubleshooting_3.21.pdf").arg(dir));
    EXPECT_EQ(resolveResourcePath(QStringLiteral("$resource_path")), QStringLiteral("$resource_path"));
}

// Both double and single quotes are stripped from a value, and keys match whole, so "VERSION"
// finds nothing even though "VERSION_ID" is present. The kernel version and OS name come from the
// machine the test runs on.
TEST(SystemQueries, OsReleaseValuesAndKernelVersion)
{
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

// The supply folder is wiped before each case so no files carry over. When there is nothing to
// read the answer is mains; a Mains supply counts only while its online file reads 1, and a
// battery alone means not on mains.
TEST(SystemQueries, MainsPowerFromPowerSupplies)
{
    const QString supplies = root() + QStringLiteral("/sys/class/power_supply");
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

// A fake hidraw device and USB device are laid out under the root, and the old report is
// pre-filled to show it is replaced, not appended to. Both a missing target folder and a missing
// file to open give false.
TEST(SystemQueries, ReportListsSystemAndReaders)
{
    const QString sys = root() + QStringLiteral("/sys");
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

// The bus address points at a socket that does not exist, so disabling sleep only warns. Enabling
// then logs "Sleep enabled" with nothing held, and the pair must finish within 5 s.
TEST(IdleSleep, WithoutAnyBusWarnsAndReturnsPromptly)
{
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
