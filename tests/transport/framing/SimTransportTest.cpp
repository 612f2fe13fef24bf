// The message transport over the whole stack: facade, framed transport, device
// access layer, HID seam and the simulated reader, whose frame log is the witness.

#include "FWUpdateLib.h"
#include "LockHolderProcess.h"
#include "SimReader.h"
#include "base/TimeScale.h"
#include "TransportHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

using ryn::test::SimLogLine;
using ryn::test::SimReader;
using namespace framingtest;
using namespace std::chrono_literals;

namespace {

// 500 ms attach steps become 125 ms, 10 s credit waits 2.5 s, the 60 s reply
// time-out 15 s. Credit and replies come from another process: a credit wait
// that ran out would add a ping (and a window) to the dialogue.
const bool kScaled = (::setenv("RYN_TIME_SCALE", "0.25", 1), true);

struct Seen
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> attached;
    std::vector<int> detached;
};
Seen g_seen;

void onAttach(int index)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.attached.push_back(index);
    g_seen.changed.notify_all();
}

void onDetach(int index)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.detached.push_back(index);
    g_seen.changed.notify_all();
}

bool waitCount(std::vector<int> Seen::*list, size_t count, std::chrono::milliseconds timeout = 20s)
{
    std::unique_lock<std::mutex> lock(g_seen.mutex);
    return g_seen.changed.wait_for(lock, timeout, [&] { return (g_seen.*list).size() >= count; });
}

class SimTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaled);
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.attached.clear();
            g_seen.detached.clear();
        }
        ReplyLog::clear();
        ASSERT_TRUE(sim.start()) << sim.lastError().toStdString();
        lib = std::make_unique<FWUpdateLib>(&onAttach, &onDetach);
        lib->StartListening();
    }
    void TearDown() override
    {
        lib.reset();
        sim.stop();
    }

    // Plugs a reader and waits for the facade's attach callback; its index.
    int plug(const QString& serial, const QMap<QString, QString>& state = {})
    {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            before = g_seen.attached.size();
        }
        if (!sim.plug(serial, state) || !waitCount(&Seen::attached, before + 1))
            return -1;
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        return g_seen.attached.back();
    }

    // Sends a command and waits for its one answer.
    Reply command(const char* text, int index, std::chrono::milliseconds timeout = 20s)
    {
        const size_t before = ReplyLog::replies().size();
        if (lib->sendCommand(text, &ReplyLog::callback, index) != FWUpdateLib::kStarted)
            return {-1, -1, "refused"};
        if (!ReplyLog::waitCount(before + 1, timeout))
            return {-1, -1, "no answer"};
        return ReplyLog::replies()[before];
    }

    std::vector<SimLogLine> frames(const QString& serial, bool fromHost, int code) const
    {
        std::vector<SimLogLine> out;
        for (const SimLogLine& line : sim.frameLog())
            if (line.isFrame() && line.serial == serial && line.fromHost() == fromHost && line.code == code)
                out.push_back(line);
        return out;
    }

    LogCapture log;
    SimReader sim;
    std::unique_ptr<FWUpdateLib> lib;
};

} // namespace

TEST_F(SimTransport, AttachSequenceReportsVersionAndSerial)
{
    ASSERT_EQ(plug("SNA0001", {{"version", "2.2.9"}, {"kind", "3"}}), 0);
    EXPECT_EQ(lib->getSerialNumber(0), std::optional<std::string>("SNA0001"));
    EXPECT_EQ(lib->getVersion(0), std::optional<std::string>("2.2.9"));
    EXPECT_EQ(lib->entryState(0)->readerKind, 3);

    // The simulator logs on its own time: wait until it has seen the last frames.
    ASSERT_TRUE(sim.waitForLogLine(R"(SNA0001 H>R 21 )", 5000));
    ASSERT_TRUE(sim.waitForLogLine(R"(SNA0001 H>R 1 )", 5000));
    std::vector<SimLogLine> host;
    double versionReply = -1;
    for (const SimLogLine& line : sim.frameLog()) {
        if (line.isFrame() && line.fromHost())
            host.push_back(line);
        if (line.isFrame() && !line.fromHost() && line.code == 53 && versionReply < 0)
            versionReply = line.time;
    }
    // Ping, version request one attach step later, code 21 one step after that;
    // code 1 goes out from the reply's own thread as soon as the version came.
    auto first = [&](int code) {
        for (const SimLogLine& line : host)
            if (line.code == code)
                return line.time;
        return -1.0;
    };
    ASSERT_GE(host.size(), 4u);
    EXPECT_EQ(host[0].code, 4);
    EXPECT_EQ(host[1].code, 5);
    const double step = ryn::scaled(500ms).count() / 1000.0;
    // The simulator stamps a frame when it handles it: allow for its own delays.
    EXPECT_GE(first(5) - first(4), step * 0.6);
    EXPECT_GE(first(21) - first(5), step * 0.6);
    const auto opens = frames("SNA0001", true, 1);
    ASSERT_EQ(opens.size(), 1u); // code 1 once, after the first version reply
    EXPECT_GT(opens[0].time, versionReply);
    EXPECT_TRUE(opens[0].payload.isEmpty());
}

TEST_F(SimTransport, TextCommandsWithChecksumFailureAndLongAnswers)
{
    ASSERT_EQ(plug("SNB0001", {{"uom", "3"}}), 0);
    Reply r = command("$uom?\n", 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, "3\r\n");

    r = command("$nosuchcommand?\n", 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("CMD Fail"), std::string::npos);
    EXPECT_TRUE(log.contains("CheckResponse found CMD Fail:"));

    // A command and an answer of several frames each.
    const std::string value(300, 'v');
    r = command(("$assaycfg," + value + "\n").c_str(), 0);
    EXPECT_EQ(r.status, 1);
    r = command("$assaycfg?\n", 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, value + "\r\n");
    EXPECT_GE(frames("SNB0001", false, 32).size(), 6u);
    ASSERT_TRUE(sim.waitForLogLine(R"(SNB0001 CMD "\$assaycfg,v{300}")", 5000));
}

TEST_F(SimTransport, ChannelBitsOnTextAndClose)
{
    ASSERT_EQ(plug("SNC0001", {{"channel", "2"}}), 0);
    ASSERT_EQ(command("$uom?\n", 0).status, 1);
    const auto text = frames("SNC0001", true, 32);
    ASSERT_FALSE(text.empty());
    for (const SimLogLine& line : text)
        EXPECT_EQ(line.channel, 2);
    for (const SimLogLine& line : frames("SNC0001", true, 5))
        EXPECT_EQ(line.channel, 0);
    EXPECT_EQ(text[0].payload, QByteArray("$uom?\n"));

    lib->StopListening();
    ASSERT_TRUE(sim.waitForLogLine(R"(SNC0001 H>R 2 2 02)", 5000));
    ASSERT_TRUE(waitCount(&Seen::detached, 1));
}

TEST_F(SimTransport, CreditWindowOfOneAndFive)
{
    ASSERT_EQ(plug("SND0001", {{"credit_window", "1"}}), 0);
    const std::string value(200, 'w'); // four text frames, one credit at a time
    EXPECT_EQ(command(("$assaycfg," + value + "\n").c_str(), 0).status, 1);
    EXPECT_EQ(frames("SND0001", true, 32).size(), 4u);
    EXPECT_EQ(frames("SND0001", false, 34).size(), 4u);
    bool overrun = false;
    for (const SimLogLine& line : sim.frameLog())
        overrun = overrun || line.text.contains("credit-overrun");
    EXPECT_FALSE(overrun);

    ASSERT_EQ(plug("SND0002", {{"credit_window", "5"}}), 1);
    EXPECT_EQ(command("$uom?\n", 1).status, 1);
    EXPECT_EQ(lib->entryState(1)->credits, 5); // five or more: not counted
}

TEST_F(SimTransport, NoCreditMeansPingsEveryTenSeconds)
{
    ASSERT_EQ(plug("SNE0001", {{"credit_window", "0"}}), 0);
    auto sending = std::async(std::launch::async, [&] {
        return lib->sendCommand("$uom?\n", &ReplyLog::callback, 0);
    });
    int at = 0;
    const int before = sim.logLineCount();
    ASSERT_TRUE(sim.waitForLogLine(R"(SNE0001 H>R 4 )", 10000, before, nullptr, &at));
    ASSERT_TRUE(sim.waitForLogLine(R"(SNE0001 H>R 4 )", 10000, at + 1));
    const auto pings = frames("SNE0001", true, 4);
    ASSERT_GE(pings.size(), 3u);
    // The times are the simulated reader's, taken as it reads each ping: a late read
    // of the first (a busy machine) shortens the gap it sees by as much. Half the
    // wait still tells pings that wait for the window from pings that do not.
    const double interval = pings[pings.size() - 1].time - pings[pings.size() - 2].time;
    EXPECT_GE(interval, ryn::scaled(10000ms).count() / 1000.0 / 2);
    EXPECT_TRUE(frames("SNE0001", true, 32).empty());

    // The reader leaves: the waiting sender gives up at once and says why.
    ASSERT_TRUE(sim.unplug("SNE0001"));
    ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(sending.get(), FWUpdateLib::kReaderGone);
}

TEST_F(SimTransport, MalformedFramesAreDroppedWithoutHarm)
{
    ASSERT_EQ(plug("SNF0001"), 0);
    ASSERT_TRUE(sim.injectFault("SNF0001", "malformed:oversize now"));
    ASSERT_TRUE(sim.injectFault("SNF0001", "malformed:unknown now"));
    ASSERT_TRUE(log.waitFor("SerialHidLib: Bad Msg: 0x20 63"));
    ASSERT_TRUE(log.waitFor("SerialHidLib: Bad Msg: 0xd"));
    EXPECT_EQ(command("$uom?\n", 0).status, 1);
}

TEST_F(SimTransport, UnplugDuringACommandFreesOnlyThatReadersCommand)
{
    ASSERT_EQ(plug("SNG0001"), 0);
    ASSERT_EQ(plug("SNG0002"), 1);
    ASSERT_TRUE(sim.injectFault("SNG0002", "silent cmd:$sensor? times=always"));
    ASSERT_EQ(lib->sendCommand("$sensor?\n", &ReplyLog::callback, 1), FWUpdateLib::kStarted);
    ASSERT_TRUE(sim.waitForLogLine(R"(SNG0002 CMD "\$sensor\?")", 5000));

    ASSERT_TRUE(sim.unplug("SNG0001"));
    ASSERT_TRUE(waitCount(&Seen::detached, 1));
    EXPECT_EQ(lib->sendCommand("$uom?\n", &ReplyLog::callback, 1), FWUpdateLib::kRefused); // still pending

    ASSERT_TRUE(sim.unplug("SNG0002"));
    ASSERT_TRUE(waitCount(&Seen::detached, 2));
    EXPECT_TRUE(ReplyLog::replies().empty());
    ASSERT_EQ(plug("SNG0003"), 12); // entry 0 again, under a new id
    EXPECT_EQ(command("$uom?\n", 12).status, 1);
}

TEST_F(SimTransport, SilentReaderTimesOut)
{
    ASSERT_EQ(plug("SNH0001"), 0);
    ASSERT_TRUE(sim.injectFault("SNH0001", "silent cmd:$sensor?"));
    const auto start = Clock::now();
    const Reply r = command("$sensor?\n", 0, 30s);
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(Clock::now() - start, ryn::scaled(60000ms) - 100ms);
    EXPECT_EQ(command("$sensor?\n", 0).status, 1);
}

// Each reader keeps its own id; the id of one that left names nobody, not the
// reader in the next entry.
TEST_F(SimTransport, ManyReadersEachUnderItsOwnId)
{
    // The device layer reports at most eight readers at a time.
    for (int i = 1; i <= 8; ++i)
        ASSERT_EQ(plug(QString("SNT%1").arg(i, 4, 10, QChar('0'))), i - 1) << i;

    ASSERT_TRUE(sim.unplug("SNT0001"));
    ASSERT_TRUE(waitCount(&Seen::detached, 1));
    EXPECT_EQ(g_seen.detached[0], 0);
    EXPECT_EQ(lib->sendCommand("$sn?\n", &ReplyLog::callback, 0), FWUpdateLib::kReaderGone);
    EXPECT_EQ(lib->getSerialNumber(0), std::nullopt);
    const Reply r = command("$sn?\n", 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, "SNT0002\r\n");
    EXPECT_EQ(sim.commandCount(QStringLiteral("$sn?"), QStringLiteral("SNT0002")), 1) << "only its own";
    EXPECT_EQ(lib->getSerialNumber(7), std::optional<std::string>("SNT0008"));
}

TEST_F(SimTransport, ReaderIsServedOnceAnotherProgramFreesItsLock)
{
    // Another program holds the reader's lock file before the reader comes.
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("hid#vid_3c5d&pid_4a21#snh0001")));
    ASSERT_TRUE(sim.plug(QStringLiteral("SNH0001"), {{"version", "2.2.9"}}));
    ASSERT_TRUE(log.waitFor("held by another program", 20s));
    ASSERT_TRUE(log.waitFor("Trying the reader lock of device", 20s)) << "offered again after the first give-up";
    EXPECT_TRUE(frames("SNH0001", true, 4).empty()) << "no ping while the lock is held elsewhere";

    // A second reader is served meanwhile: the offers never hold up the input thread.
    ASSERT_GE(plug("SNH0002"), 0);

    holder.stop();
    ASSERT_TRUE(waitCount(&Seen::attached, 2));
    EXPECT_TRUE(log.contains("is free; serving the reader"));
    int index = -1;
    for (int reader : g_seen.attached)
        if (lib->getSerialNumber(reader) == std::optional<std::string>("SNH0001"))
            index = reader;
    ASSERT_GE(index, 0);
    EXPECT_EQ(lib->getVersion(index), std::optional<std::string>("2.2.9"));
    const Reply r = command("$uom?\n", index);
    EXPECT_EQ(r.status, 1) << r.text;

    // The reader's lock is ours now: another program cannot take it.
    LockHolderProcess other;
    EXPECT_FALSE(other.start(QStringLiteral("hid#vid_3c5d&pid_4a21#snh0001")));
}
