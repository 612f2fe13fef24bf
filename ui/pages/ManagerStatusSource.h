#pragma once

// The status report's values of the attempt that just ended, read from the upgrade
// manager, the transport's section records and the computer. Called on the upload
// worker's thread; it reads only copies and thread-safe getters.

#include "reporting/UploadLoggingInfo.h"

#include <optional>

class FwUpdateMgr;

// swCauseOverride replaces the manager's software cause (a reader that left while
// the page asked the user about it).
StatusSnapshotSource managerStatusSource(FwUpdateMgr* manager, std::optional<int> swCauseOverride = std::nullopt);
