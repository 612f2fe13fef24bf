#pragma once

#include <vector>

// Process-wide settings of the entry points that the layer's classes read.
namespace ZIVInterface {
bool AdvisoryCheckDisabled();
// The session types enabled so far, in order.
std::vector<int> EnabledSessionTypes();
}
