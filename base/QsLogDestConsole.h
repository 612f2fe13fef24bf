#pragma once

// The debug output destination. Windows has a debugger channel; on Linux the
// platform's debug channel is standard error.
// Threads: write() is called with the LogManager's mutex held.

#include "QsLog.h"

namespace QsLogging {

class DebugOutputDestination : public Destination
{
public:
    void write(const QString& message, Level level) override;
    bool isValid() override { return true; }
    QString type() const override { return QStringLiteral("console"); }
};

} // namespace QsLogging
