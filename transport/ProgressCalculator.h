#pragma once

// Turns a position inside a multi-step download into one percentage through a
// table of step weights (percent per step).

#include <vector>

class ProgressCalculator
{
public:
    ProgressCalculator(int steps, const unsigned* weights);

    // The weights of the steps before step, plus percent of step's own weight.
    unsigned progressAtPercent(int step, unsigned percent) const;
    // The weights of the steps before step, plus done/total of step's own weight.
    unsigned progressAt(int step, long long done, long long total) const;

private:
    unsigned base(int step) const;
    std::vector<unsigned> m_weights;
};

// The step tables of the two download workers.
namespace progress {
constexpr unsigned kBootloaderWeights[] = {100};
// 0 reader CRC report, 1 font, 2 bitmap, 3 strings, 4 header,
// 5 program block (new style), 6 program block and user data (old style).
constexpr unsigned kFirmwareWeights[] = {14, 29, 10, 13, 1, 13, 10};
enum FirmwareStep { StepCrcReport, StepFont, StepBitmap, StepStrings, StepHeader, StepProgram, StepOldStyle };
} // namespace progress
