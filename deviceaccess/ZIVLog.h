#pragma once

#include <cstdarg>

// Log output of the device access layer. The host connects one sink; every line
// of the layer reaches it unformatted (printf format plus arguments) with a
// level, a module tag (the class) and a function tag (the method).

enum ZIVLogLevel {
    ZIV_LOG_DEBUG = 0,
    ZIV_LOG_INFO = 1,
    ZIV_LOG_WARN = 2,
    ZIV_LOG_ERROR = 3,
};

typedef void (*ZIVLogSink)(int level, const char* module, const char* function, const char* format,
                           va_list arguments);

// Sets the sink. Only the first call takes effect; later calls are ignored.
void ZIVSetLogCallback(ZIVLogSink sink);

// Hands one line to the sink; does nothing while no sink is set.
void ZIVLog(int level, const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
