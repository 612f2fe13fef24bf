#pragma once

#include <string>

// A stand-in for the key engine's C interface (KeyEngine.h), linked into a test
// in place of the engine: a "blob" is the raw 16-byte key, derivation id 9 is
// the SP 800-108 counter-mode HMAC-SHA-256 KDF, algorithm 35 is CAST5-128 CTR
// with a one-byte little-endian counter, transform type 1 is the 8-byte CMAC.
// Any call can be made to fail, and calls are counted, so that every error path
// of the session cryptography can be reached.
namespace fakekeyengine {

// The (skip + 1)-th next call of the function (for example "KeyData_Derive")
// returns status instead of doing its work.
void failCall(const std::string& function, int status, int skip = 0);
// Calls of the function so far; reset() clears counts and pending failures.
int calls(const std::string& function);
void reset();

} // namespace fakekeyengine
