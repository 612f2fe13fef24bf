#pragma once

// One-shot timers on one timer thread of the process.
typedef struct MITimerRecord* MITimerHandle;
typedef void (*MITimerCallback)(int type, void* argument);

namespace MITimer {

// Calls callback(type, argument) on the timer thread after `milliseconds`
// (taken as given; callers scale product waits). Null when no timer can be made.
MITimerHandle Timeout(unsigned int milliseconds, int type, MITimerCallback callback, void* argument);

// A timer cancelled before it fires never calls its callback; cancelling one
// that fired, or is firing now, has no effect (the cancel does not wait).
void CancelTimeout(MITimerHandle handle);

// As CancelTimeout, and when the timer's callback is running now on the timer
// thread, waits until it has returned (unless called from that callback itself).
// Call it with no lock held that the callback takes.
void CancelTimeoutAndWait(MITimerHandle handle);

} // namespace MITimer
