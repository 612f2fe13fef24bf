#include "BenchCommon.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

Summary summarise(std::vector<int64_t> samplesNs)
{
    Summary s;
    s.count = samplesNs.size();
    if (samplesNs.empty())
        return s;
    std::sort(samplesNs.begin(), samplesNs.end());
    const auto at = [&](double q) {
        return static_cast<double>(samplesNs[static_cast<size_t>(q * static_cast<double>(samplesNs.size() - 1))]) /
               1000.0;
    };
    s.min = at(0);
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.max = at(1);
    return s;
}

std::string format(const Summary& s)
{
    char text[160];
    std::snprintf(text, sizeof text, "min %.1f / median %.1f / p99 %.1f / max %.1f us (%zu samples)", s.min,
                  s.median, s.p99, s.max, s.count);
    return text;
}

void printAgainstFloor(const char* label, double measuredSeconds, double floorSeconds)
{
    std::printf("  %-40s %9.2f s   floor %9.2f s   floor/measured %.3f\n", label, measuredSeconds, floorSeconds,
                measuredSeconds > 0 ? floorSeconds / measuredSeconds : 0.0);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool hasFlag(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

const char* optionText(int argc, char** argv, const char* name, const char* fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

long long optionValue(int argc, char** argv, const char* name, long long fallback)
{
    const char* text = optionText(argc, argv, name);
    return text ? std::strtoll(text, nullptr, 10) : fallback;
}

} // namespace bench
