#pragma once

// What the wizard program does with a stop signal (SignalWatcher::received).
//
// SIGHUP while the reader is being written is ignored, as Escape is: the terminal
// going away is no reason to leave a reader half written. Otherwise, and always for
// SIGINT and SIGTERM, the program stops in order: a running attempt ends through
// the manager's abort as a failure, its status report is written (not posted), a
// running download and the device side stop (the reader's lock files go), and the
// event loops end with 128 + the signal's number (Application::stop: a page whose
// modal box or wait the signal interrupted sees the program stopping and leaves);
// main then lets the computer sleep again and releases the upgrade mutex. The
// reader's resume record lets the next start finish. Without a wizard (a stop while
// the advisory lock's warning box waits) only the box's loop ends: nothing else was
// started. GUI thread only.

class Wizard;

namespace ryn {

void stopOnSignal(int signalNumber, const Wizard* wizard);

} // namespace ryn
