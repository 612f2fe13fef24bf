// One whole upgrade through the manager and the whole stack (identification,
// bootloader, firmware, configuration, final settings, three reader restarts)
// against the simulated reader paced at one report per millisecond each way.
//
// By default the firmware image has the size and layout of the one the program
// ships (14,199,390 bytes; some nine minutes); --quick uses a 1 MiB image.
//
// Prints one timeline: every moment from the start of the upgrade to its end is in
// exactly one bucket, cut at log lines of the program and events of the simulated
// reader. Beside it: the transfer against its stop-and-wait floor (one 2 ms exchange
// per flash request actually sent), and the whole against that floor plus the
// waits the program and the reader mandate.
//
// Beside them, the host's share of the whole: from each flash write's reply arriving
// to the next write leaving, summed, and the 1 ms ticks the transfer lost split
// between the host's turn, the simulated reader and the machine.
//
// Options: see kOptions (--help). RYN_TIME_SCALE scales the fixed waits (default 1,
// the program's own).

#include "BenchCommon.h"
#include "CountingLib.h"
#include "HostShare.h"
#include "ManagerHarness.h"

#include "upgrade/FWUpdateLibTransport.h"

#include "ImageBuilder.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"
#include "SimReader.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace ryn::test {
void isolateEnvironment();
}

using bench::Clock;
using ryn::test::SimReader;

namespace {

const char* const kUsage =
    "bench_upgrade: one whole upgrade through the manager against the paced simulated reader (about\n"
    "nine minutes with an image of the shipped size), its time cut into buckets beside the floor and\n"
    "the fixed waits, and the host's share of it.";

const std::vector<bench::Option> kOptions = {
    {"--quick", nullptr, "a 1 MiB image (about one minute)"},
    {"--timeline", "FILE", "write every log line and reader event with its time and bucket"},
};

enum Bucket {
    HostWork,
    TextDialogue,
    Transfer,
    Erase,
    StartDelay,
    ConfigDelay,
    HeadStart,
    ReaderOff,
    Discovery,
    SessionDelay,
    AttachSequence,
    Settle,
    BucketCount
};

struct BucketInfo
{
    const char* name;
    const char* why;
    double nominalSeconds; // per occurrence, before the time scale; 0: not a fixed wait
};

const BucketInfo kBuckets[BucketCount] = {
    {"other host work", "between the steps", 0},
    {"text dialogue", "commands and answers", 0},
    {"transfer", "flash requests but erases", 0},
    {"sector erases", "transport: 0.1 s pause before each sector", bench::kErasePauseSeconds},
    {"start delay", "manager: lock held 4 s so other programs notice", 4.0},
    {"configuration delay", "manager: 5 s for the reader to finish its reboot", 5.0},
    {"download worker head start", "transport: 1 s after starting a worker", 0},
    {"reader off the bus", "reader: restart (simulated: 1.5 s pause)", 1.5},
    {"device discovery", "device layer: polls for readers every 1 s", 0},
    {"session start delay", "device layer: 0.5 s before a session starts", 0.5},
    {"attach sequence", "transport: ping, 0.5 s, version request, 0.5 s", 1.0},
    {"attach settle", "manager: 0.1 s for the serial number to arrive", 0.1},
};

// Where the timeline changes bucket: the first line or event containing `text`
// starts `bucket` (fromReader: an event of the simulated reader).
struct Cut
{
    const char* text;
    Bucket bucket;
    bool fromReader = false;
};

const Cut kCuts[] = {
    {"Locking device lock and waiting 4 seconds", StartDelay},
    {"Start update by requesting brandname", TextDialogue},
    {"We have a boot loader to update", Transfer},
    {"Erasing flash sectors", Erase},
    {"Finished flash erase", Transfer},
    {"Write bootloader done", HeadStart},
    {"Bootloader update in progress", TextDialogue},
    {"Finished save boot loader", ReaderOff},
    {"Start firmware upgrade for device", Transfer},
    {"Progress complete", ReaderOff},
    {"Valid UOM reset, reboot", ReaderOff},
    {" EV plug ", Discovery, true},
    {"New device '", SessionDelay},
    {"Session handler created", AttachSequence},
    {"Let state machine know new device", HostWork},
    {"Device attached, id", Settle},
    {"Slept for a short period", TextDialogue},
    {"configuration lines.", ConfigDelay},
    {"Slept 5 seconds", TextDialogue},
};

struct Event
{
    Clock::time_point when;
    QString text;
    bool fromReader = false;
};

// The program's log lines with the moment they were written.
class LogLines
{
public:
    LogLines()
    {
        QsLogging::LogManager::instance().setLevel(QsLogging::DebugLevel);
        m_destination = std::make_shared<QsLogging::FunctorDestination>([this](const QString& line, QsLogging::Level) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back({Clock::now(), line, false});
        });
        QsLogging::LogManager::instance().addDestination(m_destination);
    }
    ~LogLines() { QsLogging::LogManager::instance().removeDestination(m_destination); }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    QsLogging::DestinationPtr m_destination;
};

struct Timeline
{
    double seconds[BucketCount] = {};
    int occurrences[BucketCount] = {};
    double total = 0;
};

// Walks the events between start and end in time order, each interval going to
// the bucket the last cut before it started.
Timeline split(std::vector<Event> events, Clock::time_point start, Clock::time_point end, FILE* out)
{
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.when < b.when; });
    Timeline t;
    Bucket current = HostWork;
    Clock::time_point previous = start;
    for (const Event& e : events) {
        if (e.when < start || e.when > end)
            continue;
        t.seconds[current] += bench::seconds(e.when - previous);
        previous = e.when;
        for (const Cut& cut : kCuts) {
            if (cut.fromReader == e.fromReader && e.text.contains(QLatin1String(cut.text))) {
                current = cut.bucket;
                ++t.occurrences[current];
                break;
            }
        }
        if (out)
            std::fprintf(out, "%10.3f  %-27s %s\n", bench::seconds(e.when - start), kBuckets[current].name,
                         qPrintable(e.text));
    }
    t.seconds[current] += bench::seconds(end - previous);
    t.total = bench::seconds(end - start);
    return t;
}

std::vector<Event> readerEvents(const SimReader& sim)
{
    std::vector<Event> events;
    for (const ryn::test::SimLogLine& line : sim.frameLog()) {
        if (line.tag == QLatin1String("EV")) {
            const auto when = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(line.time)));
            events.push_back({when, line.raw, true});
        }
    }
    return events;
}

QByteArray firmwareImage(bool quick)
{
    using namespace ryn::imagebuild;
    FirmwareOptions fw = productFirmwareOptions();
    if (quick) {
        fw = FirmwareOptions();
        fw.bodySize = 576 * 1024; // with the UI data area about 1 MiB in all
        fw.fontSize = 128 * 1024;
        fw.bitmapSize = 192 * 1024;
        fw.stringsSize = 64 * 1024 - 400;
    }
    fw.version = QStringLiteral("2.4.8");
    QByteArray image;
    QString error;
    if (!buildFirmware(fw, &image, &error))
        std::printf("image: %s\n", qPrintable(error));
    return image;
}

// One bucket: its time, its share of the whole, and the floor or fixed wait it
// stands for (`what` "floor" or "fixed"; none when `least` is 0).
void printBucket(const Timeline& t, Bucket b, const char* what, double least)
{
    std::printf("  %-27s %8.2f s %5.1f %%", kBuckets[b].name, t.seconds[b], 100 * t.seconds[b] / t.total);
    if (least > 0)
        std::printf("   %s %7.2f s", what, least);
    else
        std::printf("   %15s", "");
    std::printf("   %s\n", kBuckets[b].why);
}

} // namespace

int main(int argc, char** argv)
{
    if (const int exitCode = bench::checkOptions(argc, argv, kUsage, kOptions); exitCode >= 0)
        return exitCode;
    ryn::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    const bool quick = bench::hasFlag(argc, argv, "--quick");
    const char* timelinePath = bench::optionText(argc, argv, "--timeline");

    const QByteArray image = firmwareImage(quick);
    if (image.isEmpty())
        return 0;
    const QString matrix = mgrtest::writeMatrix({{.source = "2.2.13", .destination = "2.4.8", .image = image},
                                                 {"2.4.8", "uptodate"}});

    SimReader::Options options;
    options.paced = true;
    options.frameLog = false;
    SimReader sim(options);
    if (!sim.start()) {
        std::printf("simulated reader did not start: %s\n", qPrintable(sim.lastError()));
        return 0;
    }

    LogLines log;
    auto lib = std::make_shared<bench::CountingLib>(&FwUpdateMgr::deviceAttachThunk, &FwUpdateMgr::deviceDetachThunk);
    FwUpdateMgr mgr(makeFWUpdateLibTransport(lib), matrix);
    mgrtest::SignalRecorder rec(&mgr);
    mgr.startHid();
    sim.plug("SNBENCH", {{"version", "2.2.13"}});
    if (!rec.waitAttached(1, 30000)) {
        std::printf("the reader did not attach\n");
        return 0;
    }
    mgr.setTargetDeviceInfo();
    lib->reset(static_cast<size_t>(image.size()) / 59 + 4096);
    bench::readerPace(sim, true);
    const auto start = Clock::now();
    const double cpuStart = bench::processCpuSeconds();
    mgr.updateTargetDeviceFirmware(false);
    if (!rec.waitFinished(1, 60 * 60 * 1000) || rec.lastResult() != RESULT_SUCCESS) {
        std::printf("upgrade did not succeed (result %d, cause %d)\n", rec.lastResult(), mgr.getSwCause());
        return 0;
    }
    const double cpu = bench::processCpuSeconds() - cpuStart;
    const bench::FlashCounts counts = lib->take();
    const bench::ReaderPace pace = bench::readerPace(sim, false);

    // The upgrade ends with its last log line; the signal reaches this thread later.
    std::vector<Event> events = log.events();
    auto end = Clock::now();
    for (const Event& e : events)
        if (e.text.contains(QLatin1String("Upgrade finished with validated UOM")))
            end = e.when;
    for (Event& e : readerEvents(sim))
        events.push_back(std::move(e));
    FILE* out = timelinePath ? std::fopen(timelinePath, "w") : nullptr;
    const Timeline t = split(std::move(events), start, end, out);
    if (out)
        std::fclose(out);

    // Floors and fixed waits, at the time scale in force.
    const double scale = ryn::timeScale();
    const double transferFloor = (counts.exchanges - counts.erases) * bench::kExchangeFloorSeconds;
    double fixed[BucketCount] = {};
    for (int b = 0; b < BucketCount; ++b)
        fixed[b] = kBuckets[b].nominalSeconds * scale * t.occurrences[b];
    fixed[Erase] = counts.erases * (kBuckets[Erase].nominalSeconds * scale + bench::kExchangeFloorSeconds);
    // The head start is a fixed 1 s from the worker's start; what the bootloader
    // download left of it is all of it that shows.
    fixed[HeadStart] = t.seconds[HeadStart];
    double mandated = 0;
    for (double f : fixed)
        mandated += f;

    std::printf("whole upgrade, %d-byte firmware image, paced reader%s: %.2f s\n", int(image.size()),
                quick ? " (--quick)" : "", t.total);
    std::printf("  %d flash requests (%d sector erases, %d writes of %lld data bytes); host CPU %.2f s, %.2f %% of "
                "one core\n",
                counts.exchanges, counts.erases, counts.writes, static_cast<long long>(counts.dataBytes), cpu,
                100 * cpu / t.total);
    double sum = 0;
    for (int b : {Transfer, TextDialogue, Erase, StartDelay, ConfigDelay, HeadStart, ReaderOff, Discovery, SessionDelay,
                  AttachSequence, Settle, HostWork}) {
        printBucket(t, static_cast<Bucket>(b), b == Transfer ? "floor" : "fixed", b == Transfer ? transferFloor : fixed[b]);
        sum += t.seconds[b];
    }
    std::printf("  %-27s %8.2f s (the buckets add up to the whole)\n", "sum", sum);
    bench::printAgainstFloor("transfer / its floor", t.seconds[Transfer], transferFloor);
    bench::printAgainstFloor("whole / floor + fixed waits", t.total, transferFloor + mandated);
    std::printf("  the transfer floor is %.1f %% of the whole\n", 100 * transferFloor / t.total);
    const bench::HostShare share = bench::hostShare(lib->exchanges(), pace);
    std::printf("  host CPU per flash request %.1f us (the whole upgrade's CPU over its flash requests)\n",
                counts.exchanges > 0 ? cpu / counts.exchanges * 1e6 : 0.0);
    bench::printHostShare(share, pace, t.total, "whole upgrade");
    std::printf("    of the transfer: %.2f %%; its ticks lost %.2f s of the %.2f s above its floor\n",
                t.seconds[Transfer] > 0 ? 100 * share.turnaroundSeconds / t.seconds[Transfer] : 0.0,
                share.ticksLost / 1000.0, t.seconds[Transfer] - transferFloor);
    return 0;
}
