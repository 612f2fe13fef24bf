#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Test-binary heap hooks. Link HeapWatch.cpp only into a test of its own: it
// replaces the global operator new and delete, and (outside the sanitizers)
// free and realloc themselves.
namespace heapwatch {

// A byte string the freed-block scan looks for, and what to call it in a failure.
struct Needle {
    std::string name;
    std::vector<uint8_t> bytes;
};

// While a Scan lives, every heap block freed (by free, by operator delete, by
// LibTomCrypt, or left behind by realloc) is searched for each needle before it
// goes back to the allocator.
class Scan {
public:
    explicit Scan(const std::vector<Needle>& needles);
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;
    // The names of the needles found in freed blocks so far, with their counts.
    std::string found() const;
    // The blocks freed since the scan began (shows that the hook sees them).
    size_t freedBlocks() const;
};

// While a Reuse lives, the first block of exactly `size` bytes released through
// operator delete is held back and handed to the next operator new of that
// size: what glibc's allocator often does, and AddressSanitizer never does.
class Reuse {
public:
    explicit Reuse(size_t size);
    ~Reuse();
    Reuse(const Reuse&) = delete;
    Reuse& operator=(const Reuse&) = delete;
    // True once a held block was handed out again.
    bool reused() const;
};

} // namespace heapwatch
