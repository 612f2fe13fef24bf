#pragma once

// The time between the replies of a transfer's chunks: the longest gap is kept for
// the transfer's counters, and a new longest one over 100 ms is logged as unusually
// long. Used on the download worker only.

#include <chrono>
#include <cstdint>

class ChunkTimer
{
public:
    // Measures the next gap from now; the longest so far is kept.
    void restart() { m_last = std::chrono::steady_clock::now(); }
    // A chunk's reply came: the gap since the previous one (or the restart).
    void chunkDone();
    int64_t longestMs() const { return m_longestMs; }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    int64_t m_longestMs = 0;
};
