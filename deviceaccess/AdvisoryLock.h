#pragma once

// The program's side of the advisory lock file "kiv_ryn_advisory" in the lock
// folder, which the device access layer probes before it opens a reader: while
// this program holds it, other host programs leave newly attached readers alone.
// Built on ResourceLock, with Qt and the program's log (library ryn_advisory; the
// layer itself, ziv, stays free of Qt). GUI thread; lockDirExists keeps no state
// and may be called from any thread.

#include <QString>

// The lock folder (ResourceLock::lock_directory) exists, is a directory and is
// safe to use (ResourceLock::lock_directory_state); a folder refused as unsafe
// is logged at ERROR with the level and the reason.
bool lockDirExists();
// Makes the lock folder and its missing parents (mode 1777). On failure *problem
// holds the folder and the reason (a system error, or a level refused as unsafe).
bool createLockDir(QString* problem);

bool acquireAdvisoryLock();
// Somebody (this process or another) holds the advisory lock. Never takes it.
// Only a real lock conflict counts: an advisory file that cannot be used is held
// by nobody, and the lock then holds within this program only.
bool isAdvisoryLockSet();
void releaseAdvisoryLock();
// The advisory lock file's path.
QString advisoryLockPath();
// Why the advisory lock file could not be used, when it could not, at the last
// call above ("Cannot use lock file '<path>': <reason>"); empty otherwise.
QString advisoryLockProblem();
