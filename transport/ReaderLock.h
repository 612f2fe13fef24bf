#pragma once

// The outcome of taking a reader's lock, as the device layer tells it; passed up
// unchanged to the upgrade manager, which answers each case differently.

namespace ryn::transport {

enum class LockResult {
    Taken,   // held by this process (also when it already was)
    Held,    // another program holds it, through every attempt made
    Gone,    // no such reader: it left before or during the wait
    Failed,  // anything else (the reader's session could not be set up)
    Stopped, // the device layer stopped during the wait: the program is stopping
};

} // namespace ryn::transport
