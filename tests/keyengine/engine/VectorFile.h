#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Published test vectors from Debian's python3-cryptography-vectors (NIST CAVP
// response files and RFC vectors), read where dpkg installed them.
namespace keytest {

// The package's cryptography_vectors folder, found through `dpkg -L`; empty when
// the package is not installed.
std::string vectorsRoot();

// One vector: its "NAME = value" lines (names upper-cased), the "[NAME = value]"
// section lines in force above it ("[ENCRYPT]" as DIRECTION = ENCRYPT, a block
// without COUNT as section values), and a bare "FAIL" line as FAIL = "1".
using Vector = std::map<std::string, std::string>;
// The vectors of a file under the root; a vector ends at a blank line.
std::vector<Vector> readVectors(const std::string& relativePath);

std::vector<uint8_t> hex(const std::string& text);

} // namespace keytest
