#pragma once

#include <chrono>
#include <string>
#include <vector>

// Collects the layer's log lines as "<level> <module>:<function> <text>".
namespace logcapture {
void install();
std::vector<std::string> lines();
bool contains(const std::string& text);
int count(const std::string& text);
void clear();
// Waits until a line containing text has arrived `times` times.
bool waitFor(const std::string& text, std::chrono::milliseconds timeout, int times = 1);
} // namespace logcapture
