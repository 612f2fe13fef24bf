// The text command channel over the fake device port: a command out as code-32
// frames, its answer collected from the ring and judged, one command at a time.

#include "TransportHarness.h"

#include "base/TimeScale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace framingtest;
using namespace std::chrono_literals;

namespace {

// The 60 s reply time-out becomes 1.2 s: only the case that waits for it lets it
// run out, every other case holds it while it answers.
const bool kScaled = (::setenv("RYN_TIME_SCALE", "0.02", 1), true);

class TextCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaled);
        ReplyLog::clear();
        ReplyLog::hook = nullptr;
        transport.holdReplyTimeOut = true;
        transport.Listen();
        ASSERT_EQ(transport.attach(1), 0);
        Harness::receive(1, frame(52, {5}));
    }
    void TearDown() override { ReplyLog::hook = nullptr; }

    // The reader's answer, cut into code-32 frames of at most 62 bytes.
    static void answer(int id, const std::string& text, size_t piece = 62)
    {
        for (size_t at = 0; at < text.size(); at += piece)
            Harness::receive(id, frame(32, textBytes(text.substr(at, piece))));
    }

    std::string sentText(int id) const
    {
        std::string text;
        for (const Written& w : device.writesTo(id))
            if (w.code() == 32)
                text.append(w.bytes.begin() + 2, w.bytes.begin() + 2 + w.bytes[1]);
        return text;
    }

    LogCapture log;
    FakeDevice device;
    Harness transport{device};
};

} // namespace

TEST_F(TextCommand, AnswerStatusFollowsStatusWordAndChecksum)
{
    struct Case { std::string answer; int status; std::string text; };
    const Case cases[] = {
        {"2.2.9 CKSM:7F3A\r\nCMD OK", 1, "2.2.9 "},
        {"2.2.9\r\nCMD OK", 0, "2.2.9\r\nCMD OK"},
        {"x CKSM:1\r\nCMD OK\r\nCMD Fail", 0, "x CKSM:1\r\nCMD OK\r\nCMD Fail"},
        {"unknown\r\nCMD Fail", 0, "unknown\r\nCMD Fail"},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(transport.channel.send("$ver?\n", &ReplyLog::callback, 0), 2);
        answer(1, c.answer);
        ASSERT_TRUE(ReplyLog::waitCount(++expected)) << c.answer;
        const Reply r = ReplyLog::replies().back();
        EXPECT_EQ(r.index, 0);
        EXPECT_EQ(r.status, c.status) << c.answer;
        EXPECT_EQ(r.text, c.text);
        EXPECT_FALSE(transport.channel.pending());
    }
    EXPECT_EQ(log.count("CheckResponse found CMD Fail:"), 2);
    EXPECT_EQ(sentText(1), "$ver?\n$ver?\n$ver?\n$ver?\n");
}

TEST_F(TextCommand, LongCommandGoesOutInPiecesOfThePayloadMaximum)
{
    const std::string command(62 + 62 + 10, 'c');
    ASSERT_EQ(transport.channel.send(command.c_str(), &ReplyLog::callback, 0), 2);
    std::vector<size_t> sizes;
    for (const Written& w : device.writesTo(1))
        if (w.code() == 32)
            sizes.push_back(w.bytes[1]);
    EXPECT_EQ(sizes, (std::vector<size_t>{62, 62, 10}));
}

TEST_F(TextCommand, AnswerSplitOverManyFramesIsDeliveredOnce)
{
    ASSERT_EQ(transport.channel.send("$dump?\n", &ReplyLog::callback, 0), 2);
    std::string body;
    for (int i = 0; i < 300; ++i)
        body += "line " + std::to_string(i) + "\r\n";
    answer(1, body + "CKSM:99\r\nCMD OK", 7);
    ASSERT_TRUE(ReplyLog::waitCount(1));
    EXPECT_EQ(ReplyLog::replies()[0].status, 1);
    EXPECT_EQ(ReplyLog::replies()[0].text, body);
    answer(1, "late\r\nCMD OK"); // nobody waits: dropped
    ASSERT_EQ(transport.channel.send("$x\n", &ReplyLog::callback, 0), 2);
    answer(1, "fresh CKSM:1\r\nCMD OK");
    ASSERT_TRUE(ReplyLog::waitCount(2));
    EXPECT_EQ(ReplyLog::replies()[1].text, "fresh ");
}

// An answer that came while no command was pending belongs to none, however the
// input thread's collection and the next send interleave.
TEST_F(TextCommand, StaleAnswerIsNeverTakenForTheNextCommand)
{
    for (size_t round = 1; round <= 1000; ++round) {
        answer(1, "late\r\nCMD OK");
        ASSERT_EQ(transport.channel.send("$x\n", &ReplyLog::callback, 0), 2);
        answer(1, "fresh CKSM:1\r\nCMD OK");
        ASSERT_TRUE(ReplyLog::waitCount(round));
        ASSERT_EQ(ReplyLog::replies().back().text, "fresh ") << "round " << round;
    }
}

TEST_F(TextCommand, OverflowDeliversStatusTwoAndKeepsTheBytesThatOverflowed)
{
    transport.collectText = false; // the test decides when the ring is read
    ASSERT_EQ(transport.channel.send("$big?\n", &ReplyLog::callback, 0), 2);
    answer(1, std::string(8190, 'a'));
    transport.channel.collect(0);
    EXPECT_TRUE(ReplyLog::replies().empty());
    // The status line arrives in the read that overflows the 8192-byte answer.
    answer(1, "bb\r\nCMD OK");
    transport.channel.collect(0);
    const auto replies = ReplyLog::replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].status, 2);
    EXPECT_EQ(replies[0].text, std::string(8190, 'a'));
    EXPECT_EQ(replies[1].status, 0);
    EXPECT_EQ(replies[1].text, "bb\r\nCMD OK");
    EXPECT_FALSE(transport.channel.pending());
}

TEST_F(TextCommand, OverflowWithoutStatusLineKeepsTheCommandPending)
{
    ASSERT_EQ(transport.channel.send("$big?\n", &ReplyLog::callback, 0), 2);
    answer(1, std::string(8193, 'a'));
    ASSERT_TRUE(ReplyLog::waitCount(1));
    EXPECT_EQ(ReplyLog::replies()[0].status, 2);
    EXPECT_LE(ReplyLog::replies()[0].text.size(), 8192u);
    EXPECT_TRUE(transport.channel.pending());
    EXPECT_EQ(transport.channel.send("$other\n", &ReplyLog::callback, 0), 0);
    answer(1, "\r\nCMD OK");
    ASSERT_TRUE(ReplyLog::waitCount(2));
    EXPECT_EQ(ReplyLog::replies()[1].status, 0);
}

TEST_F(TextCommand, FailureLineIsBoundedForLongAnswers)
{
    ASSERT_EQ(transport.channel.send("$x\n", &ReplyLog::callback, 0), 2);
    answer(1, std::string(4000, 'f') + "\r\nCMD Fail");
    ASSERT_TRUE(ReplyLog::waitCount(1));
    EXPECT_EQ(ReplyLog::replies()[0].text.size(), 4010u);
    ASSERT_TRUE(log.contains("CheckResponse found CMD Fail: 4010 [fff"));
}

TEST_F(TextCommand, OneCommandAtATimeAndNextOneFromInsideTheCallback)
{
    EXPECT_EQ(transport.channel.send(nullptr, &ReplyLog::callback, 0), 0);
    EXPECT_TRUE(log.contains("sendCommand: No command to send"));
    ASSERT_EQ(transport.channel.send("$a\n", &ReplyLog::callback, 0), 2);
    EXPECT_EQ(transport.channel.send("$b\n", &ReplyLog::callback, 0), 0);
    EXPECT_TRUE(log.contains("sendCommand: Command execution is already in progress ..."));

    int chained = -1;
    ReplyLog::hook = [&](const Reply& r) {
        if (r.text == "A ")
            chained = transport.channel.send("$c\n", &ReplyLog::callback, r.index);
    };
    answer(1, "A CKSM:1\r\nCMD OK");
    ASSERT_TRUE(ReplyLog::waitCount(1));
    EXPECT_EQ(chained, 2);
    answer(1, "C CKSM:1\r\nCMD OK");
    ASSERT_TRUE(ReplyLog::waitCount(2));
    EXPECT_EQ(ReplyLog::replies()[1].text, "C ");
    EXPECT_EQ(sentText(1), "$a\n$c\n");
}

// A failed send frees the slot and says whether the reader had gone: the device
// layer knows at the write, before the reader's detach arrives.
TEST_F(TextCommand, FailedSendFreesTheSlotAndSaysWhetherTheReaderHasGone)
{
    using WriteResult = CSerialHidMgr::WriteResult;
    for (auto [result, answer] : {std::pair{WriteResult::Failed, TextCommandChannel::kRefused},
                                  std::pair{WriteResult::Gone, TextCommandChannel::kReaderGone}}) {
        device.setWriteResult(result);
        EXPECT_EQ(transport.channel.send("$a\n", &ReplyLog::callback, 0), answer);
        EXPECT_TRUE(log.contains("sendCommand: Error, only sent 0 of 3 bytes"));
        EXPECT_FALSE(transport.channel.pending());
    }
    device.setWriteResult(WriteResult::Sent);
    EXPECT_EQ(transport.channel.send("$a\n", &ReplyLog::callback, 0), 2);
    EXPECT_EQ(transport.channel.send("$a\n", &ReplyLog::callback, 5), 0); // busy
}

TEST_F(TextCommand, UnplugDropsOnlyTheCommandOfThatReader)
{
    ASSERT_EQ(transport.attach(2), 1);
    Harness::receive(2, frame(52, {5}));
    ASSERT_EQ(transport.channel.send("$sn?\n", &ReplyLog::callback, 1), 2);

    // Another reader leaves: the command stays, and its text does not count.
    CSerialHidMgr::cbDisconnect(1);
    ASSERT_TRUE(transport.waitRemoved(0));
    EXPECT_TRUE(transport.channel.pending());

    ASSERT_EQ(transport.attach(3), 12); // entry 0 again, under a new id
    Harness::receive(3, frame(52, {5}));
    answer(3, "not yours CKSM:1\r\nCMD OK");
    answer(2, "SN77 CKSM:1\r\nCMD OK");
    ASSERT_TRUE(ReplyLog::waitCount(1));
    EXPECT_EQ(ReplyLog::replies()[0].index, 1);
    EXPECT_EQ(ReplyLog::replies()[0].text, "SN77 ");

    // The target leaves while its command waits: dropped without a callback.
    ASSERT_EQ(transport.channel.send("$sn?\n", &ReplyLog::callback, 1), 2);
    CSerialHidMgr::cbDisconnect(2);
    ASSERT_TRUE(transport.waitRemoved(1));
    EXPECT_FALSE(transport.channel.pending());
    EXPECT_EQ(ReplyLog::replies().size(), 1u);
}

TEST_F(TextCommand, SilentReaderTimesOutWithStatusZero)
{
    transport.holdReplyTimeOut = false;
    const auto start = Clock::now();
    ASSERT_EQ(transport.channel.send("$sensor?\n", &ReplyLog::callback, 0), 2);
    answer(1, "partial");
    ASSERT_TRUE(ReplyLog::waitCount(1, 30s));
    EXPECT_GE(Clock::now() - start, ryn::scaled(60000ms));
    // Ended by the time-out, not by something taken for a complete answer.
    EXPECT_TRUE(log.contains("sendCommand: no answer from reader 0 within 1200 ms"));
    EXPECT_EQ(ReplyLog::replies()[0].status, 0);
    EXPECT_EQ(ReplyLog::replies()[0].text, "partial");
    EXPECT_FALSE(transport.channel.pending());
    EXPECT_EQ(transport.channel.send("$next\n", &ReplyLog::callback, 0), 2);
}

TEST_F(TextCommand, CommandToNoReaderFindsItGone)
{
    EXPECT_EQ(transport.channel.send("$a\n", &ReplyLog::callback, 7), TextCommandChannel::kReaderGone);
    EXPECT_FALSE(transport.channel.pending());
}

// A command for a reader that has left reaches no other reader: not one attached
// beside it, not one still attaching (its lock already taken), not a new one in
// the entry it freed. The channel says the reader has gone.
enum class Other { Attached, Attaching, InTheFreedEntry };

class TextCommandForAGoneReader : public TextCommand, public ::testing::WithParamInterface<Other>
{
};

TEST_P(TextCommandForAGoneReader, IsWrittenToNobody)
{
    if (GetParam() == Other::Attached) {
        ASSERT_EQ(transport.attach(2), 1);
        Harness::receive(2, frame(52, {5}));
    }
    CSerialHidMgr::cbDisconnect(1);
    ASSERT_TRUE(transport.waitRemoved(0));
    if (GetParam() != Other::Attached) {
        // Claimed and locked, its version not yet answered (or never).
        const int other = GetParam() == Other::Attaching ? 2 : 3;
        CSerialHidMgr::cbConnect(1, other, 62);
        ASSERT_TRUE(device.waitForCode(other, 21));
        Harness::receive(other, frame(52, {5}));
    }
    const size_t writes = device.writes().size();
    EXPECT_EQ(transport.channel.send("$uom,255\n", &ReplyLog::callback, 0), TextCommandChannel::kReaderGone);
    EXPECT_FALSE(transport.channel.pending());
    EXPECT_TRUE(log.contains("sendCommand: Error, only sent 0 of 9 bytes (reader 0 has gone)"));
    for (size_t i = writes; i < device.writes().size(); ++i)
        EXPECT_NE(device.writes()[i].code(), 32) << "text written to device " << device.writes()[i].id;
    EXPECT_TRUE(sentText(2).empty());
    EXPECT_TRUE(sentText(3).empty());
}

INSTANTIATE_TEST_SUITE_P(TextCommand, TextCommandForAGoneReader,
                         ::testing::Values(Other::Attached, Other::Attaching, Other::InTheFreedEntry),
                         [](const ::testing::TestParamInfo<Other>& info) {
                             switch (info.param) {
                             case Other::Attached: return std::string("BesideAnAttachedReader");
                             case Other::Attaching: return std::string("BesideAnAttachingReader");
                             case Other::InTheFreedEntry: return std::string("WithANewReaderInItsEntry");
                             }
                             return std::string();
                         });
