// Its own binary: the lock folder is read once per process.
#include "TestEnv.h"
#include "TestHost.h"
#include "ZIVInterface.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(ReaderStart, LockFolderThatCannotBeMadeFailsTheStart)
{
    const std::string file = ryn::test::testRoot() + "/plainfile";
    std::fclose(std::fopen(file.c_str(), "w"));
    ::setenv("ZIV_LOCK_DIR", (file + "/locks").c_str(), 1);
    EXPECT_EQ(ZIV_START_NO_LOCK_FOLDER, testhost::start());
    EXPECT_EQ(ZIV_START_NO_LOCK_FOLDER, testhost::start()) << "nothing was started";
}
