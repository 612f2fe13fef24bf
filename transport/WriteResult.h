#pragma once

// The outcome of a write to a reader, as the device layer tells it. A write that
// fails because its reader has gone says so at once, before the reader's detach
// arrives, so that the layers above end what they do as the reader's leaving
// whichever of the two they meet first.

namespace ryn::transport {

enum class WriteResult {
    Sent,
    // The transport no longer serves the reader: it left (before the write, or the
    // write found it gone), or it stopped taking reports and was closed while it
    // stays plugged. The device layer's ZIVDeviceStillPlugged tells the two apart.
    Gone,
    Failed, // not sent for any other reason; the reader is still served
};

} // namespace ryn::transport
