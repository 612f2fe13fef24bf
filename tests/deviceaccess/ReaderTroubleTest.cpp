// Readers on the bus that the host cannot use: a node this user may not open, a
// reader that never answers, and one that stopped taking reports while it stays
// plugged. Each is logged once and counted for the host until it opens, answers
// or leaves.
#include "LogCapture.h"
#include "SimBus.h"
#include "TestHost.h"
#include "ZIVInterface.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <utility>

using namespace std::chrono;
using testhost::CONNECT;
using testhost::DATA;
using testhost::DISCONNECT;

namespace {

const milliseconds kLong(10000);
using Counts = std::pair<int, int>; // (no access, silent)

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Counts> g_calls;

void onTrouble(int noAccess, int silent)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.emplace_back(noAccess, silent);
    g_changed.notify_all();
}

// Waits until the host's last call said `counts`.
bool waitCounts(Counts counts)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, kLong, [&] { return !g_calls.empty() && g_calls.back() == counts; });
}

std::vector<Counts> calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

// What the host's last call said; (-1, -1) before any call.
Counts lastCounts()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls.empty() ? Counts(-1, -1) : g_calls.back();
}

class ReaderTroubleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZIVSetReaderTroubleCallback(onTrouble);
        ASSERT_EQ(ZIV_START_OK, testhost::start());
    }
    void TearDown() override
    {
        testhost::stop();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.clear();
    }

    // A reader whose session runs, locked; its id.
    int connectAndLock(std::shared_ptr<SimReader>* reader, const char* serial,
                       SimReader::Options options = SimReader::Options())
    {
        options.serial = serial;
        *reader = bus.plug(options);
        const int id = testhost::waitConnect(kLong);
        EXPECT_NE(0, id);
        EXPECT_TRUE(id != 0 && ZIVLockDevice(id, 0));
        EXPECT_TRUE((*reader)->waitConnected(kLong)) << "accepted, so that it can send";
        return id;
    }

    SimBus bus;
};

TEST_F(ReaderTroubleTest, NodeWithoutPermissionIsToldOnceWithTheRuleUntilItOpensOrLeaves)
{
    SimReader::Options denied;
    denied.nodeMode = 0; // refused to root as well: the seam judges a socket node by its mode bits
    auto reader = bus.plug(denied);
    ASSERT_TRUE(waitCounts({1, 0}));
    const std::string warning = "2 HIDReaderListener:ListenerThread Reader 'hid#vid_3c5d&pid_4a21#sn0001#";
    ASSERT_EQ(1, logcapture::count(warning));
    for (const char* part : {"its node ", "Permission denied", "70-kestor-readers.rules",
                             R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3c5d", ATTRS{idProduct}=="4a21", TAG+="uaccess")"})
        EXPECT_EQ(1, logcapture::count(part)) << part;
    EXPECT_EQ(1, logcapture::count("its node " + reader->node() + " cannot be opened"));

    // Scans go on (a reader plugged now connects) without a second word.
    auto other = bus.plug();
    const int otherId = testhost::waitConnect(kLong);
    ASSERT_NE(0, otherId);
    EXPECT_EQ(1, logcapture::count(warning));
    EXPECT_EQ(1, testhost::count(CONNECT, otherId));
    EXPECT_EQ(1u, testhost::events().size()) << "the refused reader is not offered";

    // Access granted: it opens and the count drops.
    ASSERT_EQ(0, ::chmod(reader->node().c_str(), 0666));
    EXPECT_NE(0, testhost::waitConnect(kLong));
    EXPECT_TRUE(waitCounts({0, 0}));

    // A refused reader that leaves is no longer counted.
    auto leaving = bus.plug(denied);
    ASSERT_TRUE(waitCounts({1, 0}));
    leaving->unplug();
    EXPECT_TRUE(waitCounts({0, 0}));
    EXPECT_EQ(2, logcapture::count(warning)) << "once per plug";
}

TEST_F(ReaderTroubleTest, ReaderThatNeverAnswersIsToldOnceUntilItAnswersOrLeaves)
{
    unsigned char ping[1] = {4};
    std::shared_ptr<SimReader> answering, silent, leaving;
    const int answeringId = connectAndLock(&answering, "SN0001");
    ASSERT_TRUE(ZIVWriteToDevice(answeringId, ping, 1));
    ASSERT_TRUE(answering->send(std::vector<unsigned char>(64, 0x34)));
    ASSERT_TRUE(testhost::waitCount(DATA, answeringId, 1, kLong));

    const int silentId = connectAndLock(&silent, "SN0002");
    ASSERT_TRUE(ZIVWriteToDevice(silentId, ping, 1));
    ASSERT_TRUE(ZIVWriteToDevice(silentId, ping, 1));
    ASSERT_TRUE(waitCounts({0, 1}));
    const std::string warning = "2 HIDInterface:silenceTimeout Reader ";
    ASSERT_EQ(1, logcapture::count(warning));
    EXPECT_EQ(1, logcapture::count(silent->node() + " does not answer"));
    EXPECT_EQ(0, logcapture::count(answering->node() + " does not answer")) << "its watch ran out first";

    // A late answer ends it.
    ASSERT_TRUE(silent->send(std::vector<unsigned char>(64, 0x34)));
    EXPECT_TRUE(waitCounts({0, 0}));

    // So does leaving.
    const int leavingId = connectAndLock(&leaving, "SN0003");
    ASSERT_TRUE(ZIVWriteToDevice(leavingId, ping, 1));
    ASSERT_TRUE(waitCounts({0, 1}));
    leaving->unplug();
    EXPECT_TRUE(waitCounts({0, 0}));
    EXPECT_EQ(2, logcapture::count(warning));
    for (const Counts& c : calls())
        EXPECT_LE(c.second, 1) << "never two silent readers at once";
}

// A reader still plugged that stops taking reports is closed (one disconnect) but
// not taken for one that left: its writes fail without "gone", the host hears it
// is still plugged and counts it as not answering (said once), and it is not
// offered again; once the listener sees it leave it is gone like any other. A
// reader that answered is counted by the drop alone; one the silence watch
// counted already keeps that count through its removal.
TEST_F(ReaderTroubleTest, ReaderThatStopsTakingReportsWhilePluggedIsNotTakenForGone)
{
    const struct {
        const char* what;
        const char* serial; // lower case, as in its identity
        bool neverReads;    // else it closes its connection, its files kept
        bool answers;       // else the silence watch counts it before it stops
        const char* error;
    } cases[] = {
        {"never reads: a write times out", "drop1", true, true, "(error 110: Connection timed out)"},
        {"closed its connection, files kept", "drop2", false, true, "(error 32: Broken pipe)"},
        {"silent, then a write times out", "drop3", true, false, "(error 110: Connection timed out)"},
    };
    unsigned char ping[1] = {4};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimReader::Options options;
        options.neverRead = c.neverReads;
        std::shared_ptr<SimReader> reader;
        const int id = connectAndLock(&reader, c.serial, options);
        ASSERT_NE(0, id);
        // The host asks from its disconnect callback, as the transport does.
        auto asked = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = asked->get_future();
        testhost::setDisconnectHook([asked, id](int gone) {
            if (gone == id)
                asked->set_value(ZIVDeviceStillPlugged(gone));
        });
        if (c.answers) {
            ASSERT_TRUE(reader->send(std::vector<unsigned char>(64, 0x34)));
            ASSERT_TRUE(testhost::waitCount(DATA, id, 1, kLong));
        } else {
            ASSERT_EQ(ZIV_WRITE_SENT, ZIVWriteToDeviceEx(id, ping, 1));
            ASSERT_TRUE(waitCounts({0, 1}));
        }

        if (c.neverReads) {
            ZIVWriteResult result = ZIV_WRITE_SENT;
            for (int i = 0; i < 100000 && result == ZIV_WRITE_SENT; ++i)
                result = ZIVWriteToDeviceEx(id, ping, 1);
            EXPECT_EQ(ZIV_WRITE_FAILED, result) << "the write that timed out";
        } else {
            reader->dropConnections();
        }
        ASSERT_EQ(std::future_status::ready, answer.wait_for(kLong));
        EXPECT_TRUE(answer.get()) << "asked from its disconnect callback";
        EXPECT_TRUE(ZIVDeviceStillPlugged(id));
        EXPECT_EQ(Counts(0, 1), lastCounts()) << "counted before its disconnect";
        EXPECT_EQ(ZIV_WRITE_FAILED, ZIVWriteToDeviceEx(id, ping, 1)) << "a later write";
        EXPECT_EQ(1, logcapture::count(std::string("2 HIDInterface:ioFailed Reader 'hid#vid_3c5d&pid_4a21#") +
                                       c.serial + "#"));
        EXPECT_EQ(1, logcapture::count(" on " + reader->node() + " stopped taking reports " + c.error +
                                       " but is still plugged"));

        // Not offered again while it stays: the next connect (a later scan, a higher
        // hidraw number) is another reader's.
        SimReader::Options otherOptions;
        otherOptions.serial = std::string("other") + c.serial;
        auto other = bus.plug(otherOptions);
        const int otherId = testhost::waitConnect(kLong);
        ASSERT_NE(0, otherId);
        EXPECT_NE(std::string::npos, ZIVInterface::DeviceLockName(otherId).find("#other"));

        reader->unplug();
        EXPECT_TRUE(waitCounts({0, 0}));
        EXPECT_FALSE(ZIVDeviceStillPlugged(id));
        EXPECT_EQ(ZIV_WRITE_GONE, ZIVWriteToDeviceEx(id, ping, 1));
        EXPECT_EQ(1, testhost::count(DISCONNECT, id));
        other->unplug();
        ASSERT_TRUE(testhost::waitDisconnect(otherId, kLong));
        testhost::setDisconnectHook({});
    }
}

} // namespace
