#pragma once

// The authorised session end to end: the real device layer with session type 3
// enabled, against the simulated authorised reader (tools/readersim), which has
// its own cryptography and plays the reader's side of the handshake. The keys:
// testkeys::keysFile() gives the reader the raw keys of the blobs built in.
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

namespace authorised {

using namespace std::chrono_literals;
using ryn::test::SimReader;

inline const char* const kSerial = "SNAUTH0001";
// The handshake time-out, 10 s at the tests' time scale of 0.25.
inline const auto kHandshake = 2500ms;

inline std::vector<unsigned char> frame(std::initializer_list<unsigned char> bytes)
{
    return std::vector<unsigned char>(bytes);
}

class AuthorisedSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZIVSetSessionTypes(3, 0);
        logcapture::clear(); // timeOuts() counts this case's lines only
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

    // Handshake time-outs said so far (the serial number's or the whole handshake's).
    int timeOuts()
    {
        return logcapture::count("Handshake timed out") + logcapture::count("Timed out while reading device");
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

} // namespace authorised
