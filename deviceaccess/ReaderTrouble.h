#pragma once

#include "ZIVInterface.h"

#include <string>

// Readers on the bus that the host cannot use: a node this user may not open
// (the listener), and an opened reader that has not answered its first write in
// time (HIDInterface). Kept per reader identity; the host's trouble callback
// hears both counts whenever one changes. Any thread; calls to the host are
// serialised (made under the table's lock: the callback must not call the layer).
namespace ReaderTrouble {

enum Kind { NO_ACCESS = 0, SILENT = 1 };

void Report(Kind kind, const std::string& identity, bool present);

// Between Start and Stop counts reach the host; Stop forgets every reader
// without a call, as the layer's other callbacks end at stop.
void Start();
void Stop();

void SetCallback(ZIVReaderTroubleCallback callback);

} // namespace ReaderTrouble
