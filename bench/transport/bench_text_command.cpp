// Text command figures against the simulated reader over the whole stack
// (facade, framed transport, device layer, HID seam): round trip of "$uom?"
// (min, median, 99th percentile, max) and commands per second, unpaced and paced at one
// report per millisecond each way. Count: BENCH_TEXT_COMMANDS (default 300).

#include "BenchCommon.h"

#include "FWUpdateLib.h"
#include "base/QsLog.h"
#include "SimReader.h"

#include <QCoreApplication>

#include <algorithm>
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

// State shared under the mutex between the library callbacks and main's waits. attached stays -1
// until a reader attaches, and answers counts every answer so that a wait can tell a new answer
// from an earlier one.
struct Run
{
    std::mutex mutex;
    std::condition_variable changed;
    int attached = -1;
    int answers = 0;
    int lastStatus = -1;
} g_run;

void onAttach(int index)
{
    std::lock_guard<std::mutex> lock(g_run.mutex);
    g_run.attached = index;
    g_run.changed.notify_all();
}

void onDetach(int) {}

void onAnswer(int, int status, unsigned char*)
{
    std::lock_guard<std::mutex> lock(g_run.mutex);
    ++g_run.answers;
    g_run.lastStatus = status;
    g_run.changed.notify_all();
}

// One command and its answer; the round trip, or a negative duration on failure.
microseconds roundTrip(FWUpdateLib& lib, int index)
{
    // The count is read before sending, so the wait below accepts only an answer that arrives
    // after this command.
    int before;
    {
        std::lock_guard<std::mutex> lock(g_run.mutex);
        before = g_run.answers;
    }
    const auto start = steady_clock::now();
    if (lib.sendCommand("$uom?\n", &onAnswer, index) != FWUpdateLib::kStarted)
        return microseconds(-1);
    std::unique_lock<std::mutex> lock(g_run.mutex);
    // Failure is a start result other than kStarted, no answer within 10 s, or a status other than
    // 1.
    if (!g_run.changed.wait_for(lock, seconds(10), [&] { return g_run.answers > before; }) || g_run.lastStatus != 1)
        return microseconds(-1);
    return duration_cast<microseconds>(steady_clock::now() - start);
}

// Runs count round trips back to back. The first failure prints its index and ends the run with no
// figures. Commands per second is count over the whole loop, so 300 commands in 1.5 s give 200.
void measure(FWUpdateLib& lib, int index, int count, const char* label)
{
    std::vector<int64_t> times;
    times.reserve(static_cast<size_t>(count));
    const auto start = steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const microseconds t = roundTrip(lib, index);
        if (t.count() < 0) {
            std::printf("%s: command %d failed\n", label, i);
            return;
        }
        // Stored in nanoseconds for bench::summarise, converted from the microsecond round trip.
        times.push_back(duration_cast<nanoseconds>(t).count());
    }
    const double seconds = duration<double>(steady_clock::now() - start).count();
    std::printf("%-8s %8.1f commands/s, round trip %s\n", label, count / seconds,
                bench::format(bench::summarise(times)).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // No options; BENCH_TEXT_COMMANDS sets the commands per run.
    if (const int exitCode = bench::checkOptions(
            argc, argv,
            "bench_text_command: \"$uom?\" and its answer against the simulated reader, unpaced and paced:\n"
            "commands per second and the round trip. BENCH_TEXT_COMMANDS=N commands per run (default 300).",
            {});
        exitCode >= 0)
        return exitCode;
    ryn::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    // Only errors are logged while measuring.
    QsLogging::LogManager::instance().setLevel(QsLogging::ErrorLevel);
    const char* countText = std::getenv("BENCH_TEXT_COMMANDS");
    // A count of zero, a negative count or unparsable text becomes 1.
    const int count = countText ? std::max(1, std::atoi(countText)) : 300;

    SimReader::Options options;
    options.frameLog = false;
    SimReader sim(options);
    if (!sim.start()) {
        std::printf("simulated reader did not start: %s\n", qPrintable(sim.lastError()));
        return 1;
    }
    // Listening starts before the plug so that the attach callback sees the reader; main then
    // waits up to 20 s for its index, which both runs use.
    FWUpdateLib lib(&onAttach, &onDetach);
    lib.StartListening();
    if (!sim.plug("SNBENCH1")) {
        std::printf("plug failed\n");
        return 1;
    }
    {
        std::unique_lock<std::mutex> lock(g_run.mutex);
        if (!g_run.changed.wait_for(lock, seconds(20), [] { return g_run.attached >= 0; })) {
            std::printf("reader did not attach\n");
            return 1;
        }
    }
    measure(lib, g_run.attached, count, "unpaced");
    // The same attached reader, now paced, gives the second run.
    sim.setPacing(true);
    measure(lib, g_run.attached, count, "paced");
    lib.StopListening();
    sim.stop();
    return 0;
}
