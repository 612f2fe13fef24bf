/*
 * Measures how a paced download's time divides between the host and the reader. readerPace asks
 * the simulator for its pacing statistics over a JSON request; it is called with reset before a
 * download and without reset after it. hostShare walks CountingLib's write exchanges in send order
 * and pairs each write with the write before it. For each pair it sums the host's turnaround and
 * the time spent waiting on the reader, and it counts the 1 ms ticks lost on the reader's grid.
 * printHostShare reports these figures and splits the waiting ticks among the reader, its wake-ups
 * and the rest.
 */
#include "HostShare.h"

#include "SimReader.h"

#include <QJsonObject>

#include <cmath>
#include <cstdio>

namespace bench {

namespace {

constexpr int64_t kTickNs = 1000000;

// Tick index of the first grid tick at or after t, and of the last at or before it.
int64_t tickAtOrAfter(int64_t t, int64_t origin)
{
    const int64_t d = t - origin;
    // Ceiling division that works for both signs: d = 1 ns gives 1, d = 1 ms gives 1, d = -1 ns
    // gives 0, and d = -1.5 ms gives -1.
    return d >= 0 ? (d + kTickNs - 1) / kTickNs : -((-d) / kTickNs);
}
int64_t tickAtOrBefore(int64_t t, int64_t origin)
{
    // Floor, taken as the negated ceiling of the mirrored time: 2.05 ms past the origin becomes
    // -2.05 ms, whose ceiling is -2, so the result is tick 2.
    return -tickAtOrAfter(-t, -origin);
}

} // namespace

ReaderPace readerPace(ryn::test::SimReader& sim, bool reset)
{
    ReaderPace p;
    const QJsonObject r = sim.request({{"op", "pace_stats"}, {"reset", reset}});
    // A failed request leaves known false and every field 0, and hostShare then skips the tick
    // figures.
    if (!r.value("ok").toBool())
        return p;
    p.known = true;
    // The simulator gives its origin in seconds, and it is rounded to steady-clock nanoseconds.
    p.originNs = std::llround(r.value("origin").toDouble() * 1e9);
    p.sleeps = r.value("sleeps").toVariant().toLongLong();
    p.lateMedianUs = r.value("late_median_us").toDouble();
    p.lateP99Us = r.value("late_p99_us").toDouble();
    p.lateMaxUs = r.value("late_max_us").toDouble();
    p.replies = r.value("replies").toVariant().toLongLong();
    p.replyTicksLost = r.value("reply_ticks_lost").toVariant().toLongLong();
    p.replyTicksLostWaking = r.value("reply_ticks_lost_waking").toVariant().toLongLong();
    p.replySendTicksLate = r.value("reply_send_ticks_late").toVariant().toLongLong();
    return p;
}

HostShare hostShare(const std::vector<WriteExchange>& writes, const ReaderPace& pace)
{
    HostShare h;
    h.ticked = pace.known;
    std::vector<int64_t> turnaround, waiting, toWorker, sendCall;
    for (auto* v : {&turnaround, &waiting, &toWorker, &sendCall})
        v->reserve(writes.size());
    for (size_t i = 1; i < writes.size(); ++i) {
        const WriteExchange& before = writes[i - 1];
        const WriteExchange& next = writes[i];
        // A pair needs the later write to have followed a write's reply and the earlier write to
        // have a reply.
        if (!next.followsWrite || before.reply == 0)
            continue;
        ++h.pairs;
        // Unpaced, a reply may beat its send's return: no time waited.
        const int64_t waited = std::max<int64_t>(before.reply - before.sent, 0);
        waiting.push_back(waited);
        turnaround.push_back(next.sent - before.reply);
        toWorker.push_back(next.called - before.reply);
        sendCall.push_back(next.sent - next.called);
        h.waitingSeconds += static_cast<double>(waited) / 1e9;
        h.turnaroundSeconds += static_cast<double>(next.sent - before.reply) / 1e9;
        if (h.ticked) {
            // The request makes the first tick after it leaves; its reply is due
            // on the tick after that, and the next request on the tick after the
            // reply's.
            const int64_t requestTick = tickAtOrAfter(before.sent, pace.originNs);
            const int64_t replyTick = tickAtOrBefore(before.reply, pace.originNs);
            const int64_t nextTick = tickAtOrAfter(next.sent, pace.originNs);
            // Tick example: a request sent at 2.30 ms lands on tick 3, and its reply at 5.10 ms on
            // tick 5, so 5-3-1 = 1 tick is lost waiting. The next send at 6.40 ms lands on tick 7,
            // so 7-5-1 = 1 tick is lost in the host's turn. Negative gaps count as 0.
            h.ticksLostWaiting += std::max<int64_t>(replyTick - requestTick - 1, 0);
            h.ticksLostHost += std::max<int64_t>(nextTick - replyTick - 1, 0);
        }
    }
    h.ticksLost = h.ticksLostHost + h.ticksLostWaiting;
    h.turnaround = summarise(std::move(turnaround));
    h.waiting = summarise(std::move(waiting));
    h.toWorker = summarise(std::move(toWorker));
    h.sendCall = summarise(std::move(sendCall));
    return h;
}

void printHostShare(const HostShare& h, const ReaderPace& pace, double wholeSeconds, const char* whole)
{
    // A whole time of zero or less prints a share of 0 %.
    std::printf("    HOST'S SHARE: %.2f %% of the %s (reply-to-request time, sum %.3f s of %.2f s)\n",
                wholeSeconds > 0 ? 100 * h.turnaroundSeconds / wholeSeconds : 0.0, whole, h.turnaroundSeconds,
                wholeSeconds);
    std::printf("      host reply-to-request: %s\n", format(h.turnaround).c_str());
    std::printf("        to the worker's next send: %s\n", format(h.toWorker).c_str());
    std::printf("        the send itself:           %s\n", format(h.sendCall).c_str());
    std::printf("      waiting on the reader: %s, sum %.2f s\n", format(h.waiting).c_str(), h.waitingSeconds);
    // Unpaced runs, or a grid that could not be fetched, stop before the tick breakdown.
    if (!h.ticked)
        return;
    const auto share = [&](long long n) { return h.ticksLost > 0 ? 100.0 * double(n) / double(h.ticksLost) : 0.0; };
    // The reader counts every reply; writes are all but a handful of them.
    const long long reader = std::min(pace.replyTicksLost - pace.replyTicksLostWaking, h.ticksLostWaiting);
    const long long woken =
        std::min(pace.replyTicksLostWaking + pace.replySendTicksLate, h.ticksLostWaiting - reader);
    const long long rest = h.ticksLostWaiting - reader - woken;
    // Ticks are milliseconds, so dividing by 1000 gives seconds.
    std::printf("      ticks lost against 2 per exchange: %lld over %lld exchanges (%.2f s)\n", h.ticksLost, h.pairs,
                double(h.ticksLost) / 1000.0);
    const auto line = [&](const char* what, long long n) {
        std::printf("        %-72s %7lld  %5.1f %%\n", what, n, share(n));
    };
    line("in the host's turn (its next request missed the tick after the reply)", h.ticksLostHost);
    line("while the host waited on the reader, of which", h.ticksLostWaiting);
    line("  the simulated reader's own work (a reply left after its tick)", reader);
    line("  the machine: the simulator woken a whole tick late", woken);
    line("  the machine: the rest (I/O wake-ups of host and reader, the kernel)", rest);
    std::printf("      the machine's wake-up tail, the simulator's sleeps past their tick: median <= %.0f / p99 <= %.0f / "
                "max %.0f us (%lld sleeps)\n",
                pace.lateMedianUs, pace.lateP99Us, pace.lateMaxUs, pace.sleeps);
}

} // namespace bench
