// Downloads over the whole stack (facade, framed transport, device access layer,
// HID seam) into the simulated reader's flash, with its frame log as witness.

#include "FWUpdateLib.h"
#include "FlashProtocol.h"
#include "LogCapture.h"
#include "SimReader.h"
#include "TestEnv.h"
#include "TestImages.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

using ryn::test::SimReader;
using ryn::test::LogCapture;

namespace {

// Runs at static initialisation, before any test starts. Because the overwrite flag is 0, a
// RYN_TIME_SCALE value already in the environment wins over 0.2. The comma expression only gives
// the constant a value.
const bool kScaled = (setenv("RYN_TIME_SCALE", "0.2", 0), true);

// What the facade's callbacks reported (input thread and download worker).
struct Seen {
    // Guards every field below. Writers notify `changed` after each change, so `waitFor`
    // predicates may read the fields directly.
    std::mutex mutex;
    std::condition_variable changed;
    // -1 means no callback yet. The callbacks keep only the latest index.
    int attached = -1;
    int detached = -1;
    // Every progress callback in arrival order, so tests can check the whole sequence as well as
    // the final pair.
    std::vector<std::pair<int, int>> progress; // (value, kind)
    bool ended = false;

    // `wait_for` with a predicate checks it under the lock before and after each wake-up. It
    // returns the predicate's value, which is false only on time-out.
    template <class Pred> bool waitFor(Pred pred, int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
};
// The callbacks receive no pointer to a fixture, so they all report into this one global. It
// outlives each test, which is why SetUp resets it.
Seen g_seen;

void onAttach(int index)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.attached = index;
    g_seen.changed.notify_all();
}

void onDetach(int index)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.detached = index;
    g_seen.changed.notify_all();
}

// The third argument (the reader index) is ignored here.
void onProgress(int value, int kind, int)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.progress.emplace_back(value, kind);
    // Kind 2 is an intermediate step. Any other kind ends the download: the tests expect (100, 1)
    // on success and (error, 0) on failure.
    g_seen.ended = kind != 2;
    g_seen.changed.notify_all();
}

// Byte i is (i*13+5) mod 256, e.g. 5, 18, 31, 44. With an odd step the pattern repeats only every
// 256 bytes, so a shifted or misplaced write shows up in the flash comparison.
std::vector<uint8_t> bootImage(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

// The caller must keep from+n within v. The count is narrowed to int for QByteArray.
QByteArray bytes(const std::vector<uint8_t>& v, size_t from, size_t n)
{
    return QByteArray(reinterpret_cast<const char*>(v.data() + from), static_cast<int>(n));
}

class FlashSim : public ::testing::Test
{
protected:
    SimReader sim;
    std::unique_ptr<FWUpdateLib> lib;
    LogCapture log{QsLogging::InfoLevel};
    // A reader of its own per test: the simulator keeps reader memory by serial.
    QString kSerial;

    void SetUp() override
    {
        // Gives each test a fresh serial (SNFLASH1, SNFLASH2, ...), so flash written by an earlier
        // test in the same process is never seen.
        static int counter = 0;
        kSerial = QString("SNFLASH%1").arg(++counter);
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.attached = -1;
            g_seen.detached = -1;
            g_seen.progress.clear();
            g_seen.ended = false;
        }
        // An ASSERT failing in SetUp skips the test body, so the facade is never built against a
        // simulator that did not start.
        ASSERT_TRUE(sim.start()) << sim.lastError().toStdString();
        lib = std::make_unique<FWUpdateLib>(onAttach, onDetach);
        lib->StartListening();
    }
    void TearDown() override
    {
        // The facade is destroyed while the simulator still runs. Only then is the simulator
        // stopped.
        lib.reset();
        sim.stop();
    }

    // Returns -1 if the simulator refuses the plug. Otherwise it waits up to 15 s for the attach
    // callback and returns its index, which stays -1 on time-out; callers therefore assert the
    // index is not negative.
    int plug(const QMap<QString, QString>& state = {})
    {
        if (!sim.plug(kSerial, state))
            return -1;
        g_seen.waitFor([] { return g_seen.attached >= 0; }, 15000);
        return g_seen.attached;
    }

    // Starts a download and waits for its end; the last (value, kind).
    std::pair<int, int> download(int index, std::vector<uint8_t> image, bool firmware)
    {
        // The image vector lives in this frame until the wait below ends, so its buffer stays
        // valid for the whole download.
        const int rc = firmware
                           ? lib->UpgradeFirmware(image.data(), static_cast<unsigned>(image.size()), onProgress, index)
                           : lib->UpgradeBootloader(image.data(), static_cast<unsigned>(image.size()), onProgress, index);
        // A refused start reports kind -1, which no callback produces, so a refusal cannot be
        // mistaken for a failure.
        if (rc != FWUpdateLib::kStarted)
            return {rc, -1};
        if (!g_seen.waitFor([] { return g_seen.ended; }, 60000))
            return {-1, -1};
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        // `back()` has an element because `ended` only becomes true after a callback has appended
        // one.
        return g_seen.progress.back();
    }

    std::vector<int> progressValues()
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        std::vector<int> v;
        for (auto& p : g_seen.progress)
            v.push_back(p.first);
        return v;
    }

    // Counts only host-sent frames with the given code, starting at log line fromLine. The default
    // of 0 covers the whole log.
    int frames(int code, int fromLine = 0)
    {
        int n = 0;
        const auto lines = sim.frameLog();
        for (size_t i = static_cast<size_t>(fromLine); i < lines.size(); ++i)
            n += lines[i].isFrame() && lines[i].fromHost() && lines[i].code == code ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(FlashSim, BootloaderLandsInFlashWithProgressToCompletion)
{
    const int index = plug();
    ASSERT_GE(index, 0);
    const auto image = bootImage(6144);
    EXPECT_EQ(download(index, image, false), std::make_pair(100, 1)) << log.text().toStdString();
    EXPECT_EQ(sim.readFlash(kSerial, 0x10000, 6144), bytes(image, 0, image.size()));
    EXPECT_EQ(frames(30), 1);
    const auto v = progressValues();
    EXPECT_EQ(v.front(), 1);
    // The first value (1) is left out; the rest must never go backwards.
    EXPECT_TRUE(std::is_sorted(v.begin() + 1, v.end()));
}

TEST_F(FlashSim, NewStyleWritesEverySectionWhenAllDiffer)
{
    const int index = plug({{"version", "2.2.9"}});
    ASSERT_GE(index, 0);
    const auto image = testimg::firmware({});
    EXPECT_EQ(download(index, image, true), std::make_pair(100, 1)) << log.text().toStdString();
    // The offset of the UI part in the built image: header, two TOC entries, block 140 and body
    // 1000, matching the layout checks in the unit tests.
    const size_t u = 24 + 32 + 140 + 1000;
    EXPECT_EQ(sim.readFlash(kSerial, 0x100000, testimg::kUiHeaderArea), bytes(image, u, testimg::kUiHeaderArea));
    EXPECT_EQ(sim.readFlash(kSerial, 0x100000 + 0x20000, 3000), bytes(image, u + 0x20000, 3000));
    EXPECT_TRUE(log.contains("Header section CRCs good"));
    // A chunk count above 0 for each of ids 0 to 3 shows that all four sections were transferred.
    for (int id = 0; id < 4; ++id)
        EXPECT_GT(lib->getSectionTransferInfo(id)->chunkCount, 0u) << id;
    EXPECT_EQ(frames(46), 2);
    EXPECT_EQ(frames(19), 1);
    EXPECT_TRUE(log.contains("LastFWRecord Rsp: 0 (good)"));
}

TEST_F(FlashSim, NewStyleWithMatchingSectionsSendsOnlyTheProgramBlock)
{
    const int index = plug();
    ASSERT_GE(index, 0);
    const auto image = testimg::firmware({});
    const QString path = QString::fromStdString(ryn::test::testRoot()) + "/fw.bin";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes(image, 0, image.size()));
    f.close();
    // Preloading the reader with UI data from the same image makes the sections match, so no
    // frames with codes 30 or 31 are expected.
    ASSERT_TRUE(sim.preloadUiData(kSerial, path));

    EXPECT_EQ(download(index, image, true), std::make_pair(100, 1)) << log.text().toStdString();
    EXPECT_EQ(frames(30) + frames(31), 0);
    EXPECT_EQ(frames(24), 18);
    EXPECT_EQ(frames(25), 1);
    const auto v = progressValues();
    // 14, 43, 53 and 67 are the ProgressCalculator values that the unit tests assert for the
    // firmware weights.
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 6), (std::vector<int>{1, 14, 43, 53, 66, 67}));
}

TEST_F(FlashSim, OldStyleImageSendsProgramBlockAndUserData)
{
    const int index = plug({{"ui_format", "2"}});
    ASSERT_GE(index, 0);
    testimg::Options o;
    o.withUi = false;
    o.userData = 130;
    EXPECT_EQ(download(index, testimg::firmware(o), true), std::make_pair(100, 1)) << log.text().toStdString();
    EXPECT_EQ(frames(29) + frames(46) + frames(30), 0);
    EXPECT_EQ(frames(16), 1);
    EXPECT_EQ(frames(17), 3);
    EXPECT_TRUE(sim.waitForLogLine(kSerial + " R>H 38 ", 5000));
}

// Each failure ends with its error code through the facade, and the facade takes
// the next download at once.
TEST_F(FlashSim, FailuresEndWithTheirCodeAndNothingHangs)
{
    struct Case { const char* fault; bool firmware; int error; const char* line; };
    const Case cases[] = {
        {"silent code:31 nth=3", false, 5, "Error - flash write timed out"},
        {"bad-status code:31 nth=2", false, 5, "Bad write: 1"},
        {"bad-status code:30", false, 8, "Bad erase: 1"},
        {"wrong-crc code:46 nth=2", true, 6, " CRC error"}, // last: a firmware download ends in a restart
    };
    const int index = plug();
    ASSERT_GE(index, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The same reader serves every case, so faults from the previous case are cleared first.
        ASSERT_TRUE(sim.clearFaults(kSerial));
        ASSERT_TRUE(sim.injectFault(kSerial, c.fault));
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            // The previous case left `ended` true. Without this reset, `download` would return at
            // once with the old result.
            g_seen.ended = false;
        }
        const auto image = c.firmware ? testimg::firmware({}) : bootImage(6144);
        EXPECT_EQ(download(index, image, c.firmware), std::make_pair(c.error, 0));
        EXPECT_TRUE(log.waitFor(c.line, std::chrono::seconds(5))) << log.text().toStdString();
    }
}

TEST_F(FlashSim, UnplugMidDownloadFailsAtOnce)
{
    const int index = plug();
    ASSERT_GE(index, 0);
    ASSERT_TRUE(sim.injectFault(kSerial, "unplug code:31 nth=20"));
    EXPECT_EQ(download(index, bootImage(6144), false), std::make_pair(int(flash::ReaderGone), 0));
    // The removal ended the wait for the write's reply, not the write time-out.
    EXPECT_TRUE(log.contains("gone while waiting for response from 31")) << "waited for the write time-out";
    // The fault fires on the 20th frame, so exactly 20 frames with code 31 were sent.
    const int sent = frames(31);
    EXPECT_EQ(sent, 20);

    // A second download to the vanished reader's index is refused, not sent elsewhere.
    ASSERT_TRUE(g_seen.waitFor([] { return g_seen.detached >= 0; }, 15000));
    std::vector<uint8_t> image = bootImage(100);
    EXPECT_EQ(lib->UpgradeBootloader(image.data(), 100, onProgress, index), FWUpdateLib::kRefused);
}

TEST_F(FlashSim, SecondDownloadWhileOneRunsIsRefused)
{
    const int index = plug();
    ASSERT_GE(index, 0);
    ASSERT_TRUE(sim.setPacing(true, 0));
    auto image = bootImage(65536);
    ASSERT_EQ(lib->UpgradeBootloader(image.data(), 65536, onProgress, index), FWUpdateLib::kStarted);
    EXPECT_EQ(lib->UpgradeFirmware(image.data(), 65536, onProgress, index), FWUpdateLib::kRefused);
    EXPECT_TRUE(log.contains("ERR: Firmware upgrade is still in progress..."));
    // Waits for the first download to end before TearDown destroys the facade.
    ASSERT_TRUE(g_seen.waitFor([] { return g_seen.ended; }, 60000));
}
