#pragma once

// The transport facade with counters on its flash requests: what a download really
// exchanged (for its floor) and the host's turnaround per write, into storage sized
// up front so the counting itself neither allocates nor logs per chunk.
//
// Threads: requests leave on the download worker, replies arrive on the device
// layer's I/O thread; read the counters after the download's end report, or with
// take() between downloads.

#include "BenchCommon.h"

#include "FWUpdateLib.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace bench {

struct FlashCounts
{
    int exchanges = 0; // requests that get a reply
    int erases = 0;
    int writes = 0;    // flash writes and firmware records
    int64_t dataBytes = 0;
    Clock::time_point firstWrite{};
    Clock::time_point lastWriteReply{};
};

class CountingLib : public FWUpdateLib
{
public:
    using FWUpdateLib::FWUpdateLib;

    // Starts a new count with room for `turnarounds` samples.
    void reset(size_t turnarounds = 0);
    // The counts since the last reset or take, and starts counting afresh.
    FlashCounts take();
    // The turnarounds since reset, in nanoseconds.
    std::vector<int64_t> turnaroundsNs() const;

    void OnReadBriselMessage(int index, unsigned char* frame, int length) override;

protected:
    bool sendFlashRequest(int handle, unsigned char code, const unsigned char* payload, int length) override;

private:
    mutable std::mutex m_mutex; // m_counts between downloads
    FlashCounts m_counts;
    std::vector<int64_t> m_turnaroundNs;
    size_t m_turnarounds = 0;
    std::atomic<int64_t> m_lastReply{0};
    std::atomic<int64_t> m_lastWriteReply{0};
};

} // namespace bench
