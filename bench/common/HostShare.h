#pragma once

// Whose time a paced download spent: the host's own (from a write's reply arriving
// to the next write leaving), the time it waited on the reader, and the 1 ms ticks
// each of them lost against the floor, on the simulated reader's own grid. The
// simulator says how late it ran itself (its work, and its sleeps' overshoot: the
// machine's wake-up tail), so the three are named apart.

#include "BenchCommon.h"
#include "CountingLib.h"

#include <vector>

namespace ryn::test {
class SimReader;
}

namespace bench {

// The simulated reader's account of its paced link since its last reset.
struct ReaderPace
{
    bool known = false;
    int64_t originNs = 0; // its 1 ms grid, on the steady clock
    long long sleeps = 0;
    double lateMedianUs = 0, lateP99Us = 0, lateMaxUs = 0; // sleeps' overshoot past their tick
    long long replies = 0;
    long long replyTicksLost = 0;       // a reply left after the tick following its request's
    long long replyTicksLostWaking = 0; // ... because the reader woke a whole tick late for the request
    long long replySendTicksLate = 0;   // whole ticks the reader woke late to send a reply on its tick
};
// Asks the simulator; reset starts its count afresh.
ReaderPace readerPace(ryn::test::SimReader& sim, bool reset);

struct HostShare
{
    Summary turnaround;      // a write's reply handed to the host -> the next write sent
    double turnaroundSeconds = 0;
    Summary toWorker;        // ... of it, to the download worker asking for the next send (its wake-up, the next chunk)
    Summary sendCall;        // ... of it, the send itself (framing, the write to the reader)
    Summary waiting;         // a write sent -> its reply handed to the host
    double waitingSeconds = 0;
    long long pairs = 0;     // writes that followed a write's reply
    bool ticked = false;     // the tick figures below are known (paced, grid known)
    long long ticksLost = 0; // against two ticks per exchange, over the pairs
    long long ticksLostHost = 0;    // the next write left after the tick following its reply's
    long long ticksLostWaiting = 0; // the reply came after the tick following its request's
};
HostShare hostShare(const std::vector<WriteExchange>& writes, const ReaderPace& pace);

// The host's share of `wholeSeconds` (the headline), its reply-to-request times,
// and the lost ticks split between the host, the simulated reader and the machine.
void printHostShare(const HostShare& h, const ReaderPace& pace, double wholeSeconds, const char* whole);

} // namespace bench
