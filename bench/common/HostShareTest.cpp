// The split of a paced download's time between the host and the reader: the
// figures the benchmarks judge the program by.

#include "HostShare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int64_t kOrigin = 7'000'300'000; // the reader's grid, ns on the steady clock
int64_t at(double ms)
{
    return kOrigin + std::llround(ms * 1e6);
}

TEST(HostShare, SplitsTheLostTicksOnTheReadersGrid)
{
    bench::ReaderPace pace;
    pace.known = true;
    pace.originNs = kOrigin;
    // send called, sent, reply, follows a write's reply
    const std::vector<bench::WriteExchange> writes = {
        {at(0.9), at(0.95), at(2.05), false},  // on the floor: request tick 1, reply tick 2
        {at(2.2), at(2.30), at(5.10), true},   // host on time (tick 3); reply two ticks after, one lost waiting
        {at(6.3), at(6.40), at(8.20), true},   // host's turn crossed tick 6: one lost; its waiting uncounted
        {at(19.9), at(20.0), at(21.05), false}, // after an erase: no pair with the one before
        {at(21.09), at(21.10), 0, true},        // on time; no reply yet
    };
    const bench::HostShare h = bench::hostShare(writes, pace);
    EXPECT_EQ(h.pairs, 3);
    EXPECT_TRUE(h.ticked);
    EXPECT_EQ(h.ticksLostWaiting, 1);
    EXPECT_EQ(h.ticksLostHost, 1);
    EXPECT_EQ(h.ticksLost, 2);
    EXPECT_NEAR(h.turnaroundSeconds, (0.25 + 1.30 + 0.05) / 1e3, 1e-9);
    EXPECT_NEAR(h.waitingSeconds, (1.10 + 2.80 + 1.05) / 1e3, 1e-9);
    EXPECT_NEAR(h.turnaround.max, 1300, 1e-3); // us
    EXPECT_NEAR(h.turnaround.min, 50, 1e-3);
    EXPECT_NEAR(h.toWorker.max, 1200, 1e-3);
    EXPECT_NEAR(h.sendCall.min, 10, 1e-3);
}

TEST(HostShare, UnpacedHasNoTicksAndAReplyBeforeItsSendReturnedWaitedNothing)
{
    const std::vector<bench::WriteExchange> writes = {
        {at(0.99), at(1.0), at(0.98), false},
        {at(1.02), at(1.03), at(1.05), true},
    };
    const bench::HostShare h = bench::hostShare(writes, {});
    EXPECT_FALSE(h.ticked);
    EXPECT_EQ(h.pairs, 1);
    EXPECT_EQ(h.ticksLost, 0);
    EXPECT_EQ(h.waitingSeconds, 0);
    EXPECT_NEAR(h.turnaroundSeconds, 0.05 / 1e3, 1e-9);
}

} // namespace
