// One whole upgrade (identification, bootloader, a 1 MiB synthetic firmware image,
// configuration, final settings, reboot) through the manager and the whole stack,
// against the simulated reader paced at one report per millisecond each way.
// Prints the time spent in fixed waits, in restarts, in the downloads and in the
// two text dialogues, and the downloads against the stop-and-wait floor of that
// pacing (one 59-byte flash write or one 62-byte record per 2 ms).
// RYN_TIME_SCALE scales the fixed waits (default 1, the product's own).

#include "ManagerHarness.h"

#include "upgrade/FWUpdateLibTransport.h"

#include "FWUpdateLib.h"
#include "ImageBuilder.h"
#include "base/QsLog.h"
#include "SimReader.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace ryn::test {
void isolateEnvironment();
}

using namespace std::chrono;
using ryn::test::SimReader;

namespace {

// Log lines with the moment they were written.
class Timeline
{
public:
    Timeline()
    {
        QsLogging::LogManager::instance().setLevel(QsLogging::DebugLevel);
        m_destination = std::make_shared<QsLogging::FunctorDestination>([this](const QString& line, QsLogging::Level) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(steady_clock::now(), line);
        });
        QsLogging::LogManager::instance().addDestination(m_destination);
    }
    ~Timeline() { QsLogging::LogManager::instance().removeDestination(m_destination); }

    // Moments of every line containing `text`, in order.
    std::vector<steady_clock::time_point> at(const char* text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<steady_clock::time_point> found;
        for (const auto& [when, line] : m_lines) {
            if (line.contains(QLatin1String(text)))
                found.push_back(when);
        }
        return found;
    }

    // Seconds from each line with `from` to the next line with `to`, summed.
    double span(const char* from, const char* to) const
    {
        const auto starts = at(from);
        const auto ends = at(to);
        double total = 0;
        for (const auto& start : starts) {
            for (const auto& end : ends) {
                if (end >= start) {
                    total += duration<double>(end - start).count();
                    break;
                }
            }
        }
        return total;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<steady_clock::time_point, QString>> m_lines;
    QsLogging::DestinationPtr m_destination;
};

int chunks(double bytes, double perChunk)
{
    return static_cast<int>(std::ceil(bytes / perChunk));
}

} // namespace

int main(int argc, char** argv)
{
    ryn::test::isolateEnvironment();
    QCoreApplication app(argc, argv);

    using namespace ryn::imagebuild;
    FirmwareOptions fw;
    fw.version = QStringLiteral("2.4.8");
    fw.bodySize = 576 * 1024; // with the UI data area about 1 MiB in all
    fw.fontSize = 128 * 1024;
    fw.bitmapSize = 192 * 1024;
    fw.stringsSize = 64 * 1024 - 400;
    QByteArray image;
    QString error;
    if (!buildFirmware(fw, &image, &error)) {
        std::printf("image: %s\n", qPrintable(error));
        return 1;
    }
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

    Timeline timeline;
    auto lib = std::make_shared<FWUpdateLib>(&FwUpdateMgr::deviceAttachThunk, &FwUpdateMgr::deviceDetachThunk);
    FwUpdateMgr mgr(makeFWUpdateLibTransport(lib), matrix);
    mgrtest::SignalRecorder rec(&mgr);
    mgr.startHid();
    sim.plug("SNBENCH", {{"version", "2.2.13"}});
    if (!rec.waitAttached(1, 30000)) {
        std::printf("the reader did not attach\n");
        return 1;
    }
    mgr.setTargetDeviceInfo();
    const auto start = steady_clock::now();
    mgr.updateTargetDeviceFirmware(false);
    if (!rec.waitFinished(1, 30 * 60 * 1000) || rec.lastResult() != RESULT_SUCCESS) {
        std::printf("upgrade did not succeed (result %d, cause %d)\n", rec.lastResult(), mgr.getSwCause());
        return 1;
    }
    const double total = duration<double>(steady_clock::now() - start).count();

    // Fixed waits of the manager.
    const double startWait =
        timeline.span("Locking device lock and waiting 4 seconds", "Start update by requesting brandname");
    const double configWait =
        timeline.span("configuration lines.", "Slept 5 seconds to allow the reader finish reboot");
    const double attachWaits = timeline.span("Device attached, id", "Slept for a short period");
    // The reader away from the bus, and its reattach, for the three restarts.
    const double restarts = timeline.span("Finished save boot loader", "Expected attach while update in progress") +
                            timeline.span("Progress complete", "Correct version, start updating configuration") +
                            timeline.span("Valid UOM reset, reboot", "We need to confirm UOM set correctly");
    const double bootloader = timeline.span("We have a boot loader to update", "Sending down command to save bootloader");
    const double firmware = timeline.span("Start firmware upgrade for device", "Progress complete");
    const double identification =
        timeline.span("Start update by requesting brandname", "Validated that UOM is set to invalid");
    const double configuration =
        timeline.span("Slept 5 seconds to allow the reader finish reboot", "Valid UOM reset, reboot") +
        timeline.span("We need to confirm UOM set correctly", "Upgrade finished with validated UOM");

    // Stop-and-wait floor at one report per millisecond: a request and its reply per chunk.
    const double bootFloor = chunks(6144, 59) * 0.002;
    const double sectionBytes = fw.fontSize + fw.bitmapSize + fw.stringsSize + kHeaderAreaSize;
    const double fwFloor = (chunks(fw.bodySize + kBlockHeadSize, 62) + chunks(sectionBytes, 59)) * 0.002;

    std::printf("whole upgrade, %d-byte firmware image, paced reader: %.2f s\n", int(image.size()), total);
    std::printf("  fixed waits      %7.2f s  (start %.2f, configuration %.2f, attach settling %.2f)\n",
                startWait + configWait + attachWaits, startWait, configWait, attachWaits);
    std::printf("  restarts         %7.2f s  (three, off the bus and back)\n", restarts);
    std::printf("  downloads        %7.2f s  (bootloader %.2f, firmware %.2f)\n", bootloader + firmware, bootloader,
                firmware);
    std::printf("  text dialogues   %7.2f s  (identification %.2f, configuration and final settings %.2f)\n",
                identification + configuration, identification, configuration);
    std::printf("  download floor   %7.2f s  ratio %.3f (floor / measured; bootloader %.3f, firmware %.3f)\n",
                bootFloor + fwFloor, (bootFloor + fwFloor) / (bootloader + firmware), bootFloor / bootloader,
                fwFloor / firmware);
    return 0;
}
