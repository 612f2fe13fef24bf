/*
 * Captures the layer's log by installing sink as its callback and keeping every formatted line in
 * one mutex-guarded list until clear(). The queries count lines that contain a substring, and
 * waitFor sleeps on a condition variable that each new line wakes.
 */
#include "LogCapture.h"

#include "ZIVLog.h"

#include <cstdio>
#include <condition_variable>
#include <mutex>

namespace logcapture {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
std::condition_variable g_cv;

// Text past 1023 characters is cut by vsnprintf; the line is built before the lock is taken, so
// the mutex covers only the push and the wake.
void sink(int level, const char* module, const char* function, const char* format, va_list arguments)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line = std::to_string(level) + " " + module + ":" + function + " " + text;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back(line);
    g_cv.notify_all();
}

} // namespace

void install() { ZIVSetLogCallback(sink); }

std::vector<std::string> lines()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

int count(const std::string& text)
{
    int n = 0;
    // A line counts once, however often the text appears in it.
    for (const std::string& line : lines())
        n += line.find(text) != std::string::npos;
    return n;
}

bool contains(const std::string& text) { return count(text) > 0; }

void clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

} // namespace logcapture

namespace logcapture {
bool waitFor(const std::string& text, std::chrono::milliseconds timeout, int times)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_cv.wait_for(lock, timeout, [&] {
        int n = 0;
        for (const std::string& line : g_lines)
            n += line.find(text) != std::string::npos;
        return n >= times;
    });
}
} // namespace logcapture
