#pragma once

// Every operating-system call of the application core, behind one header.
// Linux: AppPlatformLinux.cpp (flock and the signal pipe). The system services
// the layers below share (OS facts, power, idle sleep, the system report) are in
// base/SystemPlatform.h.

#include <QList>
#include <QString>

namespace ryn::platform {

enum class UserLock { Taken, HeldElsewhere, Failed };
// A per-user exclusive lock on a file, held until unlockUserFile or process death
// (the kernel drops it when a copy is killed). The file must be the user's own
// regular file (base/UserFiles.h). Taken puts the descriptor in *fd, noted among
// the process's lock files (deviceaccess/platform_files.h), so that no reader's
// lock file is this one too; Failed (the file cannot be used) says why in *error.
UserLock lockUserFile(const QString& path, int* fd, QString* error);
void unlockUserFile(int fd);

// The current user's numeric id, as text (names per-user files).
QString userTag();

// The signals that end the program: hang-up, interrupt and terminate.
extern const int kSignalHangUp;
extern const int kSignalInterrupt;
extern const int kSignalTerminate;

// Routes the given signals into a pipe (once per process): their handler only
// writes the signal's number, one byte, to the pipe. Returns the pipe's read end
// (non-blocking), or -1 with *error.
int openSignalPipe(const QList<int>& signalNumbers, QString* error);
// The next signal number waiting in that pipe; 0 when none is.
int readSignalPipe(int fd);
// "SIGTERM" and the like.
QString signalName(int signalNumber);

} // namespace ryn::platform
