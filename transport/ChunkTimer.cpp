/*
 * Tracks the longest gap between chunk replies, warning only when a new longest gap exceeds 100
 * ms.
 */
#include "ChunkTimer.h"

#include "base/QsLog.h"

namespace {

constexpr int64_t kSlowChunkMs = 100;

} // namespace

void ChunkTimer::chunkDone()
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const int64_t elapsed = duration_cast<milliseconds>(now - m_last).count();
    m_last = now;
    // A gap no longer than the longest so far is neither kept nor logged.
    if (elapsed <= m_longestMs)
        return;
    m_longestMs = elapsed;
    if (elapsed > kSlowChunkMs)
        QLOG_WARN().nospace() << "Unusually long elapsed time: " << elapsed << " msec";
}
