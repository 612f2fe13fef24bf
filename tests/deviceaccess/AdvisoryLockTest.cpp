// The program's advisory lock: without a lock folder, with a file or a link in
// its place, held by another process, and with a file nobody can lock.

#include "deviceaccess/AdvisoryLock.h"

#include "TestEnv.h"
#include "tests/app/LockHolderProcess.h"
// By path: this folder's own LogCapture.h collects the layer's C log instead.
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ryn::test::LogCapture;
using ryn::test::writeFile;

QString root() { return QString::fromStdString(ryn::test::testRoot()); }
QString lockFolder() { return root() + QStringLiteral("/locks"); }

} // namespace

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

TEST(AdvisoryLock, LockFolderThatIsALinkIsRefusedAndNothingIsMadeThroughIt)
{
    const QString elsewhere = root() + QStringLiteral("/home/Documents");
    QDir(lockFolder()).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, lockFolder()));
    LogCapture log;
    EXPECT_FALSE(lockDirExists());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR"), QStringLiteral("Lock folder %1 refused: '%1/' is a symbolic link; "
                                                                      "running without file based resource locks")
                                                           .arg(lockFolder())))
        << qPrintable(log.text());
    EXPECT_FALSE(acquireAdvisoryLock());
    EXPECT_TRUE(isAdvisoryLockSet()); // the flag stands in, as without a folder
    releaseAdvisoryLock();
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/kiv_ryn_advisory")));
    QFile::remove(lockFolder());
    QDir().mkpath(lockFolder());
}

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

// Another user's FIFO at the advisory file's name is held by nobody: the lock then
// holds within this program, as the flag does without a folder.
TEST(AdvisoryLock, FileThatCannotBeUsedIsHeldByNobody)
{
    const QString path = lockFolder() + QStringLiteral("/kiv_ryn_advisory");
    QFile::remove(path);
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(path).constData(), 0600));
    EXPECT_EQ(path, advisoryLockPath());
    EXPECT_FALSE(isAdvisoryLockSet());
    EXPECT_EQ(QStringLiteral("Cannot use lock file '%1': is not a regular file").arg(path), advisoryLockProblem());
    EXPECT_TRUE(acquireAdvisoryLock());
    EXPECT_TRUE(isAdvisoryLockSet());
    releaseAdvisoryLock();
    EXPECT_FALSE(isAdvisoryLockSet());
    QFile::remove(path);
}
