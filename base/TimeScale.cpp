/*
 * Reads RYN_TIME_SCALE once, on first use, into a function-local static, and multiplies nominal
 * waits by it. A refused value is printed to standard error once and leaves the factor at 1.
 */
#include "TimeScale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ryn {
namespace {

struct Scale {
    double factor = 1.0;
    std::string problem;
};

Scale readScale()
{
    Scale s;
    const char* text = std::getenv("RYN_TIME_SCALE");
    if (!text || !*text)
        return s;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Refuses trailing text, infinities, NaN, zero and negative numbers, such as "0.5x" or "-2".
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
        s.problem = std::string("RYN_TIME_SCALE=\"") + text
                    + "\" is not a positive number; using 1";
        std::fprintf(stderr, "%s\n", s.problem.c_str());
        return s;
    }
    s.factor = value;
    return s;
}

const Scale& scale()
{
    static const Scale s = readScale();
    return s;
}

} // namespace

double timeScale() { return scale().factor; }

std::chrono::milliseconds scaled(std::chrono::milliseconds nominal)
{
    // Zero and negative waits pass through unscaled.
    if (nominal.count() <= 0)
        return nominal;
    // Rounded up, with a floor of 1 ms: 100 ms at a scale of 0.001 gives ceil(0.1) = 1 ms.
    const double ms = std::ceil(static_cast<double>(nominal.count()) * timeScale());
    return std::chrono::milliseconds(ms < 1.0 ? 1 : static_cast<long long>(ms));
}

int scaledMs(int nominalMs)
{
    return static_cast<int>(scaled(std::chrono::milliseconds(nominalMs)).count());
}

const char* timeScaleProblem() { return scale().problem.c_str(); }

} // namespace ryn
