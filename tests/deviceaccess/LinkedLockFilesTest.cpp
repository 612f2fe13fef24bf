// Its own binary: the advisory check is off for the whole process, as in the
// wizard, which holds the advisory lock itself.
//
// A reader's lock-file name is known in advance, and anybody may give it to
// another lock file of the machine (a hard link): root's advisory file, the
// upgrade mutex's file, another reader's lock file. The reader's lock file is
// then that file too, and this process, holding that other lock, would keep
// itself off the reader. Such a file is not the reader's: the reader is served
// all the same, and the advisory lock and the mutex keep other processes out
// whatever names their files have. So is one whose other name is then removed
// (`ln <file> <reader's name>; rm <file>`), which leaves a file of one name that
// this process already locks.
#include "ForeignLocker.h"
#include "LogCapture.h"
#include "ResourceLock.h"
#include "SimBus.h"
#include "TestEnv.h"
#include "TestHost.h"
#include "ZIVInterface.h"
#include "platform_ipc.h"

#include "app/AppPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

const milliseconds kLong(10000);

// A lock file as the installed tmpfiles.d entry makes it: mode 0666 and, where
// the test runs as root, root's.
void makeInstalledFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(0, ::fchmod(fd, 0666));
    if (::geteuid() == 0) {
        EXPECT_EQ(0, ::fchown(fd, 0, 0));
    }
    ::close(fd);
}

// Another open description of path cannot take its flock.
bool flockHeldElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0)
        ::close(fd);
    return held;
}

// The wizard's locks: the advisory lock, the upgrade mutex, the single-instance
// lock and a reader, all held, with the advisory check off.
class LinkedLockFiles : public ::testing::Test {
protected:
    // A lock file of this process that a reader's lock-file name is given.
    struct Target {
        const char* what;
        const char* serial; // of the reader given its name
        std::string file;
        // The lock still keeps others off its file, now at path.
        std::function<bool(const std::string& path)> stillHeld;
    };

    void SetUp() override
    {
        std::filesystem::create_directories(ryn::test::testRoot() + "/locks");
        std::filesystem::create_directories(ryn::test::testRoot() + "/ipc");
        makeInstalledFile(advisoryFile);
        makeInstalledFile(mutexFile);

        ZIVInterface::DisableRynAdvisoryCheck();
        logcapture::clear();
        ASSERT_EQ(ZIV_START_OK, testhost::start());
        advisory = std::make_unique<ResourceLock>(ResourceLock::kAdvisoryFile);
        ASSERT_TRUE(advisory->lock_resource());
        mutex = platform_ipc::CreateIPCLock("Global\\TarsinFirmwareUpgradeLock");
        ASSERT_NE(nullptr, mutex);
        ASSERT_TRUE(platform_ipc::WaitIPCObject(mutex, false));
        QString error;
        ASSERT_EQ(ryn::platform::UserLock::Taken,
                  ryn::platform::lockUserFile(QString::fromStdString(singleInstanceFile), &singleInstanceFd, &error))
            << error.toStdString();

        SimReader::Options options;
        options.serial = "SNHELD";
        first = bus.plug(options);
        firstId = testhost::waitConnect(kLong);
        ASSERT_NE(0, firstId);
        ASSERT_EQ(ZIV_LOCK_TAKEN, ZIVLockDeviceEx(firstId, 0));
    }

    void TearDown() override
    {
        testhost::stop();
        advisory.reset();
        platform_ipc::CloseIPCHandle(mutex);
        ryn::platform::unlockUserFile(singleInstanceFd);
        std::filesystem::remove_all(ryn::test::testRoot() + "/locks");
        std::filesystem::remove_all(ryn::test::testRoot() + "/ipc");
        std::filesystem::remove(singleInstanceFile);
    }

    std::vector<Target> targets() const
    {
        auto keptByAnOpenDescriptionLock = [](const std::string& path) { return !ForeignLocker(path).holds(); };
        return {
            {"the advisory file", "SNADVISORY", advisoryFile, keptByAnOpenDescriptionLock},
            {"the upgrade mutex's file", "SNMUTEX", mutexFile, keptByAnOpenDescriptionLock},
            {"another reader's lock file", "SNREADER", first->lockFile(), keptByAnOpenDescriptionLock},
            {"the single-instance lock file", "SNSINGLE", singleInstanceFile, flockHeldElsewhere},
        };
    }

    // Plugs a reader once `name` has given its lock-file name to another file;
    // the reader, connected and its connection accepted.
    std::shared_ptr<SimReader> plugNamed(const char* serial, const std::function<void(const std::string&)>& name,
                                         int* id)
    {
        SimReader::Options options;
        options.serial = serial;
        options.deferNode = true;
        auto reader = bus.plug(options);
        name(reader->lockFile());
        EXPECT_TRUE(reader->makeNode());
        *id = testhost::waitConnect(kLong);
        // The layer's connect is done before the reader has accepted it, and a
        // report sent before the accept has no connection to go on.
        EXPECT_TRUE(reader->waitConnected(kLong));
        return reader;
    }

    // The reader's lock is taken and a frame reaches the host; its lock file is
    // said at WARN once, for `reason`.
    void expectServed(const std::shared_ptr<SimReader>& reader, int id, const std::string& reason)
    {
        EXPECT_EQ(ZIV_LOCK_TAKEN, ZIVLockDeviceEx(id, 0));
        ASSERT_TRUE(reader->send(std::vector<unsigned char>(64, 0x5a)));
        EXPECT_TRUE(testhost::waitCount(testhost::DATA, id, 1, kLong));
        EXPECT_EQ(1, logcapture::count("Cannot use lock file '" + reader->lockFile() + "': " + reason +
                                       "; locking within this process only"));
    }

    // The reader held at the start keeps its lock, and its frames still arrive.
    void expectFirstServed(int frames)
    {
        EXPECT_EQ(ZIV_LOCK_TAKEN, ZIVLockDeviceEx(firstId, 0));
        ASSERT_TRUE(first->send(std::vector<unsigned char>(64, 0x11)));
        EXPECT_TRUE(testhost::waitCount(testhost::DATA, firstId, frames, kLong));
    }

    const std::string advisoryFile = ryn::test::testRoot() + "/locks/kiv_ryn_advisory";
    const std::string mutexFile = ryn::test::testRoot() + "/ipc/Global_TarsinFirmwareUpgradeLock";
    const std::string singleInstanceFile = ryn::test::testRoot() + "/ryn_wizard-test.lock";
    std::unique_ptr<ResourceLock> advisory;
    platform_ipc::IPCHandle mutex = nullptr;
    int singleInstanceFd = -1;
    SimBus bus;
    std::shared_ptr<SimReader> first;
    int firstId = 0;
};

} // namespace

TEST_F(LinkedLockFiles, AReaderWhoseLockFileHasASecondNameIsServed)
{
    int frames = 0;
    for (const Target& t : targets()) {
        SCOPED_TRACE(t.what);
        int id = 0;
        auto reader = plugNamed(t.serial, [&](const std::string& name) {
            ASSERT_EQ(0, ::link(t.file.c_str(), name.c_str()));
        }, &id);
        ASSERT_NE(0, id);
        expectServed(reader, id, "it has a second name");
        expectFirstServed(++frames);
    }

    // Taken again now that their files have second names, the advisory lock and
    // the mutex still keep another process out, and are kept out by it.
    EXPECT_TRUE(advisory->unlock_resource());
    EXPECT_TRUE(platform_ipc::ReleaseIPCLock(mutex));
    ASSERT_TRUE(advisory->lock_resource());
    ASSERT_TRUE(platform_ipc::WaitIPCObject(mutex, false));
    EXPECT_FALSE(ForeignLocker(advisoryFile).holds());
    EXPECT_FALSE(ForeignLocker(mutexFile).holds());
    EXPECT_TRUE(advisory->unlock_resource());
    EXPECT_TRUE(platform_ipc::ReleaseIPCLock(mutex));
    {
        ForeignLocker otherAdvisory(advisoryFile);
        ForeignLocker otherMutex(mutexFile);
        ASSERT_TRUE(otherAdvisory.holds());
        ASSERT_TRUE(otherMutex.holds());
        EXPECT_FALSE(advisory->lock_resource());
        EXPECT_FALSE(platform_ipc::WaitIPCObject(mutex, false));
    }
    EXPECT_EQ(0, logcapture::count("Cannot use lock file '" + advisoryFile));
    EXPECT_EQ(0, logcapture::count("Cannot use lock file '" + mutexFile));
}

// Each held lock's file is given a reader's lock-file name, and its own name is
// removed, before that reader is plugged: the reader is served, and the lock whose
// file it was keeps it.
TEST_F(LinkedLockFiles, AReaderWhoseLockFileIsALockFileOfThisProcessIsServed)
{
    int frames = 0;
    for (const Target& t : targets()) {
        SCOPED_TRACE(t.what);
        int id = 0;
        std::string swapped;
        auto reader = plugNamed(t.serial, [&](const std::string& name) {
            ASSERT_EQ(0, ::link(t.file.c_str(), name.c_str()));
            ASSERT_EQ(0, ::unlink(t.file.c_str()));
            swapped = name;
        }, &id);
        ASSERT_NE(0, id);
        expectServed(reader, id, "it is also this process's lock file '" + t.file + "'");
        EXPECT_TRUE(t.stillHeld(swapped)) << "the lock whose file it is keeps it";
        expectFirstServed(++frames);
    }
    EXPECT_TRUE(advisory->is_locked());
    EXPECT_EQ(0, logcapture::count("it has a second name"));
}
