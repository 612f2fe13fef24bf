#pragma once

#include <cstddef>

// The system's cryptographic random source (getrandom(2) on Linux).
namespace platform_random {

// Fills buffer with length random bytes. 0, or the errno of the failure: ENOSYS
// when the source is not available, another value when drawing failed.
int generate(unsigned char* buffer, size_t length);

} // namespace platform_random
