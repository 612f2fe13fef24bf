// The authorised session end to end against the simulated reader (see
// AuthorisedSessionFixture.h); built once on the stand-in engine and, where the
// build has a development key set, once on the key engine with its blobs.
#include "AuthorisedSessionFixture.h"

using namespace authorised;

namespace {

TEST_F(AuthorisedSession, HandshakeThenSealedFramesBothWays)
{
    const int id = plug();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    EXPECT_TRUE(sim->waitForLogLine(QStringLiteral("EV authorised"), 5000));
    EXPECT_EQ(1, logCount(QStringLiteral(" H>R 5 0 ")));
    EXPECT_TRUE(logcapture::contains("Got serial number 'SNAUTH0001'"));

    // Three bootloader-location requests: sealed with sequence numbers 0, 1, 2,
    // which the reader reads from bytes 56-59 and uses in its IVs.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(write(id, frame({42, 0})));
    ASSERT_TRUE(waitData(id, 43, 3));
    for (int seq = 0; seq < 3; ++seq)
        EXPECT_EQ(1, logCount(QStringLiteral("EV sealed H>R 42 seq=%1$").arg(seq)));
    std::vector<std::vector<unsigned char>> written;
    for (const auto& e : testhost::eventsOf(id))
        if (e.kind == testhost::WRITE_COMPLETE && e.data[0] == 42)
            written.push_back(e.data);
    ASSERT_EQ(3u, written.size());
    for (uint32_t seq = 0; seq < 3; ++seq) {
        uint32_t inFrame;
        std::memcpy(&inFrame, written[seq].data() + 56, 4);
        EXPECT_EQ(seq, inFrame);
    }
    for (const auto& e : testhost::eventsOf(id)) {
        if (e.kind == testhost::DATA && e.data[0] == 43) {
            ASSERT_EQ(64u, e.data.size());
            const unsigned char expected[] = {43, 8, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00};
            EXPECT_EQ(0, std::memcmp(expected, e.data.data(), sizeof expected)) << "decrypted reply";
        }
    }

    // A text command with a payload: the reader parses it only if it decrypted it
    // under the right IV; its answer comes back in sealed pieces of 54 bytes.
    ASSERT_TRUE(write(id, frame({32, 5, '$', 's', 'n', '?', '\n'})));
    EXPECT_TRUE(sim->waitForLogLine(QStringLiteral(R"(CMD "\$sn\?")"), 5000));
    ASSERT_TRUE(waitData(id, 32));
    // A plain command (ping) and its plain replies pass unchanged.
    ASSERT_TRUE(write(id, frame({4, 0})));
    ASSERT_TRUE(waitData(id, 52));
    EXPECT_TRUE(sim->waitForLogLine(QStringLiteral(" H>R 4 0 -"), 5000));
    EXPECT_TRUE(errors(id).empty());
    ZIVUnlockDevice(id);
}

TEST_F(AuthorisedSession, SecondLockSkipsTheSerialRequest)
{
    const int id = plug();
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    ZIVUnlockDevice(id);
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    EXPECT_EQ(1, logCount(QStringLiteral(" H>R 5 0 ")));
    EXPECT_EQ(2, logCount(QStringLiteral(" H>R 20 0 11$")));
    EXPECT_TRUE(SimReader::waitForCondition([&] { return logCount(QStringLiteral("EV authorised")) == 2; }, 5000));
    EXPECT_TRUE(logcapture::contains("Has serial number, authorizing session"));
    // The new session keys serve at once.
    ASSERT_TRUE(write(id, frame({42, 0})));
    EXPECT_TRUE(waitData(id, 43));
    ZIVUnlockDevice(id);
}

// Each fault ends the handshake in its code, without a hang, with the reader's
// lock released.
TEST_F(AuthorisedSession, HandshakeFaultsEndInTheirCodes)
{
    struct Case {
        const char* serial;
        const char* fault;
        int code;
        bool timesOut;
    };
    const Case cases[] = {
        {"SNF1", "silent code:5", 902, true},            // no serial-number reply
        {"SNF2", "silent auth:start", 902, true},        // no challenge
        {"SNF3", "silent auth:response", 902, true},     // silence after the challenge
        {"SNF4", "wrong-mac auth:response", 912, false}, // answer with a wrong MAC
        {"SNF5", "swapped auth:response", 911, false},   // (challenge, host random)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const int id = plug(c.serial);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(sim->injectFault(QString::fromLatin1(c.serial), QString::fromLatin1(c.fault)));
        const int timeOutsBefore = timeOuts();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ZIVLockDevice(id, 0));
        const auto took = std::chrono::steady_clock::now() - start;
        // The error may reach the host just after the Lock returned.
        EXPECT_TRUE(testhost::waitCount(testhost::ERROR, id, 1, 10s));
        EXPECT_EQ(std::vector<int>{c.code}, errors(id));
        // A silence ends in one time-out, not before it; an answer ends the
        // handshake before any.
        if (c.timesOut) {
            EXPECT_GE(took, kHandshake - 100ms);
        }
        EXPECT_EQ(c.timesOut ? 1 : 0, timeOuts() - timeOutsBefore);
        EXPECT_TRUE(ForeignLocker(lockFile(c.serial)).holds()) << "the reader's lock is released";
        ASSERT_TRUE(sim->unplug(QString::fromLatin1(c.serial)));
        ASSERT_TRUE(testhost::waitDisconnect(id, 10s));
    }
}

TEST_F(AuthorisedSession, BadMacFrameFromTheReaderIsDropped)
{
    const int id = plug();
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    ASSERT_TRUE(sim->injectFault(QString::fromLatin1(kSerial), QStringLiteral("bad-mac code:42")));
    ASSERT_TRUE(write(id, frame({42, 0})));
    EXPECT_TRUE(sim->waitForLogLine(QStringLiteral("EV sealed R>H 43 seq=0 bad-mac"), 5000));
    ASSERT_TRUE(write(id, frame({44, 0})));
    ASSERT_TRUE(waitData(id, 45));
    for (const auto& e : testhost::eventsOf(id))
        EXPECT_FALSE(e.kind == testhost::DATA && e.data[0] == 43) << "the frame with the bad MAC came through";
    EXPECT_TRUE(errors(id).empty());
    ZIVUnlockDevice(id);
}

TEST_F(AuthorisedSession, ReaderEndingTheSessionIsError911)
{
    const int id = plug();
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    ASSERT_TRUE(sim->injectFault(QString::fromLatin1(kSerial), QStringLiteral("end-session now")));
    ASSERT_TRUE(testhost::waitCount(testhost::ERROR, id, 1, 5000ms));
    EXPECT_EQ(std::vector<int>{911}, errors(id));
    EXPECT_FALSE(write(id, frame({42, 0}))) << "no session any more";
    // The next Lock authorises again.
    ZIVUnlockDevice(id);
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    ASSERT_TRUE(write(id, frame({42, 0})));
    EXPECT_TRUE(waitData(id, 43));
    ZIVUnlockDevice(id);
}

TEST_F(AuthorisedSession, SessionCommandBeforeTheSessionWritesNothing)
{
    const int id = plug();
    EXPECT_FALSE(write(id, frame({42, 0})));
    EXPECT_EQ(std::vector<int>{911}, errors(id)) << "reported on the writer's thread";
    EXPECT_EQ(0, logCount(QStringLiteral(" H>R 42 ")));
    EXPECT_TRUE(logcapture::contains("Invalid cmd:sub_cmd 42:0, state 1"));
    // Once authorised, the same write goes out sealed.
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    ASSERT_TRUE(write(id, frame({42, 0})));
    EXPECT_TRUE(waitData(id, 43));
    ZIVUnlockDevice(id);
}

TEST_F(AuthorisedSession, UnplugDuringLockEndsItAtOnce)
{
    const int id = plug();
    ASSERT_TRUE(sim->injectFault(QString::fromLatin1(kSerial), QStringLiteral("silent auth:start")));
    int result = ZIV_LOCK_TAKEN;
    std::thread locker([&] { result = ZIVLockDeviceEx(id, 0); });
    ASSERT_TRUE(sim->waitForLogLine(QStringLiteral(" H>R 20 0 11$"), 5000));
    ASSERT_TRUE(sim->unplug(QString::fromLatin1(kSerial)));
    EXPECT_TRUE(testhost::waitDisconnect(id, 10s));
    locker.join();
    // Ended by the unplug: the reader is gone, and no time-out ran out.
    EXPECT_EQ(ZIV_LOCK_GONE, result);
    EXPECT_EQ(0, timeOuts()) << "Lock waited for its time-out";
    EXPECT_TRUE(errors(id).empty());
}

// A host that writes a session command from its write-complete callback while the
// handshake writes on the I/O thread: the write ends the handshake (911) at once,
// and the I/O thread goes on serving (it sees the unplug).
TEST_F(AuthorisedSession, SessionWriteFromTheWriteCompleteEndsTheHandshakeAtOnce)
{
    struct Case {
        const char* serial;
        const char* frame;
        unsigned char sub;
    };
    const Case cases[] = {{"SNW1", "start authorise", 0x11}, {"SNW2", "challenge response", 0x17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const int id = plug(c.serial);
        ASSERT_GT(id, 0);
        std::atomic<int> written{-1};
        testhost::setWriteHook([&](int device, const unsigned char* data) {
            if (device == id && data[0] == 0x14 && data[2] == c.sub && written == -1) {
                unsigned char command[] = {42, 0};
                written = ZIVWriteToDevice(id, command, sizeof command);
            }
        });
        EXPECT_FALSE(ZIVLockDevice(id, 0));
        EXPECT_EQ(0, timeOuts()) << "Lock waited for its time-out";
        // The refusal wakes the Lock before the hook's write call has returned and
        // before its error reaches the host: wait for both.
        EXPECT_TRUE(SimReader::waitForCondition([&] { return written != -1; }, 5000));
        testhost::setWriteHook({});
        EXPECT_EQ(0, written.load()) << "the session command was not refused";
        EXPECT_TRUE(testhost::waitFor(
            [&](const std::vector<testhost::Event>& events) {
                return std::any_of(events.begin(), events.end(), [&](const testhost::Event& e) {
                    return e.kind == testhost::ERROR && e.id == id;
                });
            },
            5000ms));
        // 911 for the write; a reply to the frame written may add another.
        const std::vector<int> codes = errors(id);
        EXPECT_FALSE(codes.empty());
        EXPECT_EQ(codes, std::vector<int>(codes.size(), 911));
        EXPECT_EQ(0, logCount(QStringLiteral(" H>R 42 ")));
        ASSERT_TRUE(sim->unplug(QString::fromLatin1(c.serial)));
        EXPECT_TRUE(testhost::waitDisconnect(id, 10s));
    }
}

// Stop while a Lock waits for the reader (its serial number, or its challenge):
// the Lock ends at once, and nothing reaches the host after Stop returned.
TEST_F(AuthorisedSession, StopEndsAWaitingLockWithoutCallbacks)
{
    struct Case {
        const char* serial;
        const char* fault;
        const char* sent; // the frame the reader leaves unanswered
    };
    const Case cases[] = {{"SNS1", "silent code:5", " H>R 5 0 "}, {"SNS2", "silent auth:start", " H>R 20 0 11$"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        if (&c != cases) { // the fixture started the layer for the first
            ASSERT_EQ(ZIV_START_OK, testhost::start());
        }
        const int id = plug(c.serial);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(sim->injectFault(QString::fromLatin1(c.serial), QString::fromLatin1(c.fault)));
        std::atomic<bool> result{true};
        std::thread locker([&] { result = ZIVLockDevice(id, 0); });
        ASSERT_TRUE(sim->waitForLogLine(QString::fromLatin1(c.sent), 5000));
        const int timeOutsBefore = timeOuts();
        StopZIVInterface();
        const auto stopped = std::chrono::steady_clock::now();
        locker.join();
        EXPECT_FALSE(result.load());
        // Neither the Stop nor the Lock waited for the handshake to run out.
        EXPECT_EQ(timeOutsBefore, timeOuts()) << "the handshake timed out";
        for (const testhost::Event& e : testhost::events()) {
            EXPECT_LT(e.at, stopped) << "callback " << e.kind << " (" << e.value << ") after Stop";
        }
        EXPECT_TRUE(ForeignLocker(lockFile(c.serial)).holds()) << "the reader's lock is released";
        testhost::clear();
        ASSERT_TRUE(sim->unplug(QString::fromLatin1(c.serial)));
    }
}

// A handshake that begins while the stop is under way and is cut off by it is
// told that the layer stopped, not that the reader left. The stop is held before
// it closes the readers by another reader's disconnect, which the event thread is
// still calling.
TEST_F(AuthorisedSession, HandshakeCutOffByTheStopSaysStopped)
{
    const int id = plug();
    ASSERT_GT(id, 0);
    const int other = plug("SNAUTH0002");
    ASSERT_GT(other, 0);
    ASSERT_TRUE(sim->injectFault(QString::fromLatin1(kSerial), QStringLiteral("silent code:5")));
    testhost::DisconnectBlocker blocker(other);
    ASSERT_TRUE(sim->unplug(QStringLiteral("SNAUTH0002")));
    ASSERT_TRUE(testhost::waitDisconnect(other, 10s));
    const int listenerStops = logcapture::count("Listener thread exit");
    std::thread stopper([] { StopZIVInterface(); });
    EXPECT_TRUE(logcapture::waitFor("Listener thread exit", 10s, listenerStops + 1)) << "the stop began";
    std::atomic<int> result{-1};
    std::thread locker([&] { result = ZIVLockDeviceEx(id, 0); });
    EXPECT_TRUE(sim->waitForLogLine(QStringLiteral(" H>R 5 0 "), 5000));
    EXPECT_EQ(-1, result.load()) << "the handshake waits for the serial number";
    blocker.release();
    stopper.join();
    locker.join();
    EXPECT_EQ(ZIV_LOCK_STOPPED, result.load());
    EXPECT_TRUE(errors(id).empty());
}

TEST_F(AuthorisedSession, ConcurrentWritersNeverShareASequenceNumber)
{
    const int id = plug();
    ASSERT_TRUE(ZIVLockDevice(id, 0));
    const int perThread = 20;
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i)
                EXPECT_TRUE(write(id, frame({42, 0})));
        });
    for (auto& w : writers)
        w.join();
    ASSERT_TRUE(waitData(id, 43, 3 * perThread));
    std::set<int> seen;
    const QRegularExpression regex(QStringLiteral("EV sealed H>R 42 seq=(\\d+)$"));
    for (const auto& line : sim->frameLog()) {
        const auto match = regex.match(line.raw);
        if (match.hasMatch()) {
            EXPECT_TRUE(seen.insert(match.captured(1).toInt()).second) << "sequence number used twice";
        }
    }
    EXPECT_EQ(size_t(3 * perThread), seen.size());
    EXPECT_EQ(0, *seen.begin());
    EXPECT_EQ(3 * perThread - 1, *seen.rbegin());
    ZIVUnlockDevice(id);
}

} // namespace
