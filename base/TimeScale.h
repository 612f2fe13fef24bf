#pragma once

#include <chrono>

// One time scale for every fixed wait and time-out of the product. Tests set
// RYN_TIME_SCALE (a positive number, default 1) to run the waits faster; users
// never need it.
namespace ryn {

// The scale factor, read once from RYN_TIME_SCALE.
double timeScale();

// A wait of the product's nominal length, scaled (at least 1 ms for a non-zero wait).
std::chrono::milliseconds scaled(std::chrono::milliseconds nominal);
int scaledMs(int nominalMs);

// Why RYN_TIME_SCALE was refused, or an empty text when it was accepted or unset.
const char* timeScaleProblem();

} // namespace ryn
