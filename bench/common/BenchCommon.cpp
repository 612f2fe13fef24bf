/*
 * Turns timed samples into a microsecond summary and prints measured times beside their floors. It
 * also reads this process's CPU time and handles the command line. checkOptions walks the whole
 * argv once and reports --help, unknown options and missing values. numberOption, hasFlag and
 * optionText then look names up by a plain scan of argv, each on its own.
 */
#include "BenchCommon.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

Summary summarise(std::vector<int64_t> samplesNs)
{
    Summary s;
    s.count = samplesNs.size();
    // Empty input gives count 0 and all four figures 0.
    if (samplesNs.empty())
        return s;
    // The sort works on this function's own by-value copy of the samples. Each quantile is the
    // sorted sample at index q*(n-1), truncated. With 10 samples the median takes index 4 (the
    // lower middle), and p99 takes index 8 (0.99*9 = 8.91), the second largest. The division by
    // 1000 turns ns into us.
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
    // snprintf cuts the text at 159 characters rather than overrun the buffer.
    char text[160];
    std::snprintf(text, sizeof text, "min %.1f / median %.1f / p99 %.1f / max %.1f us (%zu samples)", s.min,
                  s.median, s.p99, s.max, s.count);
    return text;
}

void printAgainstFloor(const char* label, double measuredSeconds, double floorSeconds)
{
    // A measured time of zero or less prints a ratio of 0 instead of dividing by it.
    std::printf("  %-40s %9.2f s   floor %9.2f s   floor/measured %.3f\n", label, measuredSeconds, floorSeconds,
                measuredSeconds > 0 ? floorSeconds / measuredSeconds : 0.0);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int checkOptions(int argc, char** argv, const char* usage, const std::vector<Option>& options)
{
    // Arguments are checked left to right, so an unknown option placed before --help returns 2 and
    // the help is never printed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s\n\noptions:\n", usage);
            for (const Option& o : options) {
                char left[64];
                std::snprintf(left, sizeof left, "%s%s%s", o.name, o.value ? " " : "", o.value ? o.value : "");
                std::printf("  %-22s %s\n", left, o.help);
            }
            std::printf("  %-22s %s\n", "--help", "this text");
            return 0;
        }
        const Option* known = nullptr;
        // If two entries share a name, the last one matching wins.
        for (const Option& o : options)
            if (std::strcmp(argv[i], o.name) == 0)
                known = &o;
        if (!known) {
            std::fprintf(stderr, "%s: unknown option '%s' (--help lists the options)\n", argv[0], argv[i]);
            return 2;
        }
        // A value-taking option steps over its value, so the value is not itself checked as an
        // option.
        if (known->value && ++i >= argc) {
            std::fprintf(stderr, "%s: %s needs a value (%s)\n", argv[0], known->name, known->value);
            return 2;
        }
    }
    return -1;
}

bool numberOption(int argc, char** argv, const char* name, long long fallback, long long least, long long* value)
{
    const char* text = optionText(argc, argv, name);
    if (!text) {
        *value = fallback;
        return true;
    }
    char* end = nullptr;
    // errno is cleared so that an out-of-range strtoll (ERANGE) can be told apart. Empty text,
    // trailing characters ("12k"), overflow and values below least are all rejected, and *value
    // keeps the parsed number even then.
    errno = 0;
    *value = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || *value < least) {
        std::fprintf(stderr, "%s: %s wants a whole number of at least %lld, not '%s'\n", argv[0], name, least, text);
        return false;
    }
    return true;
}

bool hasFlag(int argc, char** argv, const char* name)
{
    // Any argv entry equal to name counts, wherever it stands.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

const char* optionText(int argc, char** argv, const char* name, const char* fallback)
{
    // i + 1 < argc: a name in the last position has no value after it and yields fallback. The
    // first occurrence wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

} // namespace bench
