#include "ForeignLocker.h"
#include "LogCapture.h"
#include "ResourceLock.h"
#include "TestEnv.h"

#include "base/TimeScale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string lockPath(const char* name)
{
    return std::string(ResourceLock::lock_directory()) + name;
}

long long elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void setAccessTime(const std::string& path, time_t secondsAgo)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1].tv_nsec = UTIME_OMIT;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

class ResourceLockTest : public ::testing::Test {
protected:
    void SetUp() override { logcapture::install(); }
};

TEST_F(ResourceLockTest, FolderComesFromEnvironmentAndFileIsShared)
{
    EXPECT_EQ(ryn::test::testRoot() + "/locks/", ResourceLock::lock_directory());
    ResourceLock lock("reader_a");
    struct stat st;
    ASSERT_EQ(0, stat(lockPath("reader_a").c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 0777);
    EXPECT_EQ(0, st.st_size);
}

TEST_F(ResourceLockTest, TwoObjectsInOneProcessExcludeEachOther)
{
    ResourceLock first("reader_b");
    ResourceLock second("reader_b");
    ASSERT_TRUE(first.lock_resource());
    EXPECT_TRUE(first.is_locked());
    EXPECT_FALSE(second.lock_resource());
    EXPECT_TRUE(second.probe_lock());
    EXPECT_FALSE(first.probe_lock()) << "our own lock is not somebody else's";

    // Closing an unrelated descriptor of the same file drops nothing.
    close(open(lockPath("reader_b").c_str(), O_RDWR));
    EXPECT_FALSE(second.lock_resource());
    ForeignLocker other(lockPath("reader_b"));
    EXPECT_FALSE(other.holds());

    EXPECT_TRUE(first.unlock_resource());
    EXPECT_FALSE(first.unlock_resource()) << "releasing a lock not held";
    EXPECT_TRUE(second.lock_resource());
}

TEST_F(ResourceLockTest, LockHeldByAnotherProcess)
{
    ForeignLocker other(lockPath("reader_c"));
    ASSERT_TRUE(other.holds());
    ResourceLock lock("reader_c");
    EXPECT_TRUE(lock.probe_lock());
    EXPECT_FALSE(lock.lock_resource());
    EXPECT_TRUE(logcapture::contains("LockFileEx failed"));

    auto start = Clock::now();
    EXPECT_FALSE(lock.wait_lock(0));
    EXPECT_LT(elapsedMs(start), ryn::scaledMs(1000)) << "one attempt, no sleep";

    start = Clock::now();
    EXPECT_FALSE(lock.wait_lock(2));
    EXPECT_GE(elapsedMs(start), 2 * ryn::scaledMs(1000) - 20);

    // The probe never took the lock away from its holder.
    EXPECT_TRUE(lock.probe_lock());
    other.release();
    EXPECT_FALSE(lock.probe_lock());
    EXPECT_TRUE(lock.wait_lock(0));
}

TEST_F(ResourceLockTest, WaitEndsWhenTheLockIsFreedOrTheWaitIsAborted)
{
    auto other = std::make_unique<ForeignLocker>(lockPath("reader_d"));
    ResourceLock lock("reader_d");
    std::thread freer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ryn::scaledMs(1500)));
        other->release();
    });
    EXPECT_TRUE(lock.wait_lock(-1));
    freer.join();
    lock.unlock_resource();

    ForeignLocker holder(lockPath("reader_d"));
    platform_ipc::IPCHandle abort = platform_ipc::CreateIPCEvent(nullptr, true, false);
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ryn::scaledMs(1500)));
        platform_ipc::SetIPCEvent(abort);
    });
    EXPECT_FALSE(lock.wait_lock(-1, abort));
    aborter.join();
    platform_ipc::CloseIPCHandle(abort);
}

TEST_F(ResourceLockTest, UnopenableFileFailsEveryAttempt)
{
    ResourceLock lock("../escape");
    EXPECT_TRUE(logcapture::contains("Second CreateFile failed"));
    EXPECT_FALSE(lock.lock_resource());
    EXPECT_FALSE(lock.wait_lock(0));
    EXPECT_TRUE(lock.probe_lock());
}

TEST_F(ResourceLockTest, CleanupRemovesOnlyStaleFreeFiles)
{
    const time_t hours72 = 72 * 3600;
    struct Case {
        const char* name;
        time_t age;
        bool heldElsewhere;
        bool kept;
    } cases[] = {
        {"stale", hours72 + 1, false, false},
        {"exactly_72_hours", hours72, false, true},
        {"fresh", 0, false, true},
        {"stale_but_held", hours72 + 60, true, true},
    };
    std::vector<std::unique_ptr<ForeignLocker>> holders;
    for (const Case& c : cases) {
        ResourceLock make(c.name);
        if (c.heldElsewhere)
            holders.push_back(std::make_unique<ForeignLocker>(lockPath(c.name)));
        setAccessTime(lockPath(c.name), c.age);
    }
    ResourceLock::clean_directory();
    for (const Case& c : cases)
        EXPECT_EQ(c.kept, access(lockPath(c.name).c_str(), F_OK) == 0) << c.name;
    EXPECT_TRUE(logcapture::contains("Cleaned up 1 files"));
}

TEST_F(ResourceLockTest, LockerFollowsAFileRemovedUnderIt)
{
    ResourceLock lock("reader_e");
    ASSERT_EQ(0, unlink(lockPath("reader_e").c_str()));
    ASSERT_TRUE(lock.lock_resource());
    // The lock sits on the file others see, not on the removed one.
    ForeignLocker other(lockPath("reader_e"));
    EXPECT_FALSE(other.holds());
}

TEST_F(ResourceLockTest, CreatesNestedFolderSharedWithEveryone)
{
    std::string base = ryn::test::testRoot() + "/tree/Kestor Halvane/dEZE/";
    EXPECT_TRUE(ResourceLock::create_lock_directory(base.c_str(), true));
    struct stat st;
    ASSERT_EQ(0, stat(base.c_str(), &st));
    EXPECT_EQ(01777u, st.st_mode & 07777);
    EXPECT_TRUE(ResourceLock::create_lock_directory(base.c_str(), true)) << "existing folders count";

    // A folder that cannot be made: the path and the system's reason, at ERROR.
    std::string file = ryn::test::testRoot() + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    std::string problem;
    EXPECT_FALSE(ResourceLock::create_lock_directory((file + "/sub/").c_str(), true, &problem));
    EXPECT_EQ("Unable to create folder '" + file + "/sub/': '" + file + "/': Not a directory", problem);
    EXPECT_TRUE(logcapture::contains("3 ResourceLock:create_lock_directory " + problem));
    EXPECT_FALSE(ResourceLock::create_lock_directory("", true, &problem));
}

TEST_F(ResourceLockTest, DisabledLockingSucceedsWithoutFiles)
{
    // Switching lock files off is process-wide: do it in a child process.
    EXPECT_EXIT(
        {
            bool ok = ResourceLock::create_lock_directory("/nonexistent/never", false);
            ResourceLock lock("never_made");
            ok = ok && lock.lock_resource() && lock.wait_lock(3) && !lock.probe_lock() && lock.unlock_resource();
            ok = ok && access(lockPath("never_made").c_str(), F_OK) != 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
