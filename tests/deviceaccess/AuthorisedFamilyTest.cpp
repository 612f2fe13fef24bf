// Its own binary: enabling session type 3 is process-wide. Built without a
// session key set (this layer's blob table is empty), an authorised reader is
// opened and gets its session, but the session cannot initialise: error 906, and
// the host never hears of the reader otherwise.
#include "LogCapture.h"
#include "SimBus.h"
#include "TestHost.h"
#include "ZIVInterface.h"

#include <gtest/gtest.h>

TEST(AuthorisedFamily, WithoutSessionKeysTheReaderIsNeverConnected)
{
    ZIVSetSessionTypes(3, 0);
    ASSERT_EQ(ZIV_START_OK, testhost::start()); // adds 1, 4, 2
    SimBus bus;
    SimReader::Options options;
    options.product = 0x4A27;
    auto authorised = bus.plug(options);
    ASSERT_TRUE(testhost::waitCount(testhost::ERROR, 1, 1, std::chrono::seconds(10)));
    EXPECT_EQ(906, testhost::eventsOf(1).front().value);
    EXPECT_TRUE(logcapture::contains("Error initializing authorization crypt generator, error -80002"));
    EXPECT_TRUE(authorised->waitConnected(std::chrono::seconds(0))) << "opened";
    EXPECT_EQ(0, testhost::count(testhost::CONNECT, 1));
    const int id = 1;
    unsigned char sessionCommand[2] = {42, 0};
    EXPECT_FALSE(ZIVWriteToDevice(id, sessionCommand, 2));

    authorised->unplug();
    ASSERT_TRUE(testhost::waitDisconnect(id, std::chrono::seconds(10)));
    auto passThrough = bus.plug();
    EXPECT_EQ(2, testhost::waitConnect(std::chrono::seconds(10)));
    testhost::stop();
}
