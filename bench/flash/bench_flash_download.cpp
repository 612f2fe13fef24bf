// Flash download figures against the simulated reader.
//
// Paced (one report per millisecond each way), a bootloader (flash writes) and an
// old-style firmware (records):
//  - the whole section call, from UpgradeBootloader / UpgradeFirmware to its end
//    report: location request, sector erases with the transport's pause before
//    each, writes. Its floor: one 2 ms exchange per request plus those pauses;
//  - the write phase, from the first write request to the last write reply, in
//    bytes per second beside the stop-and-wait floor (59 or 62 bytes per 2 ms);
//  - the host's share of the section call: from each write's reply arriving to the
//    next write leaving, summed, and the 1 ms ticks lost against the floor split
//    between the host's turn, the simulated reader and the machine.
// Unpaced: the host's turnaround per chunk, from the write reply being handed to
// the flash layer to the next write request written (min / median / p99 / max).
//
// Options: see kUsage and kOptions (--help).

#include "BenchCommon.h"
#include "CountingLib.h"
#include "HostShare.h"

#include "base/QsLog.h"
#include "base/TimeScale.h"
#include "SimReader.h"
#include "TestImages.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace ryn::test {
void isolateEnvironment();
}

using namespace std::chrono;
using bench::Clock;
using bench::CountingLib;
using ryn::test::SimReader;

namespace {

const char* const kUsage =
    "bench_flash_download: one paced bootloader and one paced old-style firmware download against the\n"
    "simulated reader (whole section call and write phase against their floors, host CPU, the host's\n"
    "share), then one unpaced bootloader download (the host's turnaround per chunk).";

const std::vector<bench::Option> kOptions = {
    {"--bytes", "N", "image size in bytes (default 1048576)"},
    {"--paced-only", nullptr, "only the paced downloads"},
    {"--unpaced-only", nullptr, "only the unpaced download (the part to profile with callgrind)"},
    {"--idle", "S", "seconds of idle CPU measured with a reader attached before the paced downloads (default 3)"},
};

struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    int attached = -1;
    bool ended = false;
    int endKind = -1;
    Clock::time_point end{};
} g_run;

void onAttach(int index)
{
    std::lock_guard<std::mutex> lock(g_run.mutex);
    g_run.attached = index;
    g_run.changed.notify_all();
}
void onDetach(int) {}

void onProgress(int, int kind, int)
{
    if (kind == 2)
        return;
    std::lock_guard<std::mutex> lock(g_run.mutex);
    g_run.ended = true;
    g_run.endKind = kind;
    g_run.end = Clock::now();
    g_run.changed.notify_all();
}

struct Download {
    double callSeconds = 0;
    double cpuSeconds = 0; // the host process, all threads
    bench::FlashCounts counts;
    std::vector<bench::WriteExchange> writes;
};

// One download to its end report; false unless it completed.
bool download(CountingLib& lib, int index, std::vector<uint8_t>& image, bool firmware, Download& d)
{
    {
        std::lock_guard<std::mutex> lock(g_run.mutex);
        g_run.ended = false;
    }
    lib.reset(image.size() / 59 + 16);
    const unsigned size = static_cast<unsigned>(image.size());
    const auto start = Clock::now();
    const double cpuStart = bench::processCpuSeconds();
    const int rc = firmware ? lib.UpgradeFirmware(image.data(), size, onProgress, index)
                            : lib.UpgradeBootloader(image.data(), size, onProgress, index);
    if (rc != FWUpdateLib::kStarted)
        return false;
    std::unique_lock<std::mutex> lock(g_run.mutex);
    g_run.changed.wait_for(lock, minutes(30), [] { return g_run.ended; });
    d.callSeconds = bench::seconds(g_run.end - start);
    d.cpuSeconds = bench::processCpuSeconds() - cpuStart;
    d.counts = lib.take();
    d.writes = lib.exchanges();
    return g_run.ended && g_run.endKind == 1;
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

std::vector<uint8_t> oldStyleFirmware(size_t size)
{
    testimg::Options o;
    o.withUi = false;
    o.body = static_cast<uint32_t>(size - 24 - 32 - 140);
    return testimg::firmware(o);
}

// The paced figures of one download.
void pacedDownload(CountingLib& lib, SimReader& sim, int index, std::vector<uint8_t> image, bool firmware,
                   const char* what)
{
    Download d;
    bench::readerPace(sim, true);
    const bool ok = download(lib, index, image, firmware, d);
    const bench::ReaderPace pace = bench::readerPace(sim, false);
    if (!ok) {
        std::printf("%s: download failed\n", what);
        return;
    }
    const bench::FlashCounts& c = d.counts;
    const double pauses = c.erases * bench::kErasePauseSeconds * ryn::timeScale();
    const double writeSeconds = bench::seconds(c.lastWriteReply - c.firstWrite);
    const double writeFloor = c.writes * bench::kExchangeFloorSeconds;
    std::printf("%s, %zu-byte image: %d requests (%d sector erases, %d writes of %lld data bytes)\n", what,
                image.size(), c.exchanges, c.erases, c.writes, static_cast<long long>(c.dataBytes));
    bench::printAgainstFloor("whole section call", d.callSeconds,
                             c.exchanges * bench::kExchangeFloorSeconds + pauses);
    std::printf("    of which erase pauses %.2f s\n", pauses);
    bench::printAgainstFloor("write phase", writeSeconds, writeFloor);
    std::printf("    write rate %.0f B/s, floor %.0f B/s\n", c.dataBytes / writeSeconds, c.dataBytes / writeFloor);
    std::printf("    host CPU %.1f us per request, %.2f %% of one core\n", d.cpuSeconds / c.exchanges * 1e6,
                d.cpuSeconds / d.callSeconds * 100);
    bench::printHostShare(bench::hostShare(d.writes, pace), pace, d.callSeconds, "whole section call");
}

} // namespace

int main(int argc, char** argv)
{
    if (const int exitCode = bench::checkOptions(argc, argv, kUsage, kOptions); exitCode >= 0)
        return exitCode;
    long long bytes = 0;
    if (!bench::numberOption(argc, argv, "--bytes", 1 << 20, 1024, &bytes))
        return 2;
    const size_t size = static_cast<size_t>(bytes);
    long long idleSeconds = 0;
    if (!bench::numberOption(argc, argv, "--idle", 3, 0, &idleSeconds))
        return 2;
    ryn::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QsLogging::LogManager::instance().setLevel(QsLogging::WarnLevel);
    const bool paced = !bench::hasFlag(argc, argv, "--unpaced-only");
    const bool unpaced = !bench::hasFlag(argc, argv, "--paced-only");

    if (paced) {
        SimReader::Options options;
        options.paced = true;
        options.frameLog = false;
        SimReader sim(options);
        if (!sim.start()) {
            std::printf("simulated reader did not start: %s\n", qPrintable(sim.lastError()));
            return 0;
        }
        CountingLib lib(onAttach, onDetach);
        lib.StartListening();
        const int first = plug(sim, "SNBENCH1", {});
        if (idleSeconds > 0) {
            const double cpuStart = bench::processCpuSeconds();
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            std::printf("idle, one reader attached, %lld s: host CPU %.3f %% of one core\n", idleSeconds,
                        100 * (bench::processCpuSeconds() - cpuStart) / double(idleSeconds));
        }
        pacedDownload(lib, sim, first, bootImage(size), false, "paced bootloader (flash writes)");
        pacedDownload(lib, sim, plug(sim, "SNBENCH2", {{"ui_format", "2"}}), oldStyleFirmware(size), true,
                      "paced old-style firmware (records)");
        lib.StopListening();
    }

    if (unpaced) {
        SimReader::Options options;
        options.frameLog = false;
        SimReader sim(options);
        if (!sim.start())
            return 0;
        CountingLib lib(onAttach, onDetach);
        lib.StartListening();
        const int index = plug(sim, "SNBENCH3", {});
        auto image = bootImage(size);
        Download d;
        if (download(lib, index, image, false, d)) {
            const bench::FlashCounts& c = d.counts;
            const double writeSeconds = bench::seconds(c.lastWriteReply - c.firstWrite);
            std::printf("unpaced bootloader, %zu-byte image: whole call %.2f s, write phase %.2f s (%.0f B/s)\n",
                        image.size(), d.callSeconds, writeSeconds, c.dataBytes / writeSeconds);
            std::printf("  host turnaround per chunk (%d writes): %s\n", c.writes,
                        bench::format(bench::hostShare(d.writes, {}).turnaround).c_str());
        } else {
            std::printf("unpaced bootloader: download failed\n");
        }
        lib.StopListening();
    }
    return 0;
}
