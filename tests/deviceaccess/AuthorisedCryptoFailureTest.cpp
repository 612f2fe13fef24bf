// Failures of the cryptography on the stand-in engine (FakeKeyEngine.cpp),
// which can fail any one call.
#include "AuthorisedSessionFixture.h"
#include "FakeKeyEngine.h"

#include <algorithm>

using namespace authorised;

namespace {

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

} // namespace
