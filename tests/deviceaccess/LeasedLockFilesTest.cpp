// Its own binary: the leases are taken before the layer first opens the files.
//
// Another user's program owns the advisory file, a stale reader lock file and the
// upgrade mutex's file, holds a read lease on each and does not give way to a
// request to break it: an open for writing that waits would wait half the
// kernel's lease-break time per file. The layer starts at once, says which files
// it cannot use, and still serves the reader. "At once" is told by the leases: an
// open that waited for one to break would have ended it for good, so all stand
// when the layer is done, however slow the run.
#include "AgedFiles.h"
#include "ForeignLocker.h"
#include "LeaseHolder.h"
#include "LogCapture.h"
#include "SimBus.h"
#include "TestEnv.h"
#include "TestHost.h"
#include "ZIVInterface.h"
#include "platform_ipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

TEST(LeasedLockFiles, NeitherStallNorHoldTheStartAndTheReaderIsServed)
{
    const std::string locks = ryn::test::testRoot() + "/locks/";
    const std::string mutexFile = ryn::test::testRoot() + "/ipc/Global_TarsinFirmwareUpgradeLock";
    makeOldFile(locks + kReaderFile); // stale: the clean-up opens it to delete it
    const std::vector<std::string> leased = {locks + "kiv_ryn_advisory", locks + kReaderFile, mutexFile};
    ryn::test::LeaseHolder holder(leased);
    ASSERT_TRUE(holder.holds());

    ASSERT_EQ(ZIV_START_OK, testhost::start());
    std::string problem;
    platform_ipc::IPCHandle mutex = platform_ipc::CreateIPCLock("Global\\TarsinFirmwareUpgradeLock", &problem);
    ASSERT_NE(nullptr, mutex);
    EXPECT_TRUE(platform_ipc::WaitIPCObject(mutex, false));

    const std::string isLeased = "': is leased by another program";
    EXPECT_EQ(1, logcapture::count("2 ResourceLock:init_lock Second CreateFile failed: Cannot use lock file '" + locks +
                                   "kiv_ryn_advisory" + isLeased + "; locking within this process only"));
    EXPECT_EQ(1, logcapture::count("2 platform_ipc:CreateIPCLock Cannot use lock file '" + mutexFile + isLeased +
                                   "; the mutex holds within this process only"));
    EXPECT_EQ(1, logcapture::count("1 ResourceLock:clean_directory Can't delete " + locks + kReaderFile));

    SimBus bus;
    auto reader = bus.plug();
    const int id = testhost::waitConnect(seconds(10));
    ASSERT_NE(0, id);
    ASSERT_TRUE(reader->waitConnected(seconds(10))) << "accepted before it sends";
    EXPECT_TRUE(ZIVLockDevice(id, 0));
    EXPECT_EQ(1, logcapture::count("Cannot use lock file '" + locks + kReaderFile + isLeased));
    EXPECT_EQ(0, logcapture::count("Advisory lock aquired")) << "an advisory file nobody can lock is free";
    ASSERT_TRUE(reader->send(std::vector<unsigned char>(64, 0x5a)));
    EXPECT_TRUE(testhost::waitCount(testhost::DATA, id, 1, seconds(10)));

    EXPECT_TRUE(platform_ipc::ReleaseIPCLock(mutex));
    platform_ipc::CloseIPCHandle(mutex);
    testhost::stop();
    for (const std::string& path : leased)
        EXPECT_TRUE(ryn::test::leaseStands(path)) << path << ": no open waited for its lease to break";
}

// The holder the check above relies on. A lease that an open refused at once began
// to break still stands after the kernel's lease-break time, when the kernel drops
// the lease of a holder that ignores the break; one that an open waited for is gone.
TEST(LeasedLockFiles, ALeaseStandsPastItsBreakTimeUnlessAnOpenWaitedForIt)
{
    const std::string refused = ryn::test::testRoot() + "/refused";
    const std::string waited = ryn::test::testRoot() + "/waited";
    ryn::test::LeaseHolder holder({refused, waited});
    ASSERT_TRUE(holder.holds());
    const auto broken = steady_clock::now();
    EXPECT_LT(::open(refused.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC), 0) << "the break begins";
    // Kept open, as the layer keeps its lock files.
    int waitedFd = -1;
    std::thread([&] { waitedFd = ::open(waited.c_str(), O_RDWR | O_CLOEXEC); }).join(); // waits for the break
    EXPECT_GE(waitedFd, 0);

    // The kernel's own end of the first break is past, however long the wait was.
    std::this_thread::sleep_until(broken + seconds(ryn::test::leaseBreakSeconds() + 1));
    EXPECT_TRUE(ryn::test::leaseStands(refused));
    EXPECT_FALSE(ryn::test::leaseStands(waited));
    ::close(waitedFd);
}
