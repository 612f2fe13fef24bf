// The layer driven through its entry points against simulated readers.
#include "ForeignLocker.h"
#include "LogCapture.h"
#include "MeterInterface.h"
#include "SimBus.h"
#include "TestEnv.h"
#include "TestHost.h"
#include "ZIVInterface.h"

#include "base/TimeScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
using testhost::CONNECT;
using testhost::DATA;
using testhost::DISCONNECT;
using testhost::DisconnectBlocker;

namespace {

const milliseconds kLong(10000);
// The listener's scan found a reader's node gone (and forgets it).
const char* const kListenerSawItGo = "' disconnected";
// A reader was closed and its removal queued for the event thread.
const char* const kRemovalQueued = "Adding event 2";

std::vector<unsigned char> report(int seed, size_t size = 64)
{
    std::vector<unsigned char> r(size);
    for (size_t i = 0; i < size; ++i)
        r[i] = static_cast<unsigned char>(seed * 31 + int(i) * 7);
    return r;
}

std::string advisoryFile()
{
    return ryn::test::testRoot() + "/locks/kiv_ryn_advisory";
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logcapture::clear(); // a case waits for its own log lines, not an earlier case's
        ASSERT_EQ(ZIV_START_OK, testhost::start());
    }
    void TearDown() override { testhost::stop(); }

    // Plugs a reader and waits for its session; its id.
    int plugAndConnect(std::shared_ptr<SimReader>* reader, SimReader::Options options = SimReader::Options())
    {
        *reader = bus.plug(options);
        return testhost::waitConnect(kLong);
    }

    SimBus bus;
};

TEST_F(ReaderTest, ConnectsHalfASecondAfterDiscoveryAndNeverReusesIds)
{
    EXPECT_EQ(ZIV_START_OK, ZIVInterface::StartZIVInterface(nullptr, nullptr, nullptr, nullptr, nullptr, true))
        << "a second start succeeds and keeps the first callbacks";
    int previous = 0;
    for (int round = 0; round < 3; ++round) {
        const auto plugged = steady_clock::now();
        auto reader = bus.plug();
        const int id = testhost::waitConnect(kLong);
        ASSERT_NE(0, id);
        if (previous) {
            EXPECT_EQ(previous + 1, id);
        }
        previous = id;
        const auto connect = testhost::eventsOf(id).front();
        EXPECT_EQ(ZIV_SESSION_PASSTHROUGH, connect.value);
        EXPECT_EQ(62, connect.payload);
        const auto delay = duration_cast<milliseconds>(connect.at - plugged).count();
        EXPECT_GE(delay, ryn::scaledMs(500));
        EXPECT_LE(delay, ryn::scaledMs(1000) + ryn::scaledMs(500) + 1000);
        EXPECT_TRUE(reader->waitConnected(kLong));

        const int gone = logcapture::count(kListenerSawItGo);
        reader->unplug();
        EXPECT_TRUE(testhost::waitDisconnect(id, kLong));
        // Back, with the same serial number, once the listener's scan saw it gone.
        ASSERT_TRUE(logcapture::waitFor(kListenerSawItGo, kLong, gone + 1));
    }
}

TEST_F(ReaderTest, ReadersPluggedTogetherConnectInScanOrderHalfASecondApart)
{
    SimReader::Options second;
    second.serial = "SN0002";
    auto a = bus.plug();
    auto b = bus.plug(second);
    const int first = testhost::waitConnect(kLong);
    const int next = testhost::waitConnect(kLong);
    ASSERT_NE(0, next);
    EXPECT_EQ(first + 1, next);
    const auto gap = testhost::eventsOf(next).front().at - testhost::eventsOf(first).front().at;
    EXPECT_GE(duration_cast<milliseconds>(gap).count(), ryn::scaledMs(500) - 5);
    EXPECT_TRUE(a->waitConnected(kLong));
    EXPECT_TRUE(b->waitConnected(kLong));
}

TEST_F(ReaderTest, OnlyEnabledFamiliesAreOpened)
{
    // Session types 1, 4, 2 enable the pass-through family only.
    SimReader::Options authorised, foreign;
    authorised.product = 0x4A27;
    authorised.serial = "AUTH1";
    foreign.vendor = 0x1234;
    foreign.serial = "OTHER";
    auto a = bus.plug(authorised);
    auto f = bus.plug(foreign);
    std::shared_ptr<SimReader> passThrough;
    const int id = plugAndConnect(&passThrough);
    ASSERT_NE(0, id);
    std::this_thread::sleep_for(milliseconds(ryn::scaledMs(1000) * 2));
    EXPECT_EQ(1, int(testhost::events().size()));
    EXPECT_FALSE(a->waitConnected(milliseconds(0)));
    EXPECT_FALSE(f->waitConnected(milliseconds(0)));
}

TEST_F(ReaderTest, ReportsFlowOnlyWhileLocked)
{
    std::shared_ptr<SimReader> reader;
    const int id = plugAndConnect(&reader);
    ASSERT_NE(0, id);
    ASSERT_TRUE(reader->waitConnected(kLong));

    // Before the lock: reports are dropped, writes fail and send nothing.
    ASSERT_TRUE(reader->send(report(1)));
    unsigned char text[3] = {0x20, 'h', 'i'};
    EXPECT_FALSE(ZIVWriteToDevice(id, text, 3));
    ASSERT_TRUE(logcapture::waitFor("cmd 0x1f, len 64", kLong));
    EXPECT_EQ(0, testhost::count(DATA, id));

    ASSERT_TRUE(ZIVLockDevice(id, 0));
    EXPECT_TRUE(ZIVLockDevice(id, 0)) << "already locked";
    const int kReports = 200;
    for (int i = 0; i < kReports; ++i)
        ASSERT_TRUE(reader->send(report(i + 2)));
    ASSERT_TRUE(testhost::waitCount(DATA, id, kReports, kLong));
    int n = 0;
    for (const auto& e : testhost::eventsOf(id)) {
        if (e.kind == DATA) {
            EXPECT_EQ(report(n + 2), e.data) << "report " << n;
            ++n;
        }
    }

    // Writes: 65 bytes, report id 0, data zero-padded.
    EXPECT_TRUE(ZIVWriteToDevice(id, text, 3));
    std::vector<unsigned char> full = report(99);
    EXPECT_TRUE(ZIVWriteToDevice(id, full.data(), 64));
    EXPECT_TRUE(ZIVWriteToDevice(id, nullptr, 0));
    ASSERT_TRUE(reader->waitReceived(3, kLong));
    auto got = reader->received();
    ASSERT_EQ(3u, got.size()) << "nothing from before the lock";
    std::vector<unsigned char> expected(65, 0);
    std::copy(text, text + 3, expected.begin() + 1);
    EXPECT_EQ(expected, got[0]);
    full.insert(full.begin(), 0);
    EXPECT_EQ(full, got[1]);
    EXPECT_EQ(std::vector<unsigned char>(65, 0), got[2]);
    EXPECT_EQ(3, testhost::count(testhost::WRITE_COMPLETE, id));

    // Refused writes send nothing.
    unsigned char big[65] = {};
    EXPECT_FALSE(ZIVWriteToDevice(id, big, 65));
    EXPECT_FALSE(ZIVWriteToDevice(id, big, -1));
    EXPECT_FALSE(ZIVWriteToDevice(0, text, 3));
    EXPECT_FALSE(ZIVWriteToDevice(id + 1000, text, 3));
    EXPECT_FALSE(ZIVLockDevice(id + 1000, 0));

    // After the unlock reports are dropped again.
    ZIVUnlockDevice(id);
    ASSERT_TRUE(reader->send(report(7)));
    EXPECT_FALSE(ZIVWriteToDevice(id, text, 3));
    ASSERT_TRUE(logcapture::waitFor("len 64", kLong, 2));
    EXPECT_EQ(kReports, testhost::count(DATA, id));
    EXPECT_EQ(3u, reader->received().size());
}

TEST_F(ReaderTest, LockFileIsSeenByOtherProcesses)
{
    std::shared_ptr<SimReader> reader;
    const int id = plugAndConnect(&reader);
    ASSERT_NE(0, id);
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    EXPECT_FALSE(ForeignLocker(reader->lockFile()).holds());
    ZIVUnlockDevice(id);
    EXPECT_TRUE(ForeignLocker(reader->lockFile()).holds());

    {
        ForeignLocker other(reader->lockFile());
        ASSERT_TRUE(other.holds());
        EXPECT_FALSE(ZIVLockDevice(id, 0));
        const auto start = steady_clock::now();
        EXPECT_FALSE(ZIVLockDevice(id, 2));
        EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 2 * ryn::scaledMs(1000) - 20);
    }

    ASSERT_TRUE(ZIVLockDevice(id, 0));
    reader->unplug();
    ASSERT_TRUE(testhost::waitDisconnect(id, kLong));
    EXPECT_TRUE(ForeignLocker(reader->lockFile()).holds()) << "unplug frees the lock";
}

// An endless wait for a lock another process holds ends when the reader leaves,
// and when the layer stops: each says which ended it.
TEST_F(ReaderTest, EndlessLockWaitSaysWhetherTheReaderLeftOrTheLayerStopped)
{
    const struct {
        const char* what;
        const char* serial;
        bool stop;
        ZIVLockResult answer;
    } cases[] = {{"the reader leaves", "SN0001", false, ZIV_LOCK_GONE},
                 {"the layer stops", "SN0002", true, ZIV_LOCK_STOPPED}};
    for (const auto& c : cases) {
        SimReader::Options options;
        options.serial = c.serial;
        std::shared_ptr<SimReader> reader;
        const int id = plugAndConnect(&reader, options);
        ASSERT_NE(0, id) << c.what;
        ForeignLocker other(reader->lockFile());
        ASSERT_TRUE(other.holds());
        const std::string file = reader->lockFile();
        const std::string waiting = "Wait lock " + file.substr(file.rfind('/') + 1) + " lock";
        const int waits = logcapture::count(waiting);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = ZIVLockDeviceEx(id, -1); });
        ASSERT_TRUE(logcapture::waitFor(waiting, kLong, waits + 1)) << c.what;
        EXPECT_EQ(-1, result.load()) << c.what << ": still waiting";
        if (c.stop)
            StopZIVInterface();
        else
            reader->unplug();
        waiter.join();
        EXPECT_EQ(c.answer, result.load()) << c.what;
        if (!c.stop) {
            EXPECT_TRUE(testhost::waitDisconnect(id, kLong));
            EXPECT_EQ(1, testhost::count(DISCONNECT, id));
        }
    }
}

// A lock call that begins while the stop closes the readers, or after it, is told
// that the layer stopped, not that the reader left. The stop is held after it
// closed the readers by a write-complete callback still under way, which it waits
// for.
TEST_F(ReaderTest, LockCallBegunDuringOrAfterTheStopSaysStopped)
{
    std::shared_ptr<SimReader> reader;
    const int id = plugAndConnect(&reader);
    ASSERT_NE(0, id);
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    testhost::setWriteHook([released](int, const unsigned char*) { released.wait(); });
    unsigned char text[3] = {0x20, 'h', 'i'};
    std::thread writer([&] { ZIVWriteToDevice(id, text, 3); });
    EXPECT_TRUE(testhost::waitCount(testhost::WRITE_COMPLETE, id, 1, kLong));
    const int closed = logcapture::count("StopInterface Closed interface");
    std::thread stopper([] { StopZIVInterface(); });
    EXPECT_TRUE(logcapture::waitFor("StopInterface Closed interface", kLong, closed + 1))
        << "the stop closed the readers";
    EXPECT_EQ(ZIV_LOCK_STOPPED, ZIVLockDeviceEx(id, 0));
    EXPECT_EQ(ZIV_LOCK_STOPPED, ZIVLockDeviceEx(id, -1));
    release.set_value();
    writer.join();
    stopper.join();
    EXPECT_EQ(ZIV_LOCK_STOPPED, ZIVLockDeviceEx(id, 0)) << "after the stop";
    EXPECT_EQ(ZIV_LOCK_GONE, ZIVLockDeviceEx(id + 1000, 0)) << "an id never given";
}

// The stop keeps the ids of the readers it closed for the lock calls after it, and
// the next start forgets them: however often the layer stops, it keeps one stop's.
TEST_F(ReaderTest, StopKeepsTheReadersItClosedUntilTheNextStart)
{
    std::shared_ptr<SimReader> reader;
    int id = plugAndConnect(&reader);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(0, id);
        StopZIVInterface();
        EXPECT_EQ(ZIV_LOCK_STOPPED, ZIVLockDeviceEx(id, 0));
        EXPECT_EQ(1u, MeterInterface::instance()->closedByStopCountForTesting());
        ASSERT_EQ(ZIV_START_OK, testhost::start());
        EXPECT_EQ(0u, MeterInterface::instance()->closedByStopCountForTesting());
        id = testhost::waitConnect(kLong); // the reader, found again
    }
}

// The lock says why it was not taken: held by another process, or the reader is
// gone (an id never given; a reader closed whose disconnect is still on its way,
// as when it is pulled just before the lock; a reader disconnected).
TEST_F(ReaderTest, LockSaysWhyItWasNotTaken)
{
    std::shared_ptr<SimReader> first, second;
    SimReader::Options secondOptions;
    secondOptions.serial = "SN0002";
    const int a = plugAndConnect(&first);
    const int b = plugAndConnect(&second, secondOptions);
    ASSERT_NE(0, a);
    ASSERT_NE(0, b);
    EXPECT_EQ(ZIV_LOCK_GONE, ZIVLockDeviceEx(b + 1000, 0));
    {
        ForeignLocker other(second->lockFile());
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(ZIV_LOCK_HELD, ZIVLockDeviceEx(b, 0));
        EXPECT_EQ(ZIV_LOCK_HELD, ZIVLockDeviceEx(b, 1));
    }
    EXPECT_EQ(ZIV_LOCK_TAKEN, ZIVLockDeviceEx(b, 0));
    ZIVUnlockDevice(b);

    // The first reader's disconnect holds the event thread, so the second one's
    // removal waits behind it: closed, still in the table, not yet disconnected.
    DisconnectBlocker blocker(a);
    const int removals = logcapture::count(kRemovalQueued);
    first->unplug();
    ASSERT_TRUE(testhost::waitDisconnect(a, kLong));
    second->unplug();
    ASSERT_TRUE(logcapture::waitFor(kRemovalQueued, kLong, removals + 2));
    EXPECT_EQ(ZIV_LOCK_GONE, ZIVLockDeviceEx(b, 0));
    EXPECT_EQ(0, testhost::count(DISCONNECT, b)) << "its disconnect was still on its way";
    blocker.release();
    ASSERT_TRUE(testhost::waitDisconnect(b, kLong));
    EXPECT_EQ(ZIV_LOCK_GONE, ZIVLockDeviceEx(b, 0));
}

TEST_F(ReaderTest, AdvisoryLockKeepsNewReadersAlone)
{
    auto advisory = std::make_unique<ForeignLocker>(advisoryFile());
    ASSERT_TRUE(advisory->holds());
    auto reader = bus.plug();
    ASSERT_TRUE(logcapture::waitFor("Advisory lock aquired by RYN, ignore attaches", kLong));
    advisory.reset();
    // Left alone until it is plugged in again.
    std::this_thread::sleep_for(milliseconds(ryn::scaledMs(1000) * 2));
    EXPECT_TRUE(testhost::events().empty());
    EXPECT_EQ(1, logcapture::count("Advisory lock aquired"));
    const int gone = logcapture::count(kListenerSawItGo);
    reader->unplug();
    ASSERT_TRUE(logcapture::waitFor(kListenerSawItGo, kLong, gone + 1));
    reader = bus.plug();
    EXPECT_NE(0, testhost::waitConnect(kLong));

    // A host that disables the check opens readers while the advisory lock is held.
    advisory = std::make_unique<ForeignLocker>(advisoryFile());
    ZIVInterface::DisableRynAdvisoryCheck();
    SimReader::Options second;
    second.serial = "SN0002";
    auto other = bus.plug(second);
    EXPECT_NE(0, testhost::waitConnect(kLong));
}

// A FIFO planted at the reader's lock file's name is held by nobody: the reader is
// locked (within this process) and served.
TEST_F(ReaderTest, ReaderWhoseLockFileCannotBeUsedIsLockedAndServed)
{
    SimReader::Options options;
    options.deferNode = true;
    auto reader = bus.plug(options);
    ::unlink(reader->lockFile().c_str());
    ASSERT_EQ(0, ::mkfifo(reader->lockFile().c_str(), 0600));
    ASSERT_TRUE(reader->makeNode());
    const int id = testhost::waitConnect(kLong);
    ASSERT_NE(0, id);
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    ASSERT_TRUE(reader->send(report(1)));
    EXPECT_TRUE(testhost::waitCount(DATA, id, 1, kLong));
    EXPECT_EQ(1, logcapture::count("Cannot use lock file '" + reader->lockFile() + "': is not a regular file"));
    ::unlink(reader->lockFile().c_str());
}

// An unplug that shows as an I/O error before the files go: closed at the error as
// a reader still plugged (its files are there), gone once the scan misses it.
TEST_F(ReaderTest, IoErrorFirstGivesOneDisconnect)
{
    std::shared_ptr<SimReader> reader;
    const int id = plugAndConnect(&reader);
    ASSERT_NE(0, id);
    ASSERT_TRUE(reader->waitConnected(kLong));
    reader->dropConnections();
    ASSERT_TRUE(testhost::waitDisconnect(id, kLong));
    unsigned char text[1] = {1};
    EXPECT_EQ(ZIV_WRITE_FAILED, ZIVWriteToDeviceEx(id, text, 1));
    reader->unplug();
    ASSERT_TRUE(logcapture::waitFor("already removed", kLong));
    EXPECT_EQ(ZIV_WRITE_GONE, ZIVWriteToDeviceEx(id, text, 1));
    EXPECT_EQ(1, testhost::count(DISCONNECT, id));
}

// A write that fails says whether its reader has left, at the write itself,
// whether or not the layer has seen the hang-up yet: its caller need not wait for
// the disconnect. A reader still there, or one the stop closed, did not leave; none
// of them is one the layer closed while it stays plugged.
TEST_F(ReaderTest, FailedWriteSaysWhetherTheReaderLeft)
{
    std::shared_ptr<SimReader> reader, other;
    const int id = plugAndConnect(&reader);
    ASSERT_NE(0, id);
    SimReader::Options second;
    second.serial = "SN0002";
    const int closed = plugAndConnect(&other, second);
    ASSERT_NE(0, closed);
    ASSERT_TRUE(reader->waitConnected(kLong));
    unsigned char text[1] = {1};
    EXPECT_EQ(ZIV_WRITE_FAILED, ZIVWriteToDeviceEx(id, text, 1)) << "not locked";
    EXPECT_EQ(ZIV_WRITE_FAILED, ZIVWriteToDeviceEx(id + 1000, text, 1)) << "never given";
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    ASSERT_TRUE(ZIVLockDevice(closed, 0));
    EXPECT_EQ(ZIV_WRITE_FAILED, ZIVWriteToDeviceEx(id, text, 65));
    EXPECT_EQ(ZIV_WRITE_SENT, ZIVWriteToDeviceEx(id, text, 1));
    EXPECT_FALSE(ZIVDeviceStillPlugged(id)) << "attached";

    reader->unplug(); // the class link first
    EXPECT_EQ(ZIV_WRITE_GONE, ZIVWriteToDeviceEx(id, text, 1));
    ASSERT_TRUE(testhost::waitDisconnect(id, kLong));
    EXPECT_EQ(ZIV_WRITE_GONE, ZIVWriteToDeviceEx(id, text, 1));
    EXPECT_FALSE(ZIVDeviceStillPlugged(id)) << "left";
    EXPECT_FALSE(ZIVDeviceStillPlugged(id + 1000)) << "never given";

    StopZIVInterface();
    EXPECT_EQ(ZIV_WRITE_FAILED, ZIVWriteToDeviceEx(closed, text, 1)) << "closed by the stop";
    EXPECT_FALSE(ZIVDeviceStillPlugged(closed)) << "closed by the stop";
    EXPECT_EQ(ZIV_WRITE_GONE, ZIVWriteToDeviceEx(id, text, 1)) << "it left before the stop";
}

TEST_F(ReaderTest, NodeThatAppearsLateIsOfferedOnceItIsThere)
{
    SimReader::Options late;
    late.deferNode = true;
    auto reader = bus.plug(late);
    std::this_thread::sleep_for(milliseconds(ryn::scaledMs(1000) * 2));
    EXPECT_TRUE(testhost::events().empty());
    ASSERT_TRUE(reader->makeNode());
    EXPECT_NE(0, testhost::waitConnect(kLong));
}

TEST_F(ReaderTest, StopEndsCallbacksAndTheLayerStartsAgain)
{
    std::shared_ptr<SimReader> reader;
    const int id = plugAndConnect(&reader);
    ASSERT_NE(0, id);
    StopZIVInterface();
    testhost::clear();
    reader->send(report(1));
    std::this_thread::sleep_for(milliseconds(ryn::scaledMs(1000)));
    EXPECT_TRUE(testhost::events().empty());
    EXPECT_FALSE(ZIVWriteToDevice(id, report(1).data(), 64));

    ASSERT_EQ(ZIV_START_OK, testhost::start());
    const int again = testhost::waitConnect(kLong);
    EXPECT_GT(again, id);
}

TEST_F(ReaderTest, DescriptorCountStaysFlatOverPlugCycles)
{
    std::shared_ptr<SimReader> reader;
    ASSERT_NE(0, plugAndConnect(&reader));
    ASSERT_TRUE(ZIVLockDevice(testhost::events().back().id, 0));
    reader->unplug();
    ASSERT_TRUE(testhost::waitDisconnect(testhost::events().back().id, kLong));
    reader.reset();
    // The listener opens files while it scans: count when it is idle.
    auto quietCount = [] {
        int least = openDescriptorCount();
        const auto until = steady_clock::now() + milliseconds(ryn::scaledMs(1000) * 2);
        while (steady_clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(5));
            least = std::min(least, openDescriptorCount());
        }
        return least;
    };
    const int baseline = quietCount();

    for (int cycle = 0; cycle < 4; ++cycle) {
        SimReader::Options options;
        options.serial = "CYCLE" + std::to_string(cycle);
        const int id = plugAndConnect(&reader, options);
        ASSERT_NE(0, id);
        ASSERT_TRUE(ZIVLockDevice(id, 0));
        reader->unplug();
        ASSERT_TRUE(testhost::waitDisconnect(id, kLong));
        reader.reset();
    }
    // A leak shows as a count that never comes back down to the baseline.
    EXPECT_EQ(baseline, quietCount());
}

TEST_F(ReaderTest, UnreadableEntryIsSkippedAndLaterReadersStay)
{
    std::shared_ptr<SimReader> a, b;
    const int idA = plugAndConnect(&a);
    SimReader::Options second;
    second.serial = "SN0002";
    const int idB = plugAndConnect(&b, second);
    ASSERT_NE(0, idB);
    a->breakEntry();
    EXPECT_TRUE(testhost::waitDisconnect(idA, kLong));
    std::this_thread::sleep_for(milliseconds(ryn::scaledMs(1000) * 2));
    EXPECT_EQ(0, testhost::count(DISCONNECT, idB));
}

TEST_F(ReaderTest, FailedScanIsRetried)
{
    testhost::stop();
    const std::string classDir = ryn::test::testRoot() + "/sys/class/hidraw";
    ::rmdir(classDir.c_str());
    ::mkdir((ryn::test::testRoot() + "/sys/class").c_str(), 0755);
    std::fclose(std::fopen(classDir.c_str(), "w"));
    ASSERT_EQ(ZIV_START_OK, testhost::start());
    ASSERT_TRUE(logcapture::waitFor("Unable to start HID Devices enumeration", kLong, 2));
    ::unlink(classDir.c_str());
    auto reader = bus.plug();
    EXPECT_NE(0, testhost::waitConnect(kLong));
}

TEST_F(ReaderTest, AScanSeesAtMostEightReaders)
{
    std::vector<std::shared_ptr<SimReader>> readers;
    for (int i = 0; i < 9; ++i) {
        SimReader::Options options;
        options.serial = "MANY" + std::to_string(i);
        readers.push_back(bus.plug(options));
    }
    std::vector<int> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(testhost::waitConnect(kLong));
    EXPECT_EQ(0, testhost::waitConnect(milliseconds(ryn::scaledMs(1000) * 2)));
    EXPECT_FALSE(readers[8]->waitConnected(milliseconds(0))) << "the ninth, last in hidraw order";
    readers[0]->unplug();
    EXPECT_NE(0, testhost::waitConnect(kLong));
    EXPECT_TRUE(readers[8]->waitConnected(kLong));
}

} // namespace
