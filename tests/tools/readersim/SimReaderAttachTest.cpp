// Smoke test: the device access layer finds a simulated reader over the seam,
// exchanges reports with it and sees it leave.

#include "SimReader.h"

#include "ZIVInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using ryn::test::SimReader;

// What the layer's callbacks reported; they run on the layer's threads.
struct Seen
{
    // Guards every field below. The callbacks write them from the layer's threads while the test
    // thread reads them inside waitFor predicates.
    std::mutex mutex;
    std::condition_variable changed;
    int connectedId = 0;
    int payload = 0;
    int disconnectedId = 0;
    std::vector<int> codes;

    // The predicate runs with the mutex held, so it can read the fields directly. Returns false
    // when the time is up and the predicate is still false.
    template <class Pred> bool waitFor(Pred pred, int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
};

// Global so that the plain callback functions can reach it.
Seen g_seen;

void onConnect(int, int id, int payload)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.connectedId = id;
    g_seen.payload = payload;
    g_seen.changed.notify_all();
}

void onDisconnect(int id)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.disconnectedId = id;
    g_seen.changed.notify_all();
}

void onRead(int, unsigned char* data, int length)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    if (length > 0)
        g_seen.codes.push_back(data[0] & 63);
    g_seen.changed.notify_all();
}

TEST(SimReaderAttach, DeviceLayerSeesPlugReportsAndUnplug)
{
    SimReader sim;
    ASSERT_TRUE(sim.start()) << sim.lastError().toStdString();
    ZIVSetSessionTypes(1, 0);
    ZIVInterface::DisableRynAdvisoryCheck();
    ASSERT_EQ(ZIVInterface::StartZIVInterface(onConnect, onDisconnect, onRead, nullptr, nullptr,
                                              true),
              ZIV_START_OK);
    ASSERT_TRUE(sim.plug("SNATT1"));
    ASSERT_TRUE(g_seen.waitFor([] { return g_seen.connectedId > 0; }, 10000));
    const int id = g_seen.connectedId;
    EXPECT_EQ(g_seen.payload, 62);

    ASSERT_TRUE(ZIVLockDevice(id, 0));
    // Byte 0 is code 4 on channel 0. The simulator logs this frame as "4 0 -", the form the
    // log-line wait below matches.
    unsigned char ping[64] = {4, 0};
    ASSERT_TRUE(ZIVWriteToDevice(id, ping, 2));
    // The reader answers the ping with code 52, the same reply the fixture test's raw host
    // receives.
    EXPECT_TRUE(g_seen.waitFor(
        [] { return !g_seen.codes.empty() && g_seen.codes.back() == 52; }, 5000));
    EXPECT_TRUE(sim.waitForLogLine("SNATT1 H>R 4 0 -", 5000));

    ASSERT_TRUE(sim.unplug("SNATT1"));
    // The disconnect callback must name the same id that the connect callback gave.
    EXPECT_TRUE(g_seen.waitFor([id] { return g_seen.disconnectedId == id; }, 10000));
    StopZIVInterface();
}

} // namespace
