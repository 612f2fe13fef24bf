// Its own binary: the advisory check is off for the whole process, as in the
// wizard, which holds the advisory lock itself.
//
// A reader's lock-file name is known in advance, and anybody may give it to
// another lock file of the machine (a hard link): root's advisory file, the
// upgrade mutex's file, another reader's lock file. The reader's lock file is
// then that file too, and this process, holding that other lock, would keep
// itself off the reader. Such a file is not the reader's: the reader is served
// all the same, and the advisory lock and the mutex keep other processes out
// whatever names their files have.
#include "ForeignLocker.h"
#include "LogCapture.h"
#include "ResourceLock.h"
#include "SimBus.h"
#include "TestEnv.h"
#include "TestHost.h"
#include "ZIVInterface.h"
#include "platform_ipc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

const milliseconds kLong(10000);

// A lock file as the installed tmpfiles.d entry makes it: mode 0666 and, where
// the test runs as root, root's.
void makeInstalledFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(0, ::fchmod(fd, 0666));
    if (::geteuid() == 0) {
        EXPECT_EQ(0, ::fchown(fd, 0, 0));
    }
    ::close(fd);
}

class LinkedLockFiles : public ::testing::Test {
protected:
    void TearDown() override
    {
        testhost::stop();
        std::filesystem::remove_all(ryn::test::testRoot() + "/locks");
        std::filesystem::remove_all(ryn::test::testRoot() + "/ipc");
    }
};

} // namespace

TEST_F(LinkedLockFiles, AReaderWhoseLockFileHasASecondNameIsServed)
{
    const std::string advisoryFile = ryn::test::testRoot() + "/locks/kiv_ryn_advisory";
    const std::string mutexFile = ryn::test::testRoot() + "/ipc/Global_TarsinFirmwareUpgradeLock";
    std::filesystem::create_directories(ryn::test::testRoot() + "/locks");
    std::filesystem::create_directories(ryn::test::testRoot() + "/ipc");
    makeInstalledFile(advisoryFile);
    makeInstalledFile(mutexFile);

    // The wizard: advisory lock and upgrade mutex held, the advisory check off.
    ZIVInterface::DisableRynAdvisoryCheck();
    ASSERT_EQ(ZIV_START_OK, testhost::start());
    ResourceLock advisory(ResourceLock::kAdvisoryFile);
    ASSERT_TRUE(advisory.lock_resource());
    platform_ipc::IPCHandle mutex = platform_ipc::CreateIPCLock("Global\\TarsinFirmwareUpgradeLock");
    ASSERT_NE(nullptr, mutex);
    ASSERT_TRUE(platform_ipc::WaitIPCObject(mutex, false));

    // A reader this process holds, whose lock file another reader's name is given.
    SimBus bus;
    SimReader::Options firstOptions;
    firstOptions.serial = "SNHELD";
    auto first = bus.plug(firstOptions);
    const int firstId = testhost::waitConnect(kLong);
    ASSERT_NE(0, firstId);
    ASSERT_EQ(ZIV_LOCK_TAKEN, ZIVLockDeviceEx(firstId, 0));

    const struct {
        const char* what;
        const char* serial;
        std::string target;
    } cases[] = {
        {"root's advisory file", "SNADVISORY", advisoryFile},
        {"the upgrade mutex's file", "SNMUTEX", mutexFile},
        {"another reader's lock file", "SNREADER", first->lockFile()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimReader::Options options;
        options.serial = c.serial;
        options.deferNode = true;
        auto reader = bus.plug(options);
        ASSERT_EQ(0, ::link(c.target.c_str(), reader->lockFile().c_str()));
        ASSERT_TRUE(reader->makeNode());
        const int id = testhost::waitConnect(kLong);
        ASSERT_NE(0, id);

        EXPECT_EQ(ZIV_LOCK_TAKEN, ZIVLockDeviceEx(id, 0));
        ASSERT_TRUE(reader->send(std::vector<unsigned char>(64, 0x5a)));
        EXPECT_TRUE(testhost::waitCount(testhost::DATA, id, 1, kLong));
        EXPECT_EQ(1, logcapture::count("Cannot use lock file '" + reader->lockFile() +
                                       "': it has a second name; locking within this process only"));
        EXPECT_EQ(ZIV_LOCK_TAKEN, ZIVLockDeviceEx(firstId, 0)) << "the other reader keeps its lock";
    }

    // Taken again now that their files have second names, the advisory lock and
    // the mutex still keep another process out, and are kept out by it.
    EXPECT_TRUE(advisory.unlock_resource());
    EXPECT_TRUE(platform_ipc::ReleaseIPCLock(mutex));
    ASSERT_TRUE(advisory.lock_resource());
    ASSERT_TRUE(platform_ipc::WaitIPCObject(mutex, false));
    EXPECT_FALSE(ForeignLocker(advisoryFile).holds());
    EXPECT_FALSE(ForeignLocker(mutexFile).holds());
    EXPECT_TRUE(advisory.unlock_resource());
    EXPECT_TRUE(platform_ipc::ReleaseIPCLock(mutex));
    {
        ForeignLocker otherAdvisory(advisoryFile);
        ForeignLocker otherMutex(mutexFile);
        ASSERT_TRUE(otherAdvisory.holds());
        ASSERT_TRUE(otherMutex.holds());
        EXPECT_FALSE(advisory.lock_resource());
        EXPECT_FALSE(platform_ipc::WaitIPCObject(mutex, false));
    }
    EXPECT_EQ(0, logcapture::count("Cannot use lock file '" + advisoryFile));
    EXPECT_EQ(0, logcapture::count("Cannot use lock file '" + mutexFile));
    platform_ipc::CloseIPCHandle(mutex);
}
