/*
 * Keeps one process-wide log sink and forwards each line's format and arguments to it.
 */
#include "ZIVLog.h"

#include <atomic>

namespace {
std::atomic<ZIVLogSink> g_sink{nullptr};
}

void ZIVSetLogCallback(ZIVLogSink sink)
{
    ZIVLogSink none = nullptr;
    // Replaces only a null sink, so the first non-null sink stays.
    g_sink.compare_exchange_strong(none, sink);
}

void ZIVLog(int level, const char* module, const char* function, const char* format, ...)
{
    ZIVLogSink sink = g_sink.load();
    if (!sink)
        return;
    va_list arguments;
    va_start(arguments, format);
    sink(level, module, function, format, arguments);
    va_end(arguments);
}
