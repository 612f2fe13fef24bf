#pragma once

// The transport facade with counters on its flash requests: what a download really
// exchanged (for its floor), and when each flash write left the host and when its
// reply came back, into storage sized up front so the counting itself neither
// allocates nor logs per chunk.
//
// Threads: requests leave on the download worker, replies arrive on the device
// layer's I/O thread; read the counters after the download's end report, or with
// take() between downloads. A write's entry is filled by the worker, but for its
// reply time, which the I/O thread writes into the entry m_waiting names.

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

// One flash write as the host saw it, in steady-clock nanoseconds.
struct WriteExchange
{
    int64_t called = 0;        // the download worker asked for its request to be sent
    int64_t sent = 0;          // its request written to the reader
    int64_t reply = 0;         // its reply handed to the flash layer; 0: none seen
    bool followsWrite = false; // the request before it was a write, and it followed that one's reply
};

class CountingLib : public FWUpdateLib
{
public:
    using FWUpdateLib::FWUpdateLib;

    // Starts a new count with room for `writes` flash writes.
    void reset(size_t writes = 0);
    // The counts since the last reset or take, and starts counting afresh.
    FlashCounts take();
    // The writes since reset, in the order they left.
    std::vector<WriteExchange> exchanges() const;

    void OnReadBriselMessage(int index, unsigned char* frame, int length) override;

protected:
    WriteResult sendFlashRequest(int handle, unsigned char code, const unsigned char* payload, int length) override;

private:
    mutable std::mutex m_mutex; // m_counts between downloads
    FlashCounts m_counts;
    std::vector<WriteExchange> m_exchanges;
    size_t m_written = 0;                // entries of m_exchanges in use (worker)
    bool m_lastWasWrite = false;         // worker
    std::atomic<int64_t> m_waiting{-1};  // the write whose reply is due; -1: none
    std::atomic<int64_t> m_lastWriteReply{0};
};

} // namespace bench
