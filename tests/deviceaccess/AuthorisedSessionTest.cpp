// The authorised session end to end: the real device layer with session type 3
// enabled, against the simulated authorised reader (tools/readersim), which has
// its own cryptography and plays the reader's side of the handshake.
#include "FakeKeyEngine.h"
#include "ForeignLocker.h"
#include "LogCapture.h"
#include "SimReader.h"
#include "TestEnv.h"
#include "TestHost.h"
#include "TestSessionKeys.h"
#include "VelmoraSessionHandler.h"
#include "ZIVInterface.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using ryn::test::SimReader;

namespace {

const char* const kSerial = "SNAUTH0001";
// The handshake time-out, 10 s at the tests' time scale of 0.25.
const auto kHandshake = 2500ms;

std::vector<unsigned char> frame(std::initializer_list<unsigned char> bytes)
{
    return std::vector<unsigned char>(bytes);
}

class AuthorisedSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZIVSetSessionTypes(3, 0);
        ASSERT_EQ(ZIV_START_OK, testhost::start());
        SimReader::Options options;
        options.keysFile = QString::fromStdString(testkeys::keysFile());
        sim = std::make_unique<SimReader>(options);
        ASSERT_TRUE(sim->start()) << sim->lastError().toStdString();
    }

    void TearDown() override
    {
        testhost::stop();
        sim->stop();
    }

    // Plugs an authorised reader and waits for its connect; its device id.
    int plug(const char* serial = kSerial)
    {
        if (!sim->plug(QString::fromLatin1(serial), {}, nullptr, 0x4A27))
            return 0;
        const int id = testhost::waitConnect(10s);
        for (const testhost::Event& e : testhost::eventsOf(id)) {
            if (e.kind == testhost::CONNECT) {
                EXPECT_EQ(ZIV_SESSION_AUTHORISED, e.value);
                EXPECT_EQ(VelmoraSessionHandler::kPayloadLength, e.payload);
            }
        }
        return id;
    }

    bool write(int id, std::vector<unsigned char> data)
    {
        return ZIVWriteToDevice(id, data.data(), int(data.size()));
    }

    bool waitData(int id, unsigned char code, int times = 1)
    {
        return testhost::waitFor(
            [&](const std::vector<testhost::Event>& events) {
                int seen = 0;
                for (const auto& e : events)
                    seen += e.kind == testhost::DATA && e.id == id && !e.data.empty() && e.data[0] == code;
                return seen >= times;
            },
            5000ms);
    }

    std::vector<int> errors(int id)
    {
        std::vector<int> codes;
        for (const auto& e : testhost::eventsOf(id))
            if (e.kind == testhost::ERROR)
                codes.push_back(e.value);
        return codes;
    }

    int logCount(const QString& pattern)
    {
        int n = 0;
        const QRegularExpression regex(pattern);
        for (const auto& line : sim->frameLog())
            n += regex.match(line.raw).hasMatch();
        return n;
    }

    std::string lockFile(const char* serial = kSerial)
    {
        std::string name = serial;
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return ryn::test::testRoot() + "/locks/hid#vid_3c5d&pid_4a27#" + name;
    }

    std::unique_ptr<SimReader> sim;
};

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
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ZIVLockDevice(id, 0));
        const auto took = std::chrono::steady_clock::now() - start;
        // The error may reach the host just after the Lock returned.
        EXPECT_TRUE(testhost::waitCount(testhost::ERROR, id, 1, 2000ms));
        EXPECT_EQ(std::vector<int>{c.code}, errors(id));
        if (c.timesOut) {
            EXPECT_GE(took, kHandshake - 100ms);
            EXPECT_LT(took, kHandshake + 1500ms);
        } else {
            EXPECT_LT(took, kHandshake);
        }
        EXPECT_TRUE(ForeignLocker(lockFile(c.serial)).holds()) << "the reader's lock is released";
        ASSERT_TRUE(sim->unplug(QString::fromLatin1(c.serial)));
        ASSERT_TRUE(testhost::waitDisconnect(id, 10s));
    }
}

// Failures of the cryptography (the stand-in engine fails one call) end the
// handshake in the codes of their step.
TEST_F(AuthorisedSession, CryptographyFailuresEndInTheirCodes)
{
    struct Case {
        const char* function;
        int skip;
        int code;
    };
    const Case cases[] = {
        {"KeyData_Derive", 0, 907},            // authorisation keys
        {"KeyEngine_CreateCipher", 0, 908},    // encrypting the response
        {"KeyEngine_CreateTransform", 0, 908}, // the response's MAC
        {"KeyEngine_CreateTransform", 1, 909}, // the answer's MAC
        {"KeyEngine_CreateCipher", 1, 909},    // decrypting the answer
        {"KeyData_Derive", 2, 910},            // session keys
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.skip));
        const std::string serial = "SNC" + std::to_string(++number);
        const int id = plug(serial.c_str());
        ASSERT_GT(id, 0);
        fakekeyengine::failCall(c.function, -80001, c.skip);
        EXPECT_FALSE(ZIVLockDevice(id, 0));
        EXPECT_TRUE(testhost::waitCount(testhost::ERROR, id, 1, 2000ms));
        EXPECT_EQ(std::vector<int>{c.code}, errors(id));
        fakekeyengine::reset();
    }
    // Init: the third blob cannot be loaded. No connect, error 906.
    fakekeyengine::failCall("KeyEngine_CreateDataFromBlob", -80006, 2);
    ASSERT_TRUE(sim->plug(QStringLiteral("SNC9"), {}, nullptr, 0x4A27));
    ASSERT_TRUE(testhost::waitFor(
        [](const std::vector<testhost::Event>& events) {
            for (const auto& e : events)
                if (e.kind == testhost::ERROR && e.value == 906)
                    return true;
            return false;
        },
        10000ms));
    EXPECT_TRUE(logcapture::contains("Error initializing session crypt generator, error -80006"));
    const auto events = testhost::events();
    EXPECT_EQ(number, std::count_if(events.begin(), events.end(),
                                    [](const testhost::Event& e) { return e.kind == testhost::CONNECT; }))
        << "the reader whose session could not start was never connected";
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
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point ended;
    bool result = true;
    std::thread locker([&] {
        result = ZIVLockDevice(id, 0);
        ended = std::chrono::steady_clock::now();
        done = true;
    });
    ASSERT_TRUE(sim->waitForLogLine(QStringLiteral(" H>R 20 0 11$"), 5000));
    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim->unplug(QString::fromLatin1(kSerial)));
    EXPECT_TRUE(testhost::waitDisconnect(id, 10s));
    locker.join();
    EXPECT_FALSE(result);
    EXPECT_LT(ended - unplugged, kHandshake / 2) << "Lock waited for its time-out";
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
