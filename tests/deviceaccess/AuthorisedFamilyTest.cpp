// Its own binary: enabling session type 3 is process-wide. The authorised
// session is not built in, so such a reader is opened but never reported.
#include "LogCapture.h"
#include "SimBus.h"
#include "TestHost.h"
#include "ZIVInterface.h"

#include "base/TimeScale.h"

#include <gtest/gtest.h>

#include <thread>

TEST(AuthorisedFamily, ReaderWithoutSessionStaysSilent)
{
    ZIVSetSessionTypes(3, 0);
    ASSERT_EQ(ZIV_START_OK, testhost::start()); // adds 1, 4, 2
    SimBus bus;
    SimReader::Options options;
    options.product = 0x4A27;
    auto authorised = bus.plug(options);
    ASSERT_TRUE(logcapture::waitFor("Unsupported session handler for device 3", std::chrono::seconds(10)));
    EXPECT_TRUE(authorised->waitConnected(std::chrono::seconds(0))) << "opened";
    const int id = 1;
    EXPECT_FALSE(ZIVLockDevice(id, 0));
    unsigned char data[1] = {1};
    EXPECT_FALSE(ZIVWriteToDevice(id, data, 1));

    authorised->unplug();
    ASSERT_TRUE(logcapture::waitFor("Device 1 removed", std::chrono::seconds(10)));
    auto passThrough = bus.plug();
    EXPECT_EQ(2, testhost::waitConnect(std::chrono::seconds(10)));
    EXPECT_EQ(0, testhost::count(testhost::DISCONNECT, id)) << "the host never heard of it";
    testhost::stop();
}
