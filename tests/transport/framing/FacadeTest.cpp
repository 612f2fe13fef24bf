// The transport facade over the fake device port: listening, attach and detach
// callbacks, the reader's identity, text commands and the progress slot.

#include "FWUpdateLib.h"
#include "FlashProtocol.h"
#include "TransportHarness.h"

#include "base/TimeScale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace framingtest;
using namespace std::chrono_literals;

namespace {

// The flash layer's 5 s wait for the bootloader location (1.25 s) must outlast the
// reader's removal; the 60 s reply time-out becomes 15 s.
const bool kScaled = (::setenv("RYN_TIME_SCALE", "0.25", 1), true);

std::mutex g_mutex;
std::condition_variable g_changed;
// 'a' attach / 'd' detach callback / 'w' the flash layer told of the removal, index
std::vector<std::pair<char, int>> g_events;
std::vector<std::vector<int>> g_progress;

void onAttach(int index)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back({'a', index});
    g_changed.notify_all();
}

void onDetach(int index)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back({'d', index});
    g_changed.notify_all();
}

void onProgressCb(int value, int kind, int index)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_progress.push_back({value, kind, index});
    g_changed.notify_all();
}

bool waitEvents(size_t count)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, 10s, [&] { return g_events.size() >= count; });
}

// A copy taken under the lock: the input thread may add an event meanwhile.
std::vector<std::pair<char, int>> events()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
}

// The facade over the fake device port (whose reader lock is taken unless a test
// says otherwise).
class TestFacade : public FWUpdateLib
{
public:
    explicit TestFacade(FakeDevice& device) : FWUpdateLib(&onAttach, &onDetach) { setDevicePort(device.port()); }
    // Stop while this class's overrides still stand (the input thread calls them).
    ~TestFacade() override { StopListening(); }
    void setProgressCallback(UpgradeProgressCallback cb) { m_progressCallback = cb; }
    void flashReaderRemoved(int index) override
    {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_events.push_back({'w', index});
            g_changed.notify_all();
        }
        FWUpdateLib::flashReaderRemoved(index);
    }
};

class Facade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaled);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
        g_progress.clear();
        ReplyLog::clear();
    }

    // Connects reader id and answers its version request.
    void attach(int id, const std::string& serial, const std::string& version)
    {
        CSerialHidMgr::cbConnect(1, id, 62);
        ASSERT_TRUE(device.waitForCode(id, 21));
        Harness::receive(id, frame(52, {4}));
        Harness::receive(id, frame(6, textBytes(serial)));
        Bytes payload = textBytes(version);
        payload.push_back(1);
        Harness::receive(id, frame(53, payload));
    }

    LogCapture log;
    FakeDevice device;
    TestFacade facade{device};
};

} // namespace

TEST_F(Facade, ListensOnceAndReportsReadersThroughItsCallbacks)
{
    facade.StartListening();
    facade.StartListening();
    EXPECT_EQ(device.starts(), 1);
    EXPECT_TRUE(facade.isListening());
    EXPECT_FALSE(facade.getSerialNumber(0));
    EXPECT_FALSE(facade.getVersion(0));

    attach(4, "SN0001", "2.2.9");
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(events()[0], std::make_pair('a', 0));
    EXPECT_EQ(facade.getSerialNumber(0), std::optional<std::string>("SN0001"));
    EXPECT_EQ(facade.getVersion(0), std::optional<std::string>("2.2.9"));

    facade.StopListening();
    facade.StopListening();
    EXPECT_EQ(device.stops(), 1);
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(events()[1], std::make_pair('d', 0));
    EXPECT_FALSE(facade.getSerialNumber(0));
}

TEST_F(Facade, CarriesACommandAndDropsItWhenItsReaderLeaves)
{
    facade.StartListening();
    attach(4, "SN0001", "2.2.9");
    ASSERT_TRUE(waitEvents(1));

    ASSERT_EQ(facade.sendCommand("$sn?\n", &ReplyLog::callback, 0), FWUpdateLib::kStarted);
    Harness::receive(4, frame(32, textBytes("SN0001\r\nCKSM:C4\r\nCMD OK\r\n")));
    ASSERT_TRUE(ReplyLog::waitCount(1));
    EXPECT_EQ(ReplyLog::replies()[0].status, 1);
    EXPECT_EQ(ReplyLog::replies()[0].text, "SN0001\r\n");

    ASSERT_EQ(facade.sendCommand("$sensor?\n", &ReplyLog::callback, 0), FWUpdateLib::kStarted);
    CSerialHidMgr::cbDisconnect(4);
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(events()[1], std::make_pair('d', 0));
    EXPECT_EQ(ReplyLog::replies().size(), 1u); // dropped, no callback

    // A new reader in the freed entry has an id of its own: the old one names nobody.
    attach(5, "SN0002", "2.4.8");
    ASSERT_TRUE(waitEvents(4));
    EXPECT_EQ(events()[3], std::make_pair('a', 12));
    EXPECT_EQ(facade.sendCommand("$uom?\n", &ReplyLog::callback, 0), FWUpdateLib::kReaderGone);
    EXPECT_TRUE(device.writesTo(5).empty() || device.writesTo(5).back().code() != 32);
    EXPECT_EQ(facade.sendCommand("$uom?\n", &ReplyLog::callback, 12), FWUpdateLib::kStarted);
}

// The reader's lock goes through the device port like every other device call:
// the facade takes it by the reader's device-layer id and hands on why it was not
// taken; a table entry without a reader is gone.
TEST_F(Facade, ReaderLockGoesThroughThePortAndSaysWhyItWasNotTaken)
{
    using LockResult = CSerialHidMgr::LockResult;
    facade.StartListening();
    attach(4, "SN0001", "2.2.9");
    ASSERT_TRUE(waitEvents(1));
    std::vector<std::pair<int, int>> expected = {{4, 10}}; // the attach's bounded wait
    for (LockResult result : {LockResult::Held, LockResult::Gone, LockResult::Failed, LockResult::Taken}) {
        device.setLockResult(result);
        EXPECT_EQ(facade.lockFirmwareUpgradeLock(0), result);
        EXPECT_EQ(facade.tryFirmwareUpgradeLock(0), result);
        expected.insert(expected.end(), {{4, 10}, {4, 0}});
    }
    EXPECT_EQ(device.locks(), expected);
    facade.unlockFirmwareUpgradeLock(0);
    EXPECT_EQ(device.unlocks(), std::vector<int>{4});

    EXPECT_EQ(facade.lockFirmwareUpgradeLock(3), LockResult::Gone) << "no reader in that entry";
    EXPECT_EQ(device.locks().size(), expected.size()) << "nothing asked of the port";
    // A reader that left took its lock with it: nothing to release, and no error.
    facade.unlockFirmwareUpgradeLock(3);
    EXPECT_EQ(device.unlocks(), std::vector<int>{4});
    EXPECT_FALSE(log.contains("ERROR", "unlockFirmwareUpgradeLock")) << qPrintable(log.text());
}

// A lock and its release name their reader: once the reader of entry 0 has left,
// its id is gone for them, and the reader in the next entry is neither locked nor
// released through it.
TEST_F(Facade, LockOfTheEntryOfAReaderThatLeftIsNotAnotherReaders)
{
    facade.StartListening();
    attach(4, "SN0001", "2.2.9");
    attach(5, "SN0002", "2.2.9");
    attach(6, "SN0003", "2.2.9");
    ASSERT_TRUE(waitEvents(3));
    // Removals run in order on the input thread, and the detach callback comes
    // before its entry is freed: the second one's callback says that the first
    // one's entry is free.
    CSerialHidMgr::cbDisconnect(4);
    CSerialHidMgr::cbDisconnect(6);
    ASSERT_TRUE(waitEvents(7));
    const std::vector<std::pair<char, int>> removals{{'d', 0}, {'w', 0}, {'d', 2}, {'w', 2}};
    const std::vector<std::pair<char, int>> all = events();
    const std::vector<std::pair<char, int>> seen(all.begin() + 3, all.end());
    ASSERT_EQ(seen, removals);

    const size_t locks = device.locks().size();
    EXPECT_EQ(facade.tryFirmwareUpgradeLock(0), CSerialHidMgr::LockResult::Gone);
    EXPECT_EQ(device.locks().size(), locks) << "locked device " << device.locks().back().first;
    facade.unlockFirmwareUpgradeLock(0);
    EXPECT_TRUE(device.unlocks().empty()) << "released the lock of device " << device.unlocks().front();
    facade.unlockFirmwareUpgradeLock(1);
    EXPECT_EQ(device.unlocks(), std::vector<int>{5});
}

// The reader's removal reaches the detach callback before the flash layer: the
// manager hears of the leaving before a download waiting on that reader fails,
// and the download fails as the reader's leaving.
TEST_F(Facade, RemovalReachesTheDetachCallbackBeforeTheDownloadsWaitEnds)
{
    facade.StartListening();
    attach(4, "SN0001", "2.2.9");
    ASSERT_TRUE(waitEvents(1));
    std::vector<unsigned char> image(100, 0x5A);
    ASSERT_EQ(facade.UpgradeBootloader(image.data(), 100, &onProgressCb, 0), FWUpdateLib::kStarted);
    ASSERT_TRUE(device.waitForCode(4, 42)) << "the download waits for its first reply";
    CSerialHidMgr::cbDisconnect(4);
    std::unique_lock<std::mutex> lock(g_mutex);
    ASSERT_TRUE(g_changed.wait_for(lock, 10s, [] { return !g_progress.empty() && g_progress.back()[1] == 0; }));
    const std::vector<int> last = g_progress.back();
    lock.unlock();
    const std::vector<std::pair<char, int>> order{{'a', 0}, {'d', 0}, {'w', 0}};
    EXPECT_EQ(events(), order);
    EXPECT_EQ(last, (std::vector<int>{flash::ReaderGone, 0, 0}));
}

TEST_F(Facade, SilentReaderFreesTheCommandSlotAfterTheReplyTimeOut)
{
    facade.StartListening();
    attach(4, "SN0001", "2.2.9");
    ASSERT_TRUE(waitEvents(1));
    ASSERT_EQ(facade.sendCommand("$sensor?\n", &ReplyLog::callback, 0), FWUpdateLib::kStarted);
    ASSERT_TRUE(ReplyLog::waitCount(1, 30s));
    EXPECT_EQ(ReplyLog::replies()[0].status, 0);
    EXPECT_EQ(facade.sendCommand("$sensor?\n", &ReplyLog::callback, 0), FWUpdateLib::kStarted);
}

TEST_F(Facade, ProgressEndsOnceOnCompletionOrFailure)
{
    facade.onProgress(50, 0); // no download: nothing
    facade.setProgressCallback(&onProgressCb);
    facade.onProgress(1, 0);
    facade.onProgress(99, 0);
    facade.onProgress(120, 0);
    facade.onProgress(100, 0);
    facade.onFailure(5, 0);
    facade.setProgressCallback(&onProgressCb);
    facade.onFailure(8, 1);
    facade.onFailure(8, 1);
    const std::vector<std::vector<int>> expected = {{1, 2, 0}, {99, 2, 0}, {100, 1, 0}, {8, 0, 1}};
    EXPECT_EQ(g_progress, expected);
}

TEST(FacadeFactory, BuildsOneTransport)
{
    FWUpdateLib* first = CreateFWUpdateLib(&onAttach, &onDetach);
    EXPECT_EQ(CreateFWUpdateLib(nullptr, nullptr), first);
}
