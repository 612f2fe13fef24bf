/*
 * Copies the step weight table at construction. It turns either a percent of a step, or a
 * done/total pair within a step, into one overall figure: the sum of the earlier steps' weights
 * plus a truncated share of the current step's weight. A step outside the table gives 0.
 */
#include "ProgressCalculator.h"

#include <cstddef>

ProgressCalculator::ProgressCalculator(int steps, const unsigned* weights)
    : m_weights(weights, weights + (steps > 0 ? steps : 0))
{
}

unsigned ProgressCalculator::base(int step) const
{
    unsigned sum = 0;
    // There is no bounds check here; both callers check step first.
    for (int i = 0; i < step; ++i)
        sum += m_weights[static_cast<std::size_t>(i)];
    return sum;
}

// Single precision on purpose: the percentages shown depend on its truncation.
unsigned ProgressCalculator::progressAtPercent(int step, unsigned percent) const
{
    if (step < 0 || step >= static_cast<int>(m_weights.size()))
        return 0;
    const unsigned weight = m_weights[static_cast<std::size_t>(step)];
    unsigned value = base(step);
    if (percent >= 1 && percent <= 100 && weight != 0)
        value += static_cast<unsigned>(static_cast<float>(weight) / 100.0f * static_cast<float>(percent));
    return value;
}

unsigned ProgressCalculator::progressAt(int step, long long done, long long total) const
{
    if (step < 0 || step >= static_cast<int>(m_weights.size()))
        return 0;
    const unsigned weight = m_weights[static_cast<std::size_t>(step)];
    unsigned value = base(step);
    // A total of 0 or less fails done <= total whenever done >= 1, so the code never divides by
    // zero. For example, step 5 (weight 13) with done 1 of 3 gives 33.3 * 0.13 = 4.33, truncated
    // to 4, plus base 67, for 71.
    if (done >= 1 && done <= total && weight != 0) {
        const float share = static_cast<float>(done) / static_cast<float>(total);
        value += static_cast<unsigned>(share * 100.0f * (static_cast<float>(weight) / 100.0f));
    }
    return value;
}
