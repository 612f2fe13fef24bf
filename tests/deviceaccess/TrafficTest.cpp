// Unplugging a reader while reports stream in and two threads write to it.
#include "SimBus.h"
#include "TestHost.h"
#include "ZIVInterface.h"

#include "base/TimeScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono;

namespace {

const milliseconds kLong(10000);

// Each test starts the layer in SetUp and stops it in TearDown. SimBus numbers are process-wide
// statics, so readers in later tests get fresh numbers and counters.
class ReaderTraffic : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(ZIV_START_OK, testhost::start()); }
    void TearDown() override { testhost::stop(); }
    SimBus bus;
};

// Parameter: the reader vanishes from the scan first (true) or its connection
// breaks first (false).
TEST_P(ReaderTraffic, UnplugGivesOneDisconnectAndNoCallAfterIt)
{
    const bool scanFirst = GetParam();
    auto reader = bus.plug();
    const int id = testhost::waitConnect(kLong);
    ASSERT_NE(0, id);
    ASSERT_TRUE(reader->waitConnected(kLong));
    ASSERT_TRUE(ZIVLockDevice(id, 0));

    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // Sends 64-byte reports without pause and only yields when a send fails, which happens once
    // the host is gone.
    std::thread feeder([&] {
        std::vector<unsigned char> report(64, 0x33);
        while (!stop) {
            if (!reader->send(report))
                std::this_thread::yield();
        }
    });
    // Two threads write to the same id at once; only successful writes are counted.
    auto writer = [&] {
        unsigned char data[64] = {0x20};
        while (!stop)
            written += ZIVWriteToDevice(id, data, 64) ? 1 : 0;
    };
    std::thread writerA(writer), writerB(writer);

    // Fifty data events and fifty received reports show that traffic flows both ways before the
    // reader leaves.
    ASSERT_TRUE(testhost::waitCount(testhost::DATA, id, 50, kLong));
    ASSERT_TRUE(reader->waitReceived(50, kLong));
    if (scanFirst) {
        reader->unplug();
    } else {
        reader->dropConnections();
    }
    EXPECT_TRUE(testhost::waitDisconnect(id, kLong));
    // Give late callbacks the time to show themselves.
    std::this_thread::sleep_for(milliseconds(ryn::scaledMs(1000) * 2));
    stop = true;
    feeder.join();
    writerA.join();
    writerB.join();
    // After dropConnections this removes the files; after an unplug it does nothing.
    reader->unplug();

    const auto events = testhost::eventsOf(id);
    EXPECT_EQ(1, testhost::countIn(events, testhost::DISCONNECT, id));
    ASSERT_FALSE(events.empty());
    // The disconnect must be the last event and the only one for this id.
    EXPECT_EQ(testhost::DISCONNECT, events.back().kind) << "a callback came after the disconnect";
    EXPECT_GT(written.load(), 0);
    // Writing to the id after its disconnect fails.
    EXPECT_FALSE(ZIVWriteToDevice(id, nullptr, 0));
}

INSTANTIATE_TEST_SUITE_P(BothUnplugOrders, ReaderTraffic, ::testing::Values(true, false));

} // namespace
