/*
 * Exercises platform_ipc's named mutexes, events, threads and sections, and MITimer's ordering and
 * cancelling. A named mutex is backed by a lock file in the folder ZIV_IPC_DIR names, so
 * ForeignLocker(path).holds() shows whether that file is free to a lock taken outside the layer.
 * Within the process the mutex belongs to the thread that took it and counts repeated takes.
 * Failures are checked by their exact problem text and by how often logcapture saw it.
 * Cross-thread timing is staged with sleeps, gates and condition variables.
 */
#include "ForeignLocker.h"
#include "LeaseHolder.h"
#include "LogCapture.h"
#include "MITimer.h"
#include "TestEnv.h"
#include "ZIVLog.h"
#include "platform_ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace platform_ipc;

namespace {

// The backslash becomes an underscore in the file name: "Global\\TarsinFirmwareUpgradeLock" is
// kept as "Global_TarsinFirmwareUpgradeLock" under testRoot()/ipc, as mutexPath builds it.
const char* const kMutexName = "Global\\TarsinFirmwareUpgradeLock";

std::string mutexPath()
{
    return ryn::test::testRoot() + "/ipc/Global_TarsinFirmwareUpgradeLock";
}

TEST(PlatformIpc, NamedMutexIsAFileLockSharedAcrossProcesses)
{
    IPCHandle mutex = CreateIPCLock(kMutexName);
    ASSERT_NE(nullptr, mutex);
    struct stat st;
    ASSERT_EQ(0, stat(mutexPath().c_str(), &st));
    // Masking with 0777 drops the file-type bits; 0666 lets users other than the creator open the
    // same file.
    EXPECT_EQ(0666u, st.st_mode & 0777);

    // Nothing is held yet, so there is nothing to release.
    EXPECT_FALSE(ReleaseIPCLock(mutex)) << "releasing a mutex not held fails";
    ASSERT_TRUE(WaitIPCObject(mutex, false));
    EXPECT_FALSE(ForeignLocker(mutexPath()).holds());
    // The second take raises the count, so two releases are needed further on before the file is
    // free.
    EXPECT_TRUE(WaitIPCObject(mutex, false)) << "the owner may take it again";

    // Another thread of this process is refused, and cannot release it.
    bool otherTook = true, otherReleased = true;
    // Both flags start true, so a false can only come from the calls; with false as its second
    // argument the wait does not block.
    std::thread([&] {
        otherTook = WaitIPCObject(mutex, false);
        otherReleased = ReleaseIPCLock(mutex);
    }).join();
    EXPECT_FALSE(otherTook);
    EXPECT_FALSE(otherReleased);

    EXPECT_TRUE(ReleaseIPCLock(mutex));
    EXPECT_FALSE(ForeignLocker(mutexPath()).holds()) << "still held once";
    EXPECT_TRUE(ReleaseIPCLock(mutex));
    EXPECT_TRUE(ForeignLocker(mutexPath()).holds());
    EXPECT_TRUE(CloseIPCHandle(mutex));
    // After CloseIPCHandle the same handle is refused.
    EXPECT_FALSE(ReleaseIPCLock(mutex)) << "closed handle";
}

TEST(PlatformIpc, NamedMutexHeldByAnotherProcess)
{
    IPCHandle mutex = CreateIPCLock(kMutexName);
    ForeignLocker other(mutexPath());
    ASSERT_TRUE(other.holds());
    EXPECT_FALSE(WaitIPCObject(mutex, false));
    // On a mutex handle a 50 ms wait times out while the file's lock is held outside.
    EXPECT_EQ(IPC_WAIT_TIMEOUT, WaitIPCEvent(mutex, 50));
    std::thread freer([&] {
        // Staging, not waiting: the release should find the waiter already blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        other.release();
    });
    // The blocking wait returns once the freer thread lets go, about 100 ms later.
    EXPECT_TRUE(WaitIPCObject(mutex, true));
    freer.join();
    EXPECT_TRUE(ReleaseIPCLock(mutex));
    CloseIPCHandle(mutex);
}

TEST(PlatformIpc, EventResetKinds)
{
    // The second argument picks manual reset and the third the initial state: this event starts
    // set, and its first successful wait clears it.
    IPCHandle autoReset = CreateIPCEvent(nullptr, false, true);
    EXPECT_EQ(IPC_WAIT_OBJECT_0, WaitIPCEvent(autoReset, 0));
    EXPECT_EQ(IPC_WAIT_TIMEOUT, WaitIPCEvent(autoReset, 0)) << "a wait resets it";

    IPCHandle manual = CreateIPCEvent(nullptr, true, false);
    EXPECT_FALSE(WaitIPCObject(manual, false));
    EXPECT_TRUE(SetIPCEvent(manual));
    EXPECT_TRUE(WaitIPCObject(manual, false));
    EXPECT_TRUE(WaitIPCObject(manual, false)) << "stays set";
    EXPECT_TRUE(ResetIPCEvent(manual));
    EXPECT_FALSE(WaitIPCObject(manual, false));
    CloseIPCHandle(autoReset);
    CloseIPCHandle(manual);
}

TEST(PlatformIpc, ClosingAnEventFailsItsWaiters)
{
    // Auto-reset and not set, so the waiter's infinite wait can only end through the close.
    IPCHandle event = CreateIPCEvent(nullptr, false, false);
    std::atomic<uint32_t> result{0};
    std::thread waiter([&] { result = WaitIPCEvent(event, IPC_INFINITE); });
    // Staging, not waiting: the close should find the waiter already blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(CloseIPCHandle(event));
    waiter.join();
    // The close wakes the blocked waiter with IPC_WAIT_FAILED; from then on every call on the
    // handle fails, a second close too.
    EXPECT_EQ(IPC_WAIT_FAILED, result.load());
    EXPECT_EQ(IPC_WAIT_FAILED, WaitIPCEvent(event, 0));
    EXPECT_FALSE(SetIPCEvent(event));
    EXPECT_FALSE(CloseIPCHandle(event));
}

// Holds the created thread until the test opens it, so the test can see the thread still running.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
};

void waitAtGate(void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->cv.wait(lock, [gate] { return gate->open; });
}

TEST(PlatformIpc, ThreadJoinWithTimeOut)
{
    Gate gate;
    IPCHandle thread = nullptr;
    ASSERT_EQ(0, CreateIPCThread(&thread, waitAtGate, &gate, false));
    ASSERT_NE(nullptr, thread);
    // A thread handle reads as signalled only once its thread has ended; waitAtGate is still at
    // the gate here.
    EXPECT_FALSE(WaitIPCObject(thread, false));
    {
        // open is set under the gate's mutex so waitAtGate cannot check it and then miss the
        // notify.
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    EXPECT_EQ(0, JoinIPCThread(thread, IPC_INFINITE));
    // A join that succeeds also closes the handle, so a second join on it gives -1.
    EXPECT_EQ(-1, JoinIPCThread(thread, 0)) << "the handle was closed by the join";
}

TEST(PlatformIpc, SectionIsRecursiveAndExcludesOtherThreads)
{
    IPCSection section;
    InitIPCSection(&section);
    auto otherThreadEnters = [&] {
        bool entered = false;
        std::thread([&] {
            // try_lock rather than EnterIPCSection, which would block; it fails while the owner is
            // inside at any depth.
            entered = section.mutex.try_lock();
            if (entered)
                LeaveIPCSection(&section);
        }).join();
        return entered;
    };
    EnterIPCSection(&section);
    EnterIPCSection(&section); // the owner enters again without blocking
    EXPECT_FALSE(otherThreadEnters());
    LeaveIPCSection(&section);
    EXPECT_FALSE(otherThreadEnters()) << "still entered once";
    LeaveIPCSection(&section);
    EXPECT_TRUE(otherThreadEnters());
    DeleteIPCSection(&section);
}

// Keeps the setuid, setgid and sticky bits as well; -1 when stat fails, so a missing path matches
// no expected mode.
int modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// ZIV_IPC_DIR for one test; the folder is read at every creation.
class IpcFolder {
public:
    // The destructor puts back testRoot()/ipc, the folder mutexPath and the other tests expect.
    explicit IpcFolder(const std::string& folder) { setenv("ZIV_IPC_DIR", folder.c_str(), 1); }
    ~IpcFolder() { setenv("ZIV_IPC_DIR", (ryn::test::testRoot() + "/ipc").c_str(), 1); }
};

TEST(PlatformIpc, NamedMutexMakesItsMissingFolderSharedWithEveryone)
{
    // As after a boot: nothing below the root exists yet.
    const std::string top = ryn::test::testRoot() + "/fresh";
    IpcFolder folder(top + "/run/lock");
    std::string problem;
    IPCHandle mutex = CreateIPCLock("Fresh\\Mutex", &problem);
    ASSERT_NE(nullptr, mutex) << problem;
    // Each level made gets 01777: anyone may create files in it, and the sticky bit keeps them
    // from removing other users' files.
    for (const char* level : {"", "/run", "/run/lock"})
        EXPECT_EQ(01777, modeOf(top + level)) << level;
    const std::string file = top + "/run/lock/Fresh_Mutex";
    EXPECT_EQ(0666, modeOf(file));
    ASSERT_TRUE(WaitIPCObject(mutex, false));
    EXPECT_FALSE(ForeignLocker(file).holds());
    EXPECT_TRUE(ReleaseIPCLock(mutex));
    CloseIPCHandle(mutex);
}

TEST(PlatformIpc, NamedMutexWhoseFolderCannotBeMadeSaysWhyAtError)
{
    logcapture::install();
    const std::string plain = ryn::test::testRoot() + "/plain";
    // A plain file where a folder belongs makes creating the folder beneath it fail with "Not a
    // directory".
    std::fclose(std::fopen(plain.c_str(), "w"));
    IpcFolder folder(plain + "/lock");
    std::string problem;
    EXPECT_EQ(nullptr, CreateIPCLock("Lost\\Mutex", &problem));
    // The text names both the folder wanted and the prefix at which making it failed.
    EXPECT_EQ("Unable to create folder '" + plain + "/lock': '" + plain + "/': Not a directory", problem);
    // Log lines read "<level> <module>:<function> <text>", so the problem must appear at ERROR
    // from CreateIPCLock exactly once.
    EXPECT_EQ(1, logcapture::count(std::to_string(ZIV_LOG_ERROR) + " platform_ipc:CreateIPCLock " + problem));
}

// A missing name is the caller's error: no handle, and said at ERROR.
TEST(PlatformIpc, NamedMutexWithoutANameSaysWhyAtError)
{
    logcapture::install();
    std::string problem;
    EXPECT_EQ(nullptr, CreateIPCLock("", &problem));
    EXPECT_EQ("No name for the named mutex", problem);
    // A null name is refused too, without a problem string to fill in; both refusals are logged,
    // hence the count of 2.
    EXPECT_EQ(nullptr, CreateIPCLock(nullptr));
    EXPECT_EQ(2, logcapture::count(std::to_string(ZIV_LOG_ERROR) + " platform_ipc:CreateIPCLock " + problem));
}

// A mutex file that cannot be used is no failure: the mutex holds within this
// process, with no open waiting, and says why at WARN.
TEST(PlatformIpc, NamedMutexWhoseFileCannotBeUsedHoldsWithinTheProcess)
{
    logcapture::install();
    const std::string folder = ryn::test::testRoot() + "/ipc/";
    std::unique_ptr<ryn::test::LeaseHolder> lease;
    // Each case plants an obstacle at the mutex file's path and names the reason the layer should
    // give.
    const struct {
        const char* name;
        const char* file;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    } cases[] = {
        {"Planted\\Fifo", "Planted_Fifo", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
         "is not a regular file"},
        {"Leased\\Mutex", "Leased_Mutex",
         [&](const std::string& path) {
             // The LeaseHolder lives in the outer unique_ptr so it stands through both creations
             // and the final leaseStands check.
             lease = std::make_unique<ryn::test::LeaseHolder>(std::vector<std::string>{path});
             ASSERT_TRUE(lease->holds());
         },
         "is leased by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + c.file;
        c.plant(path);
        std::string problem;
        IPCHandle mutex = CreateIPCLock(c.name, &problem);
        ASSERT_NE(nullptr, mutex);
        EXPECT_EQ("Cannot use lock file '" + path + "': " + c.reason, problem);
        EXPECT_EQ(1, logcapture::count(std::to_string(ZIV_LOG_WARN) + " platform_ipc:CreateIPCLock " + problem +
                                       "; the mutex holds within this process only"));
        // With the file unusable the mutex still excludes other threads of this process.
        ASSERT_TRUE(WaitIPCObject(mutex, false));
        bool otherTook = true;
        std::thread([&] { otherTook = WaitIPCObject(mutex, false); }).join();
        EXPECT_FALSE(otherTook);
        EXPECT_TRUE(ReleaseIPCLock(mutex));
        CloseIPCHandle(mutex);

        // Made again after the last handle went: the same file and reason are not said twice.
        IPCHandle again = CreateIPCLock(c.name, &problem);
        EXPECT_NE(nullptr, again);
        // The count of the full warning stays 1 although the problem string was filled again.
        EXPECT_EQ(1, logcapture::count(problem + "; the mutex holds within this process only"));
        CloseIPCHandle(again);
    }
    // The lease still standing shows that opening the file did not wait for it to break.
    EXPECT_TRUE(ryn::test::leaseStands(folder + "Leased_Mutex")) << "no open waited for the lease to break";
}

// Another program's mutex file that this user may only read: its holder is still
// seen (the mutex waits for it), and with nobody holding it the mutex holds within
// this process, said once at WARN.
TEST(PlatformIpc, NamedMutexWhoseFileThisUserMayOnlyReadSeesItsHolder)
{
    // EXPECT_EXIT runs the body in a child process, so the chmod and the dropped capabilities
    // reach no other test.
    EXPECT_EXIT(
        {
            logcapture::install();
            ::mkdir((ryn::test::testRoot() + "/ipc").c_str(), 0755);
            // The holder opens the file for writing before it becomes read-only.
            auto holder = std::make_unique<ForeignLocker>(mutexPath());
            bool ok = holder->holds() && chmod(mutexPath().c_str(), 0444) == 0 && dropCapabilities();
            IPCHandle mutex = CreateIPCLock(kMutexName);
            ok = ok && mutex && !WaitIPCObject(mutex, false) && WaitIPCEvent(mutex, 50) == IPC_WAIT_TIMEOUT;
            holder->release();
            ok = ok && WaitIPCObject(mutex, true) && ReleaseIPCLock(mutex) && WaitIPCObject(mutex, false) &&
                 ReleaseIPCLock(mutex);
            ok = ok && logcapture::count(std::to_string(ZIV_LOG_WARN) + " platform_ipc:WaitIPCEvent Cannot use lock "
                                         "file '" + mutexPath() + "': this user may only read it; the mutex holds "
                                         "within this process only") == 1;
            ::_exit(ok ? 0 : 1); // std::exit would remove the test's folders under the parent
        },
        ::testing::ExitedWithCode(0), "");
}

// Collects the types of fired timers in firing order, under its mutex.
struct Fired {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> types;
};

void onTimer(int type, void* argument)
{
    Fired* fired = static_cast<Fired*>(argument);
    std::lock_guard<std::mutex> lock(fired->mutex);
    fired->types.push_back(type);
    fired->cv.notify_all();
}

TEST(MITimerTest, FiresOnceAndCancelledTimersNever)
{
    Fired fired;
    // Deadlines 50, 10 and 100 ms; with the 50 ms timer cancelled, only types 2 then 3 should
    // come.
    MITimerHandle cancelled = MITimer::Timeout(50, 1, onTimer, &fired);
    MITimerHandle first = MITimer::Timeout(10, 2, onTimer, &fired);
    MITimerHandle last = MITimer::Timeout(100, 3, onTimer, &fired);
    ASSERT_NE(nullptr, cancelled);
    MITimer::CancelTimeout(cancelled);
    {
        std::unique_lock<std::mutex> lock(fired.mutex);
        ASSERT_TRUE(fired.cv.wait_for(lock, std::chrono::seconds(5), [&] { return fired.types.size() == 2; }));
        EXPECT_EQ((std::vector<int>{2, 3}), fired.types);
    }
    // Cancelling a timer that already fired must be harmless.
    MITimer::CancelTimeout(first); // fired already: no effect
    MITimer::CancelTimeout(last);
    // Timers fire in deadline order: once a later one has fired, nothing cancelled
    // or already fired can still come.
    ASSERT_NE(nullptr, MITimer::Timeout(50, 4, onTimer, &fired));
    std::unique_lock<std::mutex> lock(fired.mutex);
    // Had the cancelled timer 1 fired late, it would sit in the list and break the {2, 3, 4}
    // match.
    ASSERT_TRUE(fired.cv.wait_for(lock, std::chrono::seconds(5), [&] { return fired.types.size() >= 3; }));
    EXPECT_EQ((std::vector<int>{2, 3, 4}), fired.types);
}

// The waiting cancel returns only once a callback under way has returned; the
// earliest timer can be cancelled while the timer thread waits for it.
TEST(MITimerTest, CancelAndWaitWaitsForARunningCallback)
{
    // Each step of the callback is flagged under the mutex so the canceller can see where it
    // stood.
    struct Slow {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool release = false;
        bool returned = false;
    } slow;
    // The callback blocks until release is set, so it is under way when the waiting cancel begins.
    auto callback = [](int, void* argument) {
        Slow* s = static_cast<Slow*>(argument);
        std::unique_lock<std::mutex> lock(s->mutex);
        s->entered = true;
        s->cv.notify_all();
        s->cv.wait(lock, [&] { return s->release; });
        s->returned = true;
    };
    MITimerHandle far = MITimer::Timeout(60000, 9, callback, &slow);
    MITimer::CancelTimeoutAndWait(far); // not running: returns at once
    MITimerHandle handle = MITimer::Timeout(1, 1, callback, &slow);
    {
        std::unique_lock<std::mutex> lock(slow.mutex);
        ASSERT_TRUE(slow.cv.wait_for(lock, std::chrono::seconds(5), [&] { return slow.entered; }));
    }
    bool returnedFirst = false;
    // The canceller reads returned only after its cancel came back; true means the cancel waited
    // for the callback to finish.
    std::thread canceller([&] {
        MITimer::CancelTimeoutAndWait(handle);
        std::lock_guard<std::mutex> lock(slow.mutex);
        returnedFirst = slow.returned;
    });
    {
        // release is set under the mutex and notified, waking the callback blocked in wait.
        std::lock_guard<std::mutex> lock(slow.mutex);
        slow.release = true;
        slow.cv.notify_all();
    }
    canceller.join();
    EXPECT_TRUE(returnedFirst) << "the cancel returned while the callback ran";
}

} // namespace
