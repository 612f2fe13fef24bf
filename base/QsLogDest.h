#pragma once

// The destinations the program registers with the logger: a file that rotates by
// size into numbered backups, and the debug output (standard error on Linux).

#include "QsLog.h"

namespace QsLogging {

// A UTF-8 log file. With rotation on it continues an existing file and rotates it
// when it grows past maxSizeInBytes, keeping at most min(backupCount, 10) backups
// ("<path>.1" is the newest); with rotation off it starts the file afresh.
DestinationPtr makeFileDestination(const QString& filePath, bool enableRotation,
                                   qint64 maxSizeInBytes, int backupCount);

// The platform's debug channel: standard error on Linux.
DestinationPtr makeDebugOutputDestination();

} // namespace QsLogging
