#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system calls behind lock files and lock folders (Linux: platform_files_linux.cpp).
// Functions that can fail return 0 or an errno value.
namespace platform_files {

// Opens path for reading and writing; creates it with mode 0666 when it does not
// exist. Opens without O_CREAT first (a sticky folder refuses O_CREAT on another
// user's file) and never follows a symbolic link. The descriptor, or -errno.
// With create false a missing file gives -ENOENT.
int openLockFile(const char* path, bool create = true);
void closeFile(int fd);

// Exclusive open-file-description lock on bytes 1..10, one attempt or waiting.
int lockRange(int fd, bool wait);
int unlockRange(int fd);
// *held: another open file description holds a conflicting lock on bytes 1..10.
int probeRange(int fd, bool* held);
// True when the descriptor still names the file at path (not unlinked or replaced).
bool namesPath(int fd, const char* path);

// Creates a folder and every missing parent, one level at a time; existing
// folders count as success. The levels made here get mode 1777 (world-writable,
// sticky), so that every user of the machine can keep lock files in them. On
// failure *failed names the level that could not be made (or is not a folder).
int makeFolders(const std::string& path, std::string* failed);
// makeFolders; on failure *problem says which folder and why ("Unable to create
// folder '<path>': <system error text>", naming the failed level when it is a parent).
bool createFolders(const char* path, std::string* problem);

// Names of the regular files in a folder; false when it cannot be listed.
bool listFiles(const char* folder, std::vector<std::string>* names);
// Last access and current time in ns since the epoch.
bool accessTimeNs(const char* path, int64_t* ns);
int64_t nowNs();
int removeFile(const char* path);

// Text of an errno value.
std::string errorText(int error);
// The environment variable, or fallback when it is unset or empty.
std::string envOr(const char* name, const char* fallback);

} // namespace platform_files
