#include "AgedFiles.h"
#include "ForeignLocker.h"
#include "LeaseHolder.h"
#include "LogCapture.h"
#include "PseudoTerminal.h"
#include "ResourceLock.h"
#include "TestEnv.h"
#include "platform_files.h"

#include "base/TimeScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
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

const time_t kHours72 = 72 * 3600;
bool present(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Makes a folder of this user's look like another user's: as root it is handed
// to another uid; otherwise the layer is told to trust another user, so that
// the first level of the test's own folders is refused. The level to expect.
std::string makeForeign(const std::string& folder)
{
    if (geteuid() == 0) {
        EXPECT_EQ(0, chown(folder.c_str(), 4242, gid_t(-1)));
        return folder + "/";
    }
    platform_files::setFolderUserForTesting(long(getuid()) + 1);
    return ryn::test::testRoot() + "/";
}

class ResourceLockTest : public ::testing::Test {
protected:
    void SetUp() override { logcapture::install(); }
    void TearDown() override { platform_files::setFolderUserForTesting(-1); }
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

// Objects of one name share one file, a reader's too: neither is refused it.
TEST_F(ResourceLockTest, TwoObjectsInOneProcessExcludeEachOther)
{
    for (const char* name : {"reader_b", "hid#vid_3c5d&pid_4a21#reader_b"}) {
        SCOPED_TRACE(name);
        ResourceLock first(name);
        ResourceLock second(name);
        ASSERT_TRUE(first.lock_resource());
        EXPECT_TRUE(first.is_locked());
        EXPECT_FALSE(second.lock_resource());
        EXPECT_TRUE(second.probe_lock());
        EXPECT_FALSE(first.probe_lock()) << "our own lock is not somebody else's";

        // Closing an unrelated descriptor of the same file drops nothing.
        close(open(lockPath(name).c_str(), O_RDWR));
        EXPECT_FALSE(second.lock_resource());
        EXPECT_FALSE(ForeignLocker(lockPath(name)).holds());

        EXPECT_TRUE(first.unlock_resource());
        EXPECT_FALSE(first.unlock_resource()) << "releasing a lock not held";
        EXPECT_TRUE(second.lock_resource());
        EXPECT_FALSE(ForeignLocker(lockPath(name)).holds()) << "taken with the file";
        EXPECT_EQ("", first.file_problem());
        EXPECT_EQ("", second.file_problem());
    }
}

TEST_F(ResourceLockTest, LockHeldByAnotherProcess)
{
    ForeignLocker other(lockPath("reader_c"));
    ASSERT_TRUE(other.holds());
    ResourceLock lock("reader_c");
    EXPECT_TRUE(lock.probe_lock());
    EXPECT_FALSE(lock.lock_resource());
    EXPECT_TRUE(logcapture::contains("LockFileEx failed"));

    // One attempt: it returns while the holder still holds, where a wait for the
    // holder would never end.
    EXPECT_FALSE(lock.wait_lock(0));
    EXPECT_FALSE(ForeignLocker(lockPath("reader_c")).holds()) << "the holder still holds";

    auto start = Clock::now();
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

// Only a real lock conflict means "held". A file that cannot be used is said at
// WARN once, with its path and the reason, however often it is met; nothing is
// made or followed, and the lock holds within this process, with no open waiting.
TEST_F(ResourceLockTest, FileThatCannotBeUsedLocksWithinTheProcess)
{
    const std::string target = ryn::test::testRoot() + "/link-target";
    std::unique_ptr<ryn::test::LeaseHolder> lease;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    } cases[] = {
        {"planted_fifo", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
         "is not a regular file"},
        {"planted_link", [&](const std::string& path) { ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); },
         "is a symbolic link"},
        {"leased",
         [&](const std::string& path) {
             lease = std::make_unique<ryn::test::LeaseHolder>(std::vector<std::string>{path});
             ASSERT_TRUE(lease->holds());
         },
         "is leased by another program"},
        {"../escape", [](const std::string&) {}, "not a plain file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = lockPath(c.name);
        c.plant(path);
        logcapture::clear();
        ResourceLock first(c.name);
        ResourceLock second(c.name);
        EXPECT_TRUE(first.lock_resource());
        EXPECT_FALSE(second.lock_resource()) << "held within this process";
        EXPECT_FALSE(second.wait_lock(0));
        EXPECT_TRUE(second.probe_lock());
        EXPECT_TRUE(first.unlock_resource());
        EXPECT_FALSE(second.probe_lock());
        EXPECT_TRUE(second.wait_lock(0));

        const std::string problem = "Cannot use lock file '" + path + "': " + c.reason;
        EXPECT_EQ(problem, second.file_problem());
        EXPECT_EQ(1, logcapture::count(c.reason));
        EXPECT_TRUE(logcapture::contains("2 ResourceLock:init_lock Second CreateFile failed: " + problem +
                                         "; locking within this process only"));
    }
    EXPECT_TRUE(ryn::test::leaseStands(lockPath("leased"))) << "no open waited for the lease to break";
    EXPECT_FALSE(present(target));
    EXPECT_FALSE(present(ryn::test::testRoot() + "/escape"));
    struct stat st;
    ASSERT_EQ(0, lstat(lockPath("planted_fifo").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Another user's 0600 file is refused to this user: root gives its capabilities
// up to meet it as a user does.
TEST_F(ResourceLockTest, FileRefusedToThisUserLocksWithinTheProcess)
{
    const std::string path = lockPath("not_ours");
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(0, chmod(path.c_str(), 0));
    EXPECT_EXIT(
        {
            bool ok = dropCapabilities();
            ResourceLock lock("not_ours");
            ok = ok && !lock.probe_lock() && lock.lock_resource();
            ok = ok && lock.file_problem() == "Cannot use lock file '" + path + "': Permission denied";
            ::_exit(ok ? 0 : 1); // std::exit would remove the test's folders under the parent
        },
        ::testing::ExitedWithCode(0), "");
}

// Another program's file that this user may only read: opened for reading, so its
// holder is still seen; with nobody holding it the lock holds within this process.
TEST_F(ResourceLockTest, FileThisUserMayOnlyReadShowsItsHolder)
{
    const std::string path = lockPath("read_only");
    EXPECT_EXIT(
        {
            // The holder opens the file for writing before it becomes read-only.
            auto holder = std::make_unique<ForeignLocker>(path);
            bool ok = holder->holds() && chmod(path.c_str(), 0444) == 0 && dropCapabilities();
            ResourceLock lock("read_only");
            ok = ok && lock.probe_lock() && !lock.lock_resource() && !lock.wait_lock(0);
            holder->release();
            ok = ok && !lock.probe_lock() && lock.lock_resource();
            ok = ok && lock.file_problem() == "Cannot use lock file '" + path + "': this user may only read it";
            ok = ok && lock.unlock_resource();
            ok = ok && logcapture::count("this user may only read it; locking within this process only") == 1;
            ::_exit(ok ? 0 : 1); // std::exit would remove the test's folders under the parent
        },
        ::testing::ExitedWithCode(0), "");
}

// A guarded device's own node is locked with its file: two descriptors of one
// character device exclude each other whatever their lock files say, an attempt
// takes both or neither, and unlocking or closing frees the node.
TEST_F(ResourceLockTest, GuardedDeviceIsHeldThroughItsOwnNode)
{
    PseudoTerminal device;
    ASSERT_FALSE(device.slave().empty());
    const int firstNode = device.openSlave();
    const int secondNode = device.openSlave();
    ResourceLock first("node_a");
    ResourceLock second("node_b"); // another file: only the node is shared
    first.guard_device(firstNode, device.slave().c_str());
    second.guard_device(secondNode, device.slave().c_str());

    ASSERT_TRUE(first.lock_resource());
    EXPECT_FALSE(second.lock_resource());
    EXPECT_FALSE(second.wait_lock(1));
    EXPECT_FALSE(second.is_locked());
    {
        // The failed attempts gave the file's lock and the name back.
        ForeignLocker other(lockPath("node_b"));
        EXPECT_TRUE(other.holds());
    }
    ResourceLock sameName("node_b");
    EXPECT_TRUE(sameName.lock_resource());
    EXPECT_TRUE(sameName.unlock_resource());
    EXPECT_TRUE(first.unlock_resource());
    EXPECT_TRUE(second.lock_resource());
    EXPECT_FALSE(first.lock_resource());
    second.close_lock();
    EXPECT_TRUE(first.lock_resource());
    EXPECT_TRUE(first.unlock_resource());

    // A flock that fails for another reason than a conflict is no "held": said at
    // WARN once, and the lock file alone is used.
    const int pathOnly = open(device.slave().c_str(), O_PATH | O_CLOEXEC);
    ResourceLock third("node_c");
    third.guard_device(pathOnly, "node-path");
    logcapture::clear();
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(third.lock_resource());
        EXPECT_TRUE(third.unlock_resource());
    }
    EXPECT_EQ(1, logcapture::count("2 ResourceLock:lock_resource Cannot lock device node 'node-path': Bad file "
                                   "descriptor; the reader keeps its lock file only"));
    third.close_lock();
    close(pathOnly);
    second.close_lock();
    close(firstNode);
    close(secondNode);
}

TEST_F(ResourceLockTest, CleanupRemovesOnlyStaleFreeLockFiles)
{
    const std::string outside = ryn::test::testRoot() + "/outside";
    std::filesystem::create_directories(outside);
    enum Kind { LOCK_FILE, OTHER_FILE, LINK, SECOND_NAME };
    struct Case {
        const char* name;
        Kind kind;
        time_t age;
        bool heldElsewhere;
        bool kept;
    } cases[] = {
        {"hid#vid_3c5d&pid_4a21#stale", LOCK_FILE, kHours72 + 1, false, false},
        // One file every copy opens, made by root at boot where installed: it stays.
        {"kiv_ryn_advisory", LOCK_FILE, kFiveDays, false, true},
        {"hid#vid_3c5d&pid_4a21#exactly_72_hours", LOCK_FILE, kHours72, false, true},
        {"hid#vid_3c5d&pid_4a21#fresh", LOCK_FILE, 0, false, true},
        {"hid#vid_3c5d&pid_4a21#stale_but_held", LOCK_FILE, kHours72 + 60, true, true},
        // Only names the layer gives its own files, and never through a link.
        {"report.odt", OTHER_FILE, kFiveDays, false, true},
        {"hid#vid_3c5d&pid_4a21", OTHER_FILE, kFiveDays, false, true},
        {"hid#vid_3C5D&pid_4a21#upper", OTHER_FILE, kFiveDays, false, true},
        {"hid#vid_3c5d&pid_4a21#linked", LINK, kFiveDays, false, true},
        {"hid#vid_3c5d&pid_4a21#second_name", SECOND_NAME, kFiveDays, false, true},
    };
    std::vector<std::unique_ptr<ForeignLocker>> holders;
    for (const Case& c : cases) {
        const std::string path = lockPath(c.name);
        const std::string target = outside + "/" + c.name;
        switch (c.kind) {
        case LOCK_FILE:
            ResourceLock(c.name).close_lock();
            break;
        case OTHER_FILE:
            makeOldFile(path);
            break;
        case LINK:
            makeOldFile(target);
            ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
            break;
        case SECOND_NAME:
            makeOldFile(target);
            ASSERT_EQ(0, link(target.c_str(), path.c_str()));
            break;
        }
        if (c.heldElsewhere)
            holders.push_back(std::make_unique<ForeignLocker>(path));
        setAccessTime(path, c.age, AT_SYMLINK_NOFOLLOW);
    }
    ResourceLock::clean_directory();
    for (const Case& c : cases) {
        EXPECT_EQ(c.kept, present(lockPath(c.name))) << c.name;
        if (c.kind == LINK || c.kind == SECOND_NAME) {
            EXPECT_TRUE(present(outside + "/" + c.name)) << c.name;
        }
        unlink(lockPath(c.name).c_str());
    }
    EXPECT_TRUE(logcapture::contains("Cleaned up 1 files"));
    EXPECT_FALSE(logcapture::contains("Can't delete " + lockPath("kiv_ryn_advisory"))) << "not even tried";
}

// Anybody may fill the shared folder with files at reader-lock names: the clean-up
// keeps to its time budget while it reads the folder, not only after listing it
// all. With a budget of 0 the deadline has passed at the first entry, so it reads
// one batch of a folder that takes hundreds of batches to read, on any machine and
// at any time scale.
TEST_F(ResourceLockTest, CleanupOfACrowdedFolderKeepsToItsBudget)
{
    const int files = 150000;
    const int folder = open(ResourceLock::lock_directory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    auto crowdName = [](int i) {
        char name[64];
        std::snprintf(name, sizeof name, "hid#vid_3c5d&pid_4a21#crowd%06d", i);
        return std::string(name);
    };
    for (int i = 0; i < files; ++i)
        ASSERT_EQ(0, mknodat(folder, crowdName(i).c_str(), S_IFREG | 0600, 0)) << i;

    // The fastest of a few runs, so that a pause of the machine counts for neither.
    using Us = std::chrono::microseconds;
    auto fastest = [](int runs, const std::function<void()>& run) {
        Us best = Us::max();
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            run();
            best = std::min(best, std::chrono::duration_cast<Us>(Clock::now() - start));
        }
        return best;
    };
    int entries = 0;
    const Us reading = fastest(2, [&] {
        DIR* dir = fdopendir(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_NE(nullptr, dir);
        for (entries = 0; readdir(dir); ++entries) {
        }
        closedir(dir);
    });
    const Us cleanup = fastest(3, [] {
        logcapture::clear();
        ResourceLock::clean_directory(std::chrono::milliseconds(0));
        EXPECT_TRUE(logcapture::contains("1 ResourceLock:clean_directory Too long in the loop, exit"));
        EXPECT_TRUE(logcapture::contains("1 ResourceLock:clean_directory Cleaned up 0 files"));
    });
    EXPECT_LT(cleanup * 4, reading) << "the clean-up took " << cleanup.count() << " us; reading the whole folder ("
                                    << entries << " entries) took " << reading.count() << " us";
    for (int i = 0; i < files; ++i)
        unlinkat(folder, crowdName(i).c_str(), 0);
    close(folder);
}

// A lock folder that somebody else controls is never used: no folder or file is
// made through it, nothing in it is deleted, and the reason is logged at ERROR.
TEST_F(ResourceLockTest, LockFolderSomebodyElseControlsIsRefused)
{
    const std::string locks = ryn::test::testRoot() + "/locks";
    const std::string victim = ryn::test::testRoot() + "/victim";
    struct Case {
        const char* what;
        // Lays out the folder; the level the refusal names.
        std::function<std::string()> make;
        std::string holder; // where the old files lie
        const char* reason;
    } cases[] = {
        {"a link at the last level",
         [&] {
             EXPECT_EQ(0, symlink(victim.c_str(), locks.c_str()));
             return locks + "/";
         },
         victim, "is a symbolic link"},
        {"a level of another user's", [&] { return makeForeign(locks); }, locks, "is owned by uid"},
        {"a level others may write, not sticky",
         [&] {
             EXPECT_EQ(0, chmod(locks.c_str(), 0777));
             return locks + "/";
         },
         locks, "is writable by others and not sticky"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(locks);
        std::filesystem::create_directories(victim);
        std::filesystem::create_directories(locks);
        if (c.holder == victim)
            std::filesystem::remove(locks);
        makeOldFile(c.holder + "/report.odt");
        makeOldFile(c.holder + "/" + kReaderFile);
        const std::string level = c.make();
        logcapture::clear();

        std::string problem;
        EXPECT_FALSE(ResourceLock::create_lock_directory(ResourceLock::lock_directory(), true, &problem));
        // The folder is named once; a refused parent is named after it.
        const std::string folder = ResourceLock::lock_directory();
        const std::string refused = level == folder ? "it " : "'" + level + "' ";
        EXPECT_NE(std::string::npos, problem.find("Refusing folder '" + folder + "': " + refused + c.reason)) << problem;
        EXPECT_TRUE(logcapture::contains("3 ResourceLock:create_lock_directory Refusing folder"));
        std::string state;
        EXPECT_EQ(ResourceLock::FolderState::Refused, ResourceLock::lock_directory_state(&state));
        EXPECT_NE(std::string::npos, state.find(c.reason)) << state;

        ResourceLock advisory(ResourceLock::kAdvisoryFile);
        EXPECT_TRUE(advisory.lock_resource()) << "within this process only";
        EXPECT_NE(std::string::npos, advisory.file_problem().find(c.reason)) << advisory.file_problem();
        ResourceLock::clean_directory();
        EXPECT_TRUE(logcapture::contains("2 ResourceLock:clean_directory Not cleaning"));
        EXPECT_TRUE(present(c.holder + "/report.odt"));
        EXPECT_TRUE(present(c.holder + "/" + kReaderFile));
        EXPECT_FALSE(present(c.holder + "/kiv_ryn_advisory"));

        platform_files::setFolderUserForTesting(-1);
        std::filesystem::remove_all(victim);
    }
    std::filesystem::remove_all(locks);
    std::filesystem::create_directories(locks);
}

TEST_F(ResourceLockTest, ReaderLockFileNamesAreReadersOnly)
{
    const struct {
        const char* name;
        bool reader;
    } cases[] = {
        {"hid#vid_3c5d&pid_4a21#sn0001", true},
        {"hid#vid_3c5d&pid_4a27#usb-0000:00:14.0-1_input0", false}, // ':' is never in one
        {"hid#vid_3c5d&pid_4a27#usb-0000.00.14.0-1", true},
        {"kiv_ryn_advisory", false},
        {"Global_TarsinFirmwareUpgradeLock", false},
        {"hid#vid_3C5D&pid_4a21#upper", false},
        {"hid#vid_3c5d&pid_4a21", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reader, ResourceLock::is_reader_lock_file_name(c.name)) << c.name;
    EXPECT_FALSE(ResourceLock::is_reader_lock_file_name(nullptr));
    EXPECT_FALSE(ResourceLock::is_reader_lock_file_name(("hid#vid_3c5d&pid_4a21#" + std::string(179, 'x')).c_str()));
    EXPECT_TRUE(ResourceLock::is_reader_lock_file_name(("hid#vid_3c5d&pid_4a21#" + std::string(178, 'x')).c_str()));
}

// A reader's lock file that is given a second name after it was opened, even while
// it is held, is left at the next attempt: it may now be another lock's file too,
// which a lock that is no reader's uses whatever its names.
TEST_F(ResourceLockTest, ReaderLockFileGivenASecondNameLaterLocksWithinTheProcess)
{
    const char* const name = "hid#vid_3c5d&pid_4a21#named_later";
    unlink(lockPath(name).c_str());
    unlink(lockPath("other_lock").c_str());
    ResourceLock reader(name);
    ASSERT_TRUE(reader.lock_resource());
    ASSERT_EQ(0, link(lockPath(name).c_str(), lockPath("other_lock").c_str()));
    EXPECT_TRUE(reader.unlock_resource());
    ResourceLock other("other_lock");
    ASSERT_TRUE(other.lock_resource());

    EXPECT_TRUE(reader.lock_resource());
    EXPECT_EQ("Cannot use lock file '" + lockPath(name) + "': it has a second name", reader.file_problem());
    ResourceLock sameReader(name);
    EXPECT_FALSE(sameReader.lock_resource()) << "held within this process";
    EXPECT_FALSE(ForeignLocker(lockPath("other_lock")).holds()) << "the other lock still holds its file";
    EXPECT_EQ(1, logcapture::count("it has a second name; locking within this process only"));
}

// A reader's lock file that has become the file of another lock this process keeps
// open (that file given the reader's name after the reader opened its own, and its
// own name removed) is left at the next attempt or probe, though it has one name:
// a lock there would keep the other lock off its file. Here that is the upgrade
// mutex, open but not taken yet.
TEST_F(ResourceLockTest, ReaderLockFileThatIsAnotherLockFileOfThisProcessLocksWithinTheProcess)
{
    const char* const name = "hid#vid_3c5d&pid_4a21#swapped";
    const std::string mutexFile = ryn::test::testRoot() + "/ipc/Swapped_Mutex";
    ResourceLock reader(name);
    ResourceLock sameReader(name);
    platform_ipc::IPCHandle mutex = platform_ipc::CreateIPCLock("Swapped\\Mutex");
    ASSERT_NE(nullptr, mutex);
    ASSERT_EQ("", reader.file_problem());
    ASSERT_EQ(0, unlink(lockPath(name).c_str()));
    ASSERT_EQ(0, link(mutexFile.c_str(), lockPath(name).c_str()));
    ASSERT_EQ(0, unlink(mutexFile.c_str()));

    EXPECT_TRUE(reader.lock_resource());
    const std::string problem =
        "Cannot use lock file '" + lockPath(name) + "': it is also this process's lock file '" + mutexFile + "'";
    EXPECT_EQ(problem, reader.file_problem());
    EXPECT_TRUE(platform_ipc::WaitIPCObject(mutex, false)) << "the reader left the file to the mutex";
    EXPECT_FALSE(sameReader.lock_resource()) << "held within this process";
    EXPECT_TRUE(reader.unlock_resource());
    EXPECT_FALSE(reader.probe_lock()) << "the mutex holds the file, which is not the reader's";
    EXPECT_TRUE(sameReader.lock_resource());
    EXPECT_EQ(problem, sameReader.file_problem());
    EXPECT_FALSE(ForeignLocker(lockPath(name)).holds()) << "the mutex keeps its file";
    EXPECT_EQ(1, logcapture::count(problem + "; locking within this process only"));
    EXPECT_TRUE(platform_ipc::ReleaseIPCLock(mutex));
    platform_ipc::CloseIPCHandle(mutex);
}

// Another lock of this process on a reader's lock file (its own name gone, as
// after `ln <file> <reader's name>; rm <file>`) that is taken and closed again and
// again while the reader locks. The reader is never told "held": the other lock's
// file stays noted until its close has dropped the lock, and a lock that the
// reader met but that has gone by the time it looks for its owner is tried again.
TEST_F(ResourceLockTest, ReaderNeverMeetsTheLockOfAnotherLockFileAsItCloses)
{
    const char* const name = "hid#vid_3c5d&pid_4a21#closing";
    ResourceLock reader(name);
    std::atomic<bool> done{false};
    std::promise<void> started;
    std::thread other([&] {
        for (bool first = true; !done; first = false) {
            const int fd = open(lockPath(name).c_str(), O_RDWR | O_CLOEXEC);
            platform_files::noteLockFile(fd, lockPath("closing_other"));
            platform_files::lockRange(fd, false);
            if (first)
                started.set_value();
            platform_files::closeLockFile(fd);
        }
    });
    started.get_future().wait();
    int held = 0;
    for (int round = 0; round < 30000; ++round) {
        if (reader.lock_resource())
            reader.unlock_resource();
        else
            ++held;
    }
    done = true;
    other.join();
    EXPECT_EQ(0, held) << "rounds the reader took the other lock for another program's";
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
            ::_exit(ok ? 0 : 1); // std::exit would remove the test's folders under the parent
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
