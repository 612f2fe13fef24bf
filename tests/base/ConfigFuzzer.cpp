// Fuzzes the readers of outside text: the user configuration file and os-release.

#include "base/SystemPlatform.h"
#include "base/ConfigFile.h"
#include "base/QsLog.h"

#include <QTextStream>

#include <cstddef>
#include <cstdint>

// Fuzz entry that feeds each input both to ConfigFile::parse, through a QTextStream, and to
// osReleaseValue. The results are discarded, so only crashes, hangs and sanitizer findings count.
// Logging is switched off once, on the first input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        QsLogging::LogManager::instance().setLevel(QsLogging::OffLevel);
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QTextStream in(bytes);
    ConfigFile::instance()->parse(in);
    ryn::platform::osReleaseValue(bytes, "PRETTY_NAME");
    return 0;
}
