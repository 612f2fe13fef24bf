// Frames from a reader, fed through the device layer's read callback into a
// listening transport with one attached reader; also the reply judge.

#include "TextReply.h"
#include "TransportHarness.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace framingtest;

namespace {

Harness& transport()
{
    static FakeDevice* device = [] {
        ::setenv("RYN_TIME_SCALE", "0.001", 1);
        QsLogging::LogManager::instance().setLevel(QsLogging::OffLevel);
        return new FakeDevice;
    }();
    static Harness* harness = [] {
        auto* h = new Harness(*device);
        h->Listen();
        h->attach(1, 62, "1.0");
        return h;
    }();
    return *harness;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = transport();
    ryn::transport::judgeReply(std::string_view(reinterpret_cast<const char*>(data), size));
    // Each input is a run of reports; the first byte of each chunk gives its length.
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at] % 65;
        ++at;
        Bytes report(data + at, data + at + std::min(length, size - at));
        at += report.size();
        Harness::receive(1, report);
    }
    h.BytesAvailable(0);
    return 0;
}
