#pragma once

#include "HoldingProcess.h"

#include <string>

// Another process that holds the lock range (bytes 1..10, open-file-description
// lock) of one file, made when missing, until it is released or destroyed.
class ForeignLocker : public ryn::test::HoldingProcess {
public:
    explicit ForeignLocker(const std::string& path);
};

// The number of open descriptors of this process.
int openDescriptorCount();
// Drops every capability of this process: root then meets file modes as any
// user does. For a child process (EXPECT_EXIT) only.
bool dropCapabilities();
