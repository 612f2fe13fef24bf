#pragma once

// Where a waiting flash request meets its reply.
//
// Threads: the download worker arms a slot, sends, waits and disarms; the device
// layer's I/O thread delivers replies; the input thread reports a reader gone.
// One std::mutex guards everything here; the worker is the only waiter and is
// woken once per completed reply.
//
// A reply is kept with its status in the slot of the request that waits for it,
// and is accepted only from the reader that request went to. Disarming clears the
// slot, so a late reply can never satisfy a later wait.

#include "FlashProtocol.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class FlashReplySlots
{
public:
    // Dropped: the reader stopped taking reports (it is closed, but still plugged).
    enum class Outcome { Answered, TimedOut, Gone, Dropped, Stopped };
    enum class Delivery { Completed, Partial, NoRequest, OtherReader, BadLength };

    struct Reply {
        uint8_t status = 0;
        int length = 0;
        std::array<uint8_t, flash::kMaxPayload> data{};
    };

    // Worker thread.
    void pin(int handle);                       // the reader of the download now starting
    bool pinnedGone() const;                    // its reader left (readerGone)
    void arm(flash::Slot slot);
    // A read request: replies append to dest until expected bytes are in.
    void armRead(uint8_t* dest, int expected);
    Outcome wait(flash::Slot slot, std::chrono::milliseconds timeout);
    Reply reply(flash::Slot slot) const;
    int readReceived() const;
    void disarm(flash::Slot slot);

    // I/O thread: a reply of `code`'s slot from reader `handle`.
    Delivery deliver(flash::Slot slot, int handle, const uint8_t* payload, int length);

    // Input thread (reader removed), the worker (a send found the reader gone) and
    // owner (shutting down): end waits at once.
    void readerGone(int handle);
    void readerDropped(int handle);
    void stop();
    bool stopped() const;

private:
    struct Entry {
        bool armed = false;
        bool answered = false;
        Reply reply;
    };
    Delivery deliverRead(const uint8_t* payload, int length);
    // Sets `mark` (a field of this object) and wakes the waiter, when handle is the pinned reader.
    void endWaits(int handle, bool& mark);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<Entry, flash::SlotCount> m_slots{};
    int m_handle = -1;
    bool m_gone = false;
    bool m_dropped = false;
    bool m_stopped = false;
    uint8_t* m_readDest = nullptr;
    int m_readExpected = 0;
    int m_readReceived = 0;
};
