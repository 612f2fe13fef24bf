#pragma once

#include <string>

// The problems the layer has logged, so that one met again and again (a lock file
// that cannot be used, at every open or attempt) is logged once per process.
// Any thread.
namespace ReportedProblems {

// True the first time this text is seen in the process.
bool First(const std::string& problem);

} // namespace ReportedProblems
