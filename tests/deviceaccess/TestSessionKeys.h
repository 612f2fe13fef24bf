#pragma once

#include <string>

// The raw development keys that the simulated authorised reader gets (its --keys
// file), matching the session key blobs built into the layer of this test.
namespace testkeys {
std::string keysFile();
}
