/*
 * Writes each line as UTF-8 to standard error, followed by a line end, flushing so every line
 * appears at once.
 */
#include "QsLogDestConsole.h"

#include <cstdio>

namespace QsLogging {

void DebugOutputDestination::write(const QString& message, Level)
{
    const QByteArray bytes = message.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace QsLogging
