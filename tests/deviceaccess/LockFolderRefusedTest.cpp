// Its own binary: the lock folder is read once per process.
//
// The shared lock folder as another user of the machine could prepare it before
// the first start after boot: "Kestor Halvane" is theirs, and "dEZE" in it
// points at this user's documents. Nothing there is deleted or made, the start
// says why at ERROR, and readers still work, without lock files.
#include "AdvisoryLock.h"
#include "AgedFiles.h"
#include "SimBus.h"
#include "TestEnv.h"
#include "TestHost.h"
#include "ZIVInterface.h"
#include "platform_files.h"
// By path: this folder's own LogCapture.h collects the layer's C log instead.
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

TEST(LockFolderRefused, AnotherUsersFolderWithALinkIsLeftAloneAndReadersStillWork)
{
    const std::string root = ryn::test::testRoot();
    const std::string shared = root + "/run/Kestor Halvane";
    const std::string documents = root + "/home/Documents";
    std::filesystem::create_directories(shared);
    ASSERT_EQ(0, ::symlink(documents.c_str(), (shared + "/dEZE").c_str()));
    makeOldFile(documents + "/notes.odt");
    makeOldFile(documents + "/" + kReaderFile);
    // As root the folder goes to another uid; otherwise the layer is told to
    // trust another user, which makes the test's own folders foreign.
    if (::geteuid() == 0)
        ASSERT_EQ(0, ::chown(shared.c_str(), 4242, gid_t(-1)));
    else
        platform_files::setFolderUserForTesting(long(::getuid()) + 1);
    ::setenv("ZIV_LOCK_DIR", (shared + "/dEZE").c_str(), 1);

    ryn::test::LogCapture log;
    QString problem;
    EXPECT_FALSE(createLockDir(&problem));
    EXPECT_TRUE(problem.contains(QStringLiteral("is owned by uid"))) << qPrintable(problem);
    EXPECT_FALSE(lockDirExists());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR"), QStringLiteral("running without file based resource locks")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR"), QString::fromStdString(shared + "/dEZE refused")))
        << qPrintable(log.text());
    EXPECT_FALSE(acquireAdvisoryLock());
    releaseAdvisoryLock();

    // The transport's start: without a usable lock folder, no lock files.
    ASSERT_EQ(ZIV_START_OK, testhost::start(lockDirExists()));
    SimBus bus;
    auto reader = bus.plug();
    const int id = testhost::waitConnect(std::chrono::seconds(10));
    ASSERT_NE(0, id);
    EXPECT_TRUE(ZIVLockDevice(id, 0));
    ZIVUnlockDevice(id);
    testhost::stop();
    platform_files::setFolderUserForTesting(-1);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(documents))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{kReaderFile, "notes.odt"}), left);
}
