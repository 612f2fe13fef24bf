#pragma once

// Files left in a lock folder long ago, which the layer may or may not clear.

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const time_t kFiveDays = 5 * 24 * 3600;

// The lock file name of a reader with the simulated bus's default serial number.
const char kReaderFile[] = "hid#vid_3c5d&pid_4a21#sn0001";

// Ages the access time of path (of a link itself with AT_SYMLINK_NOFOLLOW).
inline void setAccessTime(const std::string& path, time_t secondsAgo, int flags = 0)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1].tv_nsec = UTIME_OMIT;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, flags));
}

// A file of somebody's, five days untouched.
inline void makeOldFile(const std::string& path)
{
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    setAccessTime(path, kFiveDays);
}
