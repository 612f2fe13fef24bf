#pragma once

#include "KeyBytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Every operating-system call of the key engine.
namespace platform_keyengine {

// Fills the buffer from getrandom(2), looping until it is full; false on failure.
bool randomBytes(uint8_t* buffer, size_t length);

// The user's profile folder: $HOME, created (mode 0700) when missing; empty when
// HOME is unset or empty, or the folder cannot be made.
std::string profileFolder();

enum class ReadResult { Ok, Missing, Unreadable, TooLarge };
// Reads a whole regular file of at most `limit` bytes.
ReadResult readWholeFile(const std::string& path, size_t limit, KeyBytes::Buffer* out);

// Replaces the file: writes a temporary file (mode 0600) in the same folder,
// flushes it to disk and renames it over `path`. On any failure the old file
// stays as it was and the temporary file is removed.
bool replaceFile(const std::string& path, const uint8_t* data, size_t size);

} // namespace platform_keyengine
