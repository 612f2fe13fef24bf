#pragma once

// Process-wide settings of the entry points that the layer's classes read.
namespace ZIVInterface {
bool AdvisoryCheckDisabled();
}
