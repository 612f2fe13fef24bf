// Its own binary: the lock folder is read once per process.
//
// The shared lock folder as another user of the machine could prepare it before
// the first start after boot: "Kestor Halvane" is theirs, and "dEZE" in it
// points at this user's documents. Nothing there is deleted or made, the start
// says why at ERROR, and readers still work, without lock files.
#include "AdvisoryLock.h"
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
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const time_t kFiveDays = 5 * 24 * 3600;

void makeOldFile(const std::string& path)
{
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= kFiveDays;
    times[1].tv_nsec = UTIME_OMIT;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

} // namespace

TEST(LockFolderRefused, AnotherUsersFolderWithALinkIsLeftAloneAndReadersStillWork)
{
    const std::string root = ryn::test::testRoot();
    const std::string shared = root + "/run/Kestor Halvane";
    const std::string documents = root + "/home/Documents";
    std::filesystem::create_directories(shared);
    ASSERT_EQ(0, ::symlink(documents.c_str(), (shared + "/dEZE").c_str()));
    makeOldFile(documents + "/notes.odt");
    makeOldFile(documents + "/hid#vid_3c5d&pid_4a21#sn0001");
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
    EXPECT_EQ((std::vector<std::string>{"hid#vid_3c5d&pid_4a21#sn0001", "notes.odt"}), left);
}
