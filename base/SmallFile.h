#pragma once

// Reading a small file that the user or another program controls (/proc, sysfs,
// /etc/os-release): never more than a bound, however large the file is, and never
// waiting on a pipe put in its place. No Qt, so the device layer can use it too.

#include <cstddef>
#include <optional>
#include <string>

namespace ryn {

// The file's first `limit` bytes at most (all of a shorter file); nothing when it
// cannot be opened or read.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit);

} // namespace ryn
