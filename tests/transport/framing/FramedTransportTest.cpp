// The framed transport over a fake device port: attach sequence, frame layout,
// credit window, receive dispatch, reader table, removal and stop.

#include "TransportHarness.h"

#include "base/TimeScale.h"

#include <QTest>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

using namespace framingtest;
using namespace std::chrono_literals;

namespace {

// Every fixed wait of the transport runs at 1/50 of its length in this binary
// (read once, before the first wait).
const bool kScaled = (::setenv("RYN_TIME_SCALE", "0.02", 1), true);

class FramedTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaled);
        ASSERT_DOUBLE_EQ(ryn::timeScale(), 0.02);
        transport.Listen();
    }

    // Sends a text frame from a thread; the future holds SendBriselMessage's result.
    std::future<int> sendTextAsync(int index, const std::string& text)
    {
        return std::async(std::launch::async, [this, index, text] {
            const Bytes bytes = textBytes(text);
            return transport.SendBriselMessage(index, 32, bytes.data(), int(bytes.size()));
        });
    }

    int countCode(int id, int code) const
    {
        int n = 0;
        for (const Written& w : device.writesTo(id))
            n += w.code() == code ? 1 : 0;
        return n;
    }

    LogCapture log;
    FakeDevice device;
    Harness transport{device};
};

} // namespace

TEST_F(FramedTransport, AttachSequenceThenReadyAfterFirstVersionReply)
{
    CSerialHidMgr::cbConnect(1, 7, 62);
    ASSERT_TRUE(device.waitForCode(7, 21));
    auto writes = device.writesTo(7);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, (Bytes{4, 0}));
    EXPECT_EQ(writes[1].bytes, (Bytes{5, 0}));
    EXPECT_EQ(writes[2].bytes, (Bytes{21, 0}));
    const auto step = ryn::scaled(500ms);
    EXPECT_GE(writes[1].time - writes[0].time, step);
    EXPECT_GE(writes[2].time - writes[1].time, step);
    EXPECT_TRUE(log.contains("Delay before sending version request"));
    EXPECT_EQ(transport.GetSerialNumber(0), std::optional<std::string>("12345678"));
    EXPECT_EQ(transport.GetDeviceString(0, 1), std::optional<std::string>(""));
    EXPECT_TRUE(transport.ready().empty());

    Harness::receive(7, frame(6, textBytes("SN00042")));
    Bytes version = textBytes("2.2.9");
    version.push_back(3);
    Harness::receive(7, frame(53, version));
    ASSERT_TRUE(transport.waitReady(0));
    EXPECT_EQ(countCode(7, 1), 1);
    EXPECT_EQ(transport.GetSerialNumber(0), std::optional<std::string>("SN00042"));
    EXPECT_EQ(transport.GetDeviceString(0, 1), std::optional<std::string>("2.2.9"));
    EXPECT_EQ(transport.GetDeviceString(0, 2), std::optional<std::string>("FEATURE UNIMPLEMENTED"));
    EXPECT_EQ(transport.entryState(0)->readerKind, 3);
    EXPECT_TRUE(log.contains("Received version [2.2.9]"));
    EXPECT_TRUE(log.contains("Received serial [SN00042]"));

    // A second reply changes only the reader kind.
    Harness::receive(7, frame(53, {'9', '.', '9', 9}));
    Harness::receive(7, frame(53, {})); // even an empty one is harmless
    ASSERT_TRUE(device.waitForCode(7, 1));
    EXPECT_EQ(transport.entryState(0)->readerKind, 2);
    EXPECT_EQ(transport.GetDeviceString(0, 1), std::optional<std::string>("2.2.9"));
    EXPECT_EQ(countCode(7, 1), 1);
    EXPECT_EQ(transport.ready().size(), 1u);
}

TEST_F(FramedTransport, VersionAndSerialCopiesAreBoundedAndCutAtNul)
{
    ASSERT_EQ(transport.attach(3, 62, "1.0"), 0);
    Harness::receive(3, frame(6, Bytes(62, 'S'))); // longer than the serial field
    EXPECT_EQ(transport.GetSerialNumber(0)->size(), 31u);
    Harness::receive(3, frame(6, {'A', 'B', 0, 'C'}));
    EXPECT_EQ(transport.GetSerialNumber(0), std::optional<std::string>("AB"));

    // First reply of another reader: the text ends at the NUL, the kind is the last byte.
    CSerialHidMgr::cbConnect(1, 4, 62);
    ASSERT_TRUE(device.waitForCode(4, 21));
    Harness::receive(4, frame(53, {'2', '.', '1', 0, 'x', 'y', 4}));
    ASSERT_TRUE(transport.waitReady(1));
    EXPECT_EQ(transport.GetDeviceString(1, 1), std::optional<std::string>("2.1"));
    EXPECT_EQ(transport.entryState(1)->readerKind, 4);
}

TEST_F(FramedTransport, ConnectRefusesPayloadLengthAbove62)
{
    CSerialHidMgr::cbConnect(1, 9, 63);
    EXPECT_TRUE(log.contains("CSerialHidMgr::cbConnect invalid payload length 63"));
    CSerialHidMgr::cbConnect(1, 9, 0); // would make Write loop for ever
    EXPECT_EQ(log.count("invalid payload length"), 2);
    CSerialHidMgr::cbConnect(1, 9, 62);
    ASSERT_TRUE(device.waitForCode(9, 4));
    EXPECT_EQ(device.writes().front().id, 9);
}

TEST_F(FramedTransport, PayloadMaximumBoundsEverySend)
{
    ASSERT_EQ(transport.attach(5, 20), 0);
    Harness::receive(5, frame(52, {10})); // unlimited credit
    const Bytes payload(21, 'p');
    EXPECT_EQ(transport.SendBriselMessage(0, 27, payload.data(), 21), 0);
    EXPECT_TRUE(log.contains("Attempt to send message 21 larger than payload max 20"));
    EXPECT_EQ(transport.SendBriselMessage(0, 27, payload.data(), 20), 20);
    EXPECT_EQ(device.writesTo(5).back().bytes.size(), 22u);

    // Text is cut at the payload maximum.
    const std::string exact(20, 'e');
    EXPECT_EQ(transport.Write(reinterpret_cast<const unsigned char*>(exact.data()), 20, 0), 20);
    EXPECT_EQ(countCode(5, 32), 1);
    const std::string longer(21, 'l');
    EXPECT_EQ(transport.Write(reinterpret_cast<const unsigned char*>(longer.data()), 21, 0), 21);
    EXPECT_EQ(countCode(5, 32), 3);
    EXPECT_EQ(device.writesTo(5).back().bytes, (Bytes{32, 1, 'l'}));
}

TEST_F(FramedTransport, ChannelBitsTravelOnTextAndCloseOnly)
{
    ASSERT_EQ(transport.attach(6), 0);
    Harness::receive(6, frame(52, {5}));
    Harness::receive(6, frame(49, {2}));
    Harness::receive(6, frame(49, {0})); // ignored
    EXPECT_EQ(transport.entryState(0)->channel, 2);
    const Bytes hi = textBytes("hi");
    ASSERT_EQ(transport.SendBriselMessage(0, 32, hi.data(), 2), 2);
    EXPECT_EQ(device.writesTo(6).back().bytes, (Bytes{0x80 | 32, 2, 'h', 'i'}));
    ASSERT_EQ(transport.SendBriselMessage(0, 4, nullptr, 0), 0);
    EXPECT_EQ(device.writesTo(6).back().bytes, (Bytes{4, 0}));

    transport.StopListen();
    EXPECT_EQ(device.writesTo(6).back().bytes, (Bytes{0x80 | 2, 1, 2}));
    EXPECT_EQ(transport.removed(), (std::vector<int>{0}));
    EXPECT_EQ(device.stops(), 1);
}

TEST_F(FramedTransport, CreditWindow)
{
    ASSERT_EQ(transport.attach(8), 0);

    // Five credits or more: no flow control, nothing consumed.
    Harness::receive(8, frame(52, {5}));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sendTextAsync(0, "x").get(), 1);
    EXPECT_EQ(transport.entryState(0)->credits, 5);

    // One credit: one frame, then the window closes and the next frame waits.
    Harness::receive(8, frame(52, {1}));
    ASSERT_EQ(sendTextAsync(0, "a").get(), 1);
    EXPECT_EQ(transport.entryState(0)->credits, 0);
    EXPECT_FALSE(transport.entryState(0)->windowOpen);

    const int pingsBefore = countCode(8, 4);
    auto waiting = sendTextAsync(0, "b");
    // No credit: a ping after every timed-out wait (10 s on the product's scale).
    ASSERT_TRUE(device.waitForCode(8, 4, pingsBefore + 2));
    const auto writes = device.writesTo(8);
    EXPECT_EQ(writes.back().bytes.size(), 64u); // the whole frame: payload max + 2
    std::vector<Clock::time_point> pings;
    for (const Written& w : writes)
        if (w.code() == 4 && w.bytes.size() == 64)
            pings.push_back(w.time);
    ASSERT_GE(pings.size(), 2u);
    EXPECT_GE(pings[1] - pings[0], ryn::scaled(10000ms) - 5ms);
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

    Harness::receive(8, frame(34, {1}));
    EXPECT_EQ(waiting.get(), 1);
    EXPECT_EQ(device.writesTo(8).back().bytes, (Bytes{32, 1, 'b'}));
    EXPECT_EQ(transport.entryState(0)->credits, 0);
}

TEST_F(FramedTransport, CreditGrantBeforeWindowSizeLeavesZeroCredits)
{
    ASSERT_EQ(transport.attach(10), 0);
    EXPECT_EQ(transport.entryState(0)->credits, 1);
    Harness::receive(10, frame(34, {3}));
    EXPECT_EQ(transport.entryState(0)->credits, 0); // clamped to a maximum of 0
    EXPECT_TRUE(transport.entryState(0)->windowOpen);
    Harness::receive(10, frame(52, {0}));
    EXPECT_FALSE(transport.entryState(0)->windowOpen);
    Harness::receive(10, frame(52, {3}));
    Harness::receive(10, frame(34, {9}));
    EXPECT_EQ(transport.entryState(0)->credits, 3);
    EXPECT_EQ(transport.entryState(0)->creditMax, 3);
}

TEST_F(FramedTransport, GivesUpAfterThirtyPings)
{
    ASSERT_EQ(transport.attach(11), 0);
    const int pingsBefore = countCode(11, 4);
    EXPECT_EQ(sendTextAsync(0, "never").get(), 0);
    EXPECT_EQ(countCode(11, 4) - pingsBefore, 30);
    EXPECT_EQ(countCode(11, 32), 0);
    EXPECT_TRUE(log.contains("SerHid FWUpdateLib: sendBriselMessage: Max Ping Retries - giving up"));
}

TEST_F(FramedTransport, MalformedFramesAreDroppedWithoutHarm)
{
    ASSERT_EQ(transport.attach(12), 0);
    transport.collectText = false; // keep received text in the ring
    Bytes oversize = frame(32, Bytes(62, 'x'));
    oversize[1] = 63; // claims one byte more than a frame holds
    Harness::receive(12, oversize);
    Bytes shortReport = frame(32, textBytes("abcdef"));
    shortReport.resize(5); // 6 claimed, 3 delivered
    Harness::receive(12, shortReport);
    Harness::receive(12, Bytes{32});
    Harness::receive(12, frame(52, {}));   // window size without its byte
    Harness::receive(12, frame(34, {}));   // credit grant without its byte
    Harness::receive(12, frame(40, {7}));  // a code nobody handles
    Harness::receive(12, frame(11, {1, 2, 3}));
    Harness::receive(99, frame(32, textBytes("stranger")));

    EXPECT_EQ(transport.BytesAvailable(0), 0);
    EXPECT_EQ(transport.entryState(0)->credits, 1);
    EXPECT_TRUE(log.contains("SerialHidLib: Bad Msg: 0x20 63"));
    EXPECT_TRUE(log.contains("SerialHidLib: Bad Msg: 0x28 code 0x7, length 1"));
    EXPECT_TRUE(log.contains("Unknown device id 99"));
    EXPECT_GE(log.count("Bad Msg"), 6);

    // A full-length code 3 is terminated inside a private copy.
    Harness::receive(12, frame(3, Bytes(62, 't')));
    ASSERT_EQ(transport.textMessages().size(), 1u);
    EXPECT_EQ(transport.textMessages()[0], std::string(62, 't'));

    // Still works.
    Harness::receive(12, frame(32, textBytes("ok")));
    EXPECT_EQ(transport.BytesAvailable(0), 2);
}

// A reader id names one plug: once its reader has left, the id addresses nobody,
// whichever reader holds its entry now or sits in the next one.
TEST_F(FramedTransport, TwelveReadersAtMostAndAnIdNamesOnePlug)
{
    for (int id = 1; id <= 13; ++id)
        CSerialHidMgr::cbConnect(1, id, 62);
    ASSERT_TRUE(device.waitForCode(12, 21, 1, 30s));
    ASSERT_TRUE(log.waitFor("no free entry", 30s));
    EXPECT_EQ(countCode(13, 4), 0); // the thirteenth is not served
    for (int reader = 0; reader < 12; ++reader)
        EXPECT_EQ(transport.GetDeviceHandle(reader), reader + 1); // first plugs: the entry's number

    // Reader 1 (entry 0) leaves: id 0 names nobody, not reader 2 in entry 1.
    transport.collectText = false; // keep received text in the ring
    CSerialHidMgr::cbDisconnect(1);
    ASSERT_TRUE(transport.waitRemoved(0));
    Harness::receive(2, frame(6, textBytes("SECOND")));
    Harness::receive(2, frame(52, {5}));
    Harness::receive(2, frame(32, textBytes("abc")));
    const auto gone = [&](int reader) {
        EXPECT_EQ(transport.GetDeviceHandle(reader), -1);
        EXPECT_FALSE(transport.IsAttached(reader));
        EXPECT_EQ(transport.GetSerialNumber(reader), std::nullopt);
        EXPECT_EQ(transport.GetLockName(reader), std::nullopt);
        EXPECT_EQ(transport.BytesAvailable(reader), 0);
        unsigned char buffer[8] = {};
        EXPECT_EQ(transport.Read(buffer, 8, reader), 0);
        const Bytes x = textBytes("x");
        const size_t writes = device.writes().size();
        EXPECT_EQ(transport.SendBriselMessage(reader, 32, x.data(), 1), 0);
        CSerialHidMgr::WriteResult outcome = CSerialHidMgr::WriteResult::Sent;
        EXPECT_EQ(transport.Write(x.data(), 1, reader, &outcome), 0);
        EXPECT_EQ(outcome, CSerialHidMgr::WriteResult::Gone);
        EXPECT_EQ(device.writes().size(), writes) << "nothing written for reader " << reader;
    };
    gone(0);
    EXPECT_EQ(transport.GetSerialNumber(1), std::optional<std::string>("SECOND"));
    EXPECT_EQ(transport.BytesAvailable(1), 3);

    // A new reader takes the free entry 0 under a new id; the old id stays nobody's.
    CSerialHidMgr::cbConnect(1, 14, 62);
    ASSERT_TRUE(device.waitForCode(14, 21));
    EXPECT_EQ(transport.GetDeviceHandle(12), 14);
    EXPECT_EQ(transport.entryState(12)->index, 0);
    gone(0);
    EXPECT_EQ(transport.GetDeviceHandle(-1), -1);
    EXPECT_EQ(transport.GetDeviceHandle(24), -1);
}

TEST_F(FramedTransport, DisconnectQueuedBehindItsConnectIsNotLost)
{
    // The input thread is still busy attaching reader 1 when reader 2 comes and goes.
    CSerialHidMgr::cbConnect(1, 1, 62);
    CSerialHidMgr::cbConnect(1, 2, 62);
    CSerialHidMgr::cbDisconnect(2);
    ASSERT_TRUE(transport.waitRemoved(1));
    EXPECT_FALSE(log.contains("Unknown device id"));
    EXPECT_EQ(transport.GetDeviceHandle(1), -1);
    EXPECT_EQ(transport.GetDeviceHandle(0), 1);
}

// The wall-clock time of the first log line containing text (the line header's
// "hh:mm:ss.zzz"), in ms since midnight; -1 when there is none.
int lineTimeMs(const LogCapture& log, const QString& text)
{
    const QString line = log.find(text);
    const QTime time = QTime::fromString(line.mid(17, 12), QStringLiteral("hh:mm:ss.zzz"));
    return time.isValid() ? time.msecsSinceStartOfDay() : -1;
}

TEST_F(FramedTransport, ReaderWhoseLockIsHeldElsewhereIsOfferedAgainUntilServed)
{
    transport.lockResult = false;
    CSerialHidMgr::cbConnect(1, 3, 62);
    ASSERT_TRUE(log.waitFor("Reader lock of device 3 held by another program"));
    ASSERT_TRUE(log.waitFor("Trying the reader lock of device 3 again, attempt 3"));
    EXPECT_TRUE(device.writesTo(3).empty()) << "nothing goes to a reader whose lock is held";
    // Each attempt holds a table entry (under a new id) while it tries the lock;
    // it is given back once the attempt fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return transport.GetDeviceHandle(transport.lastLocked) == -1; }, 2000));
    // One line per attempt, at the slow pace.
    EXPECT_EQ(log.count("again, attempt 2"), 1);
    const int second = lineTimeMs(log, "again, attempt 2");
    const int third = lineTimeMs(log, "again, attempt 3");
    EXPECT_GE(third - second, ryn::scaledMs(5000) - 2) << second << " " << third;

    transport.lockResult = true;
    ASSERT_TRUE(device.waitForCode(3, 21));
    EXPECT_TRUE(log.contains("Reader lock of device 3 is free; serving the reader"));
    const int served = transport.lastLocked;
    EXPECT_EQ(served % CSerialHidMgr::kMaxDevices, 0);
    EXPECT_EQ(transport.GetDeviceHandle(served), 3);
    Bytes version = textBytes("2.2.9");
    version.push_back(1);
    Harness::receive(3, frame(53, version));
    ASSERT_TRUE(transport.waitReady(served));
}

TEST_F(FramedTransport, HeldReaderThatLeavesIsNotOfferedAgain)
{
    transport.lockResult = false;
    CSerialHidMgr::cbConnect(1, 5, 62);
    ASSERT_TRUE(log.waitFor("Trying the reader lock of device 5 again, attempt 2"));
    CSerialHidMgr::cbDisconnect(5);
    ASSERT_TRUE(log.waitFor("Device 5 left while another program held its lock"));
    const int attempts = log.count("Trying the reader lock of device 5");
    transport.lockResult = true;
    // Absence over three paces: nothing to wait for but the time itself.
    std::this_thread::sleep_for(ryn::scaled(15000ms));
    EXPECT_EQ(log.count("Trying the reader lock of device 5"), attempts);
    EXPECT_FALSE(log.contains("Unknown device id"));
    EXPECT_TRUE(device.writesTo(5).empty());
    EXPECT_TRUE(transport.removed().empty()) << "a reader never served is never removed";
}

// A lock not taken says its cause once, at its level. Only a reader whose lock
// another program holds waits on the held list, and only its detach says so. Any
// other cause, whether the attach or a later offer of a held reader meets it,
// leaves the reader alone: off the held list, offered no more, its detach quiet.
TEST_F(FramedTransport, LockNotTakenSaysItsCauseOnceAtAttachAndAtEveryOffer)
{
    using Lock = CSerialHidMgr::LockResult;
    struct Cause
    {
        Lock result;
        const char* level;
        const char* line;
    };
    const Cause held{Lock::Held, "WARN", "held by another program; offering the reader again every 5 s"};
    const Cause others[] = {
        {Lock::Gone, "INFO", "not taken, the reader left"},
        {Lock::Failed, "WARN", "could not be taken"},
        {Lock::Stopped, "INFO", "not taken, the wait was ended by the stop"},
    };
    struct Case
    {
        bool atOffer; // the reader is held at attach, the cause comes at its first offer
        Cause cause;
    };
    std::vector<Case> cases{{false, held}};
    for (bool atOffer : {false, true})
        for (const Cause& c : others)
            cases.push_back({atOffer, c});

    transport.lockResult = false;
    int id = 20;
    for (const Case& c : cases) {
        ++id;
        const std::string name = std::string(c.atOffer ? "at offer: " : "at attach: ") + c.cause.line;
        transport.refusal = c.atOffer ? Lock::Held : c.cause.result;
        CSerialHidMgr::cbConnect(1, id, 62);
        if (c.atOffer) {
            ASSERT_TRUE(log.waitFor(QStringLiteral("Trying the reader lock of device %1 again, attempt 2").arg(id)));
            transport.refusal = c.cause.result;
        }
        const QString line = QStringLiteral("Reader lock of device %1 %2").arg(id).arg(QLatin1String(c.cause.line));
        ASSERT_TRUE(log.waitFor(line)) << name;
        const bool waits = c.cause.result == Lock::Held;
        if (!waits)
            EXPECT_TRUE(transport.waitTrouble({0, 0, 0})) << name;
        CSerialHidMgr::cbDisconnect(id);
        const char* detach = waits ? "left while another program held its lock" : "left; it was never served";
        ASSERT_TRUE(log.waitFor(QStringLiteral("Device %1 %2").arg(id).arg(QLatin1String(detach)))) << name;
        EXPECT_EQ(log.count(QLatin1String(c.cause.level), line), 1) << name;
        // At an offer the attach's "held" line came first.
        EXPECT_EQ(log.count(QStringLiteral("Reader lock of device %1 ").arg(id)), c.atOffer ? 2 : 1) << name;
    }
    EXPECT_EQ(log.count("left while another program held its lock"), 1);
    EXPECT_FALSE(log.contains("Unknown device id"));
    EXPECT_TRUE(device.writes().empty()) << "nothing goes to a reader whose lock was not taken";
}

// Readers whose lock another program holds are counted beside the readers the
// device layer cannot use; the count goes down when one leaves or is served.
TEST_F(FramedTransport, HeldReadersAreReportedWithTheReadersThatCannotBeUsed)
{
    transport.lockResult = false;
    CSerialHidMgr::cbReaderTrouble(1, 2);
    ASSERT_TRUE(transport.waitTrouble({1, 2, 0}));
    CSerialHidMgr::cbConnect(1, 7, 62);
    CSerialHidMgr::cbConnect(1, 8, 62);
    ASSERT_TRUE(transport.waitTrouble({1, 2, 2}));
    CSerialHidMgr::cbDisconnect(7);
    ASSERT_TRUE(transport.waitTrouble({1, 2, 1}));
    CSerialHidMgr::cbReaderTrouble(0, 0);
    ASSERT_TRUE(transport.waitTrouble({0, 0, 1}));
    transport.lockResult = true;
    ASSERT_TRUE(transport.waitTrouble({0, 0, 0}));
    EXPECT_TRUE(device.waitForCode(8, 21)) << "the reader once held is served";
}

TEST_F(FramedTransport, FailedWriteReturnsZeroAndLogsTheLastMessages)
{
    ASSERT_EQ(transport.attach(2), 0);
    Harness::receive(2, frame(52, {5}));
    device.setWriteResult(CSerialHidMgr::WriteResult::Failed);
    const Bytes x = textBytes("x");
    EXPECT_EQ(transport.SendBriselMessage(0, 32, x.data(), 1), 0);
    EXPECT_TRUE(log.contains("Error sending report cmd: 32"));
    EXPECT_TRUE(log.contains("Last in 52 @ "));
    EXPECT_TRUE(log.contains("Direction 1"));
    EXPECT_TRUE(log.contains("Last Sent 3 bytes"));
}


// The last-message lines carry local time as "yyyy-MM-dd hh:mm:ss.zzz", and no
// time at all for a direction with nothing in it. A zone 14 hours from UTC tells
// local time from UTC; it is set before any thread of this process starts.
TEST(FramedTransportLastMessages, TimesAreLocalTimeTextAndEmptyBeforeTheFirstMessage)
{
    ASSERT_TRUE(kScaled);
    const QByteArray previousZone = qgetenv("TZ");
    qputenv("TZ", "XST-14");
    ::tzset();
    {
        LogCapture log;
        FakeDevice device;
        Harness transport{device};
        transport.Listen();
        const auto localNow = [] {
            return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        };
        const auto timeAfter = [&](const QString& prefix) {
            const QRegularExpression pattern(QRegularExpression::escape(prefix) +
                                             QStringLiteral("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) ?$"));
            for (const QString& line : log.lines()) {
                const auto match = pattern.match(line);
                if (match.hasMatch())
                    return match.captured(1);
            }
            return QString();
        };

        transport.logLastMessages(); // the logger may end a line with one space
        for (const char* empty : {"Last in -1 @  ?$", "Last out -1 @  ?$"})
            EXPECT_EQ(log.lines().filter(QRegularExpression(QLatin1String(empty))).size(), 1) << empty;

        const QString before = localNow();
        ASSERT_EQ(transport.attach(2), 0);
        Harness::receive(2, frame(52, {5}));
        device.setWriteResult(CSerialHidMgr::WriteResult::Failed);
        const Bytes x = textBytes("x");
        EXPECT_EQ(transport.SendBriselMessage(0, 32, x.data(), 1), 0);
        const QString received = timeAfter(QStringLiteral("Last in 52 @ "));
        const QString sent = timeAfter(QStringLiteral("Last out 32 @ "));
        const QString after = localNow();

        // The format sorts as text, so lying between two local clock readings is
        // being local time in that format.
        for (const QString& logged : {sent, received}) {
            EXPECT_FALSE(logged.isEmpty()) << qPrintable(log.lines().join('\n'));
            EXPECT_LE(before, logged);
            EXPECT_LE(logged, after);
        }
        EXPECT_NE(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh")), after.left(13))
            << "the zone did not take";
        transport.StopListen();
    }
    if (previousZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousZone);
    ::tzset();
}


TEST_F(FramedTransport, RemovalFailsASenderWaitingForThatReaderOnly)
{
    ASSERT_EQ(transport.attach(1), 0);
    ASSERT_EQ(transport.attach(2), 1);
    Harness::receive(1, frame(52, {0}));
    auto waiting = sendTextAsync(0, "to reader 1");
    ASSERT_TRUE(device.waitForCode(1, 4, 2)); // waiting: the first retry ping went out

    // Reader 1 leaves and reader 3 takes its entry while the sender still waits.
    CSerialHidMgr::cbDisconnect(1);
    CSerialHidMgr::cbConnect(1, 3, 62);
    EXPECT_EQ(waiting.get(), 0);
    ASSERT_TRUE(device.waitForCode(3, 21));
    Harness::receive(3, frame(52, {5}));
    EXPECT_EQ(countCode(3, 32), 0); // never delivered to the newcomer
    EXPECT_EQ(countCode(2, 32), 0);
}

TEST_F(FramedTransport, StopWakesBlockedSendersAndJoinsTheInputThread)
{
    std::atomic<bool> callbackDone{false};
    std::promise<void> callbackStarted;
    transport.onReady = [&](int) {
        callbackStarted.set_value();
        std::this_thread::sleep_for(200ms); // a slow callback on the input thread
        callbackDone = true;
    };
    CSerialHidMgr::cbConnect(1, 5, 62);
    ASSERT_TRUE(device.waitForCode(5, 21));
    auto waiting = sendTextAsync(0, "blocked");
    ASSERT_TRUE(device.waitForCode(5, 4, 2));
    Harness::receive(5, frame(53, {'1', 1})); // the callback starts now
    ASSERT_EQ(callbackStarted.get_future().wait_for(10s), std::future_status::ready);

    transport.StopListen();
    EXPECT_TRUE(callbackDone); // joined, not abandoned
    EXPECT_EQ(waiting.get(), 0);
    // Ended by the stop, not by running out of pings.
    EXPECT_FALSE(log.contains("Max Ping Retries - giving up"));
    EXPECT_EQ(transport.GetDeviceHandle(0), -1);
    EXPECT_TRUE(log.contains("Input Thread exiting"));

    // Listening again runs one new input thread that serves new readers.
    transport.onReady = nullptr;
    transport.Listen();
    EXPECT_EQ(device.starts(), 2);
    ASSERT_EQ(transport.attach(6), 12) << "entry 0 again, under a new id";
}

TEST_F(FramedTransport, ManyThreadsSendAndReceiveAtOnce)
{
    ASSERT_EQ(transport.attach(1), 0);
    ASSERT_EQ(transport.attach(2), 1);
    Harness::receive(1, frame(52, {8}));
    Harness::receive(2, frame(52, {8}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const Bytes text = textBytes("abc");
            for (int i = 0; i < 200; ++i)
                transport.SendBriselMessage(t % 2, 32, text.data(), 3);
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            Harness::receive(1 + i % 2, frame(32, textBytes("reply")));
            Harness::receive(1 + i % 2, frame(34, {1}));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            transport.logLastMessages();
            transport.GetSerialNumber(0);
            transport.entryState(1);
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(countCode(1, 32) + countCode(2, 32), 800);
}

TEST_F(FramedTransport, TextStaysWithItsReaderWhileAFreedEntryIsTakenAgain)
{
    ASSERT_EQ(transport.attach(1), 0);
    ASSERT_EQ(transport.attach(2), 1);
    CSerialHidMgr::cbDisconnect(1);
    ASSERT_TRUE(transport.waitRemoved(0));
    Harness::receive(2, frame(52, {1}));

    const std::string text(130, 't'); // three frames
    auto writing = std::async(std::launch::async, [&] {
        return transport.Write(reinterpret_cast<const unsigned char*>(text.data()), 130, 1);
    });
    ASSERT_TRUE(device.waitForCode(2, 4, 2)); // first frame out, waiting for credit
    CSerialHidMgr::cbConnect(1, 3, 62);      // takes entry 0
    ASSERT_TRUE(device.waitForCode(3, 21));
    Harness::receive(2, frame(52, {5}));
    EXPECT_EQ(writing.get(), 130);
    EXPECT_EQ(countCode(2, 32), 3);
    EXPECT_EQ(countCode(3, 32), 0);
}
