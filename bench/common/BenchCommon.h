#pragma once

// What the benchmarks share: summaries of timed samples, the stop-and-wait floor of
// the simulated reader paced at one report per millisecond each way, and a few
// command-line options. Benchmarks print figures; they never fail.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Paced reader: a request and its one-report reply take two 1 ms USB frames.
constexpr double kExchangeFloorSeconds = 0.002;
// The transport's pause before each sector erase, before the time scale.
constexpr double kErasePauseSeconds = 0.1;

// Minimum, median, 99th percentile and maximum of samples in nanoseconds.
struct Summary
{
    size_t count = 0;
    double min = 0, median = 0, p99 = 0, max = 0; // microseconds
};
Summary summarise(std::vector<int64_t> samplesNs);
// "min 1.0 / median 2.0 / p99 3.0 / max 4.0 us (n samples)"
std::string format(const Summary& s);

// "label   measured s   floor s   floor/measured"; a ratio of 1 is the floor itself.
void printAgainstFloor(const char* label, double measuredSeconds, double floorSeconds);

// Options of the form "--name value" and "--name".
struct Option
{
    const char* name;  // "--bytes"
    const char* value; // what follows it ("N"); nullptr for a flag
    const char* help;
};
// Checks the command line against `options` before anything runs: "--help" (or
// "-h") prints `usage` and the options and gives 0, an unknown option or a missing
// value prints why and gives 2; -1 when the benchmark may run.
int checkOptions(int argc, char** argv, const char* usage, const std::vector<Option>& options);
// The whole number after `name`, else `fallback`; false (with a message) when the
// value is no number of at least `least`.
bool numberOption(int argc, char** argv, const char* name, long long fallback, long long least, long long* value);
bool hasFlag(int argc, char** argv, const char* name);
const char* optionText(int argc, char** argv, const char* name, const char* fallback = nullptr);

using Clock = std::chrono::steady_clock;
// CPU time of this process, all threads, in seconds.
double processCpuSeconds();
inline double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace bench
