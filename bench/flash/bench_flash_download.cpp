// Flash download figures against the simulated reader:
//  - paced (one report per millisecond each way): bytes per second of a 1 MiB
//    bootloader (flash writes) and a 1 MiB old-style firmware (records), beside the
//    floor stop-and-wait imposes at that pacing;
//  - unpaced: host turnaround per chunk, from the reply reaching the transport to
//    the next request written, median and 99th percentile.
// Size: BENCH_FLASH_BYTES (default 1 MiB).

#include "FWUpdateLib.h"
#include "base/QsLog.h"
#include "SimReader.h"
#include "TestImages.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ryn::test {
void isolateEnvironment();
}

using namespace std::chrono;
using ryn::test::SimReader;

namespace {

struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    int attached = -1;
    bool ended = false;
    int endKind = -1;
    steady_clock::time_point firstChunk{};
    steady_clock::time_point end{};
    int reports = 0;
} g_run;

void onAttach(int index)
{
    std::lock_guard<std::mutex> lock(g_run.mutex);
    g_run.attached = index;
    g_run.changed.notify_all();
}
void onDetach(int) {}

// The first report after the start value (1) comes with the first confirmed chunk.
void onProgress(int, int kind, int)
{
    std::lock_guard<std::mutex> lock(g_run.mutex);
    const auto now = steady_clock::now();
    if (++g_run.reports == 2)
        g_run.firstChunk = now;
    if (kind != 2) {
        g_run.ended = true;
        g_run.endKind = kind;
        g_run.end = now;
        g_run.changed.notify_all();
    }
}

// Times each chunk's turnaround inside the host, into storage sized up front.
class BenchLib : public FWUpdateLib
{
public:
    using FWUpdateLib::FWUpdateLib;
    std::vector<int64_t> turnaroundNs;
    size_t count = 0;

    void OnReadBriselMessage(int index, unsigned char* frame, int length) override
    {
        const int code = frame[0] & 63;
        if (code == 63 || code == 56)
            m_lastReply.store(steady_clock::now().time_since_epoch().count(), std::memory_order_release);
        FWUpdateLib::OnReadBriselMessage(index, frame, length);
    }

protected:
    bool sendFlashRequest(int handle, unsigned char code, const unsigned char* payload, int length) override
    {
        const bool ok = FWUpdateLib::sendFlashRequest(handle, code, payload, length);
        const int64_t last = m_lastReply.exchange(0, std::memory_order_acq_rel);
        if ((code == 31 || code == 24) && last != 0 && count < turnaroundNs.size())
            turnaroundNs[count++] = steady_clock::now().time_since_epoch().count() - last;
        return ok;
    }

private:
    std::atomic<int64_t> m_lastReply{0};
};

struct Result {
    bool ok = false;
    double bytesPerSecond = 0;
};

Result download(BenchLib& lib, int index, std::vector<uint8_t>& image, bool firmware, size_t payloadBytes)
{
    {
        std::lock_guard<std::mutex> lock(g_run.mutex);
        g_run.ended = false;
        g_run.reports = 0;
    }
    const unsigned size = static_cast<unsigned>(image.size());
    const int rc = firmware ? lib.UpgradeFirmware(image.data(), size, onProgress, index)
                            : lib.UpgradeBootloader(image.data(), size, onProgress, index);
    if (rc != FWUpdateLib::kStarted)
        return {};
    std::unique_lock<std::mutex> lock(g_run.mutex);
    g_run.changed.wait_for(lock, minutes(10), [] { return g_run.ended; });
    if (!g_run.ended || g_run.endKind != 1)
        return {};
    const double seconds = duration<double>(g_run.end - g_run.firstChunk).count();
    return {true, seconds > 0 ? static_cast<double>(payloadBytes) / seconds : 0};
}

int plug(SimReader& sim, const QString& serial, const QMap<QString, QString>& state)
{
    {
        std::lock_guard<std::mutex> lock(g_run.mutex);
        g_run.attached = -1;
    }
    if (!sim.plug(serial, state))
        return -1;
    std::unique_lock<std::mutex> lock(g_run.mutex);
    g_run.changed.wait_for(lock, seconds(20), [] { return g_run.attached >= 0; });
    return g_run.attached;
}

std::vector<uint8_t> bootImage(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

void printRate(const char* what, const Result& r, double floor)
{
    if (!r.ok) {
        std::printf("%-34s download failed\n", what);
        return;
    }
    std::printf("%-34s %9.0f B/s   floor %7.0f B/s   ratio %.3f\n", what, r.bytesPerSecond, floor,
                r.bytesPerSecond / floor);
}

void printTurnaround(BenchLib& lib)
{
    std::vector<int64_t> t(lib.turnaroundNs.begin(), lib.turnaroundNs.begin() + static_cast<long>(lib.count));
    if (t.empty()) {
        std::printf("host turnaround: no samples\n");
        return;
    }
    std::sort(t.begin(), t.end());
    const auto at = [&](double q) { return static_cast<double>(t[static_cast<size_t>(q * (t.size() - 1))]) / 1000.0; };
    std::printf("host turnaround per chunk (%zu chunks): median %.1f us, p99 %.1f us\n", t.size(), at(0.5), at(0.99));
}

} // namespace

int main(int argc, char** argv)
{
    ryn::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QsLogging::LogManager::instance().setLevel(QsLogging::WarnLevel);
    const char* sizeText = std::getenv("BENCH_FLASH_BYTES");
    const size_t size = sizeText ? std::strtoul(sizeText, nullptr, 10) : (1u << 20);

    SimReader::Options paced;
    paced.paced = true;
    paced.frameLog = false;
    {
        SimReader sim(paced);
        if (!sim.start()) {
            std::printf("simulated reader did not start: %s\n", qPrintable(sim.lastError()));
            return 0;
        }
        BenchLib lib(onAttach, onDetach);
        lib.StartListening();
        const int boot = plug(sim, "SNBENCH1", {});
        auto image = bootImage(size);
        printRate("paced bootloader (flash writes)", download(lib, boot, image, false, size - 59), 59.0 / 0.002);

        testimg::Options o;
        o.withUi = false;
        o.body = static_cast<uint32_t>(size - 24 - 32 - 140);
        auto firmware = testimg::firmware(o);
        const int fw = plug(sim, "SNBENCH2", {{"ui_format", "2"}});
        printRate("paced old-style firmware (records)",
                  download(lib, fw, firmware, true, firmware.size() - 24 - 32 - 62), 62.0 / 0.002);
        lib.StopListening();
    }

    SimReader::Options unpaced;
    unpaced.frameLog = false;
    {
        SimReader sim(unpaced);
        if (!sim.start())
            return 0;
        BenchLib lib(onAttach, onDetach);
        lib.turnaroundNs.resize(size / 59 + 16);
        lib.StartListening();
        const int index = plug(sim, "SNBENCH3", {});
        auto image = bootImage(size);
        const Result r = download(lib, index, image, false, size - 59);
        if (r.ok)
            std::printf("%-34s %9.0f B/s\n", "unpaced bootloader", r.bytesPerSecond);
        printTurnaround(lib);
        lib.StopListening();
    }
    return 0;
}
