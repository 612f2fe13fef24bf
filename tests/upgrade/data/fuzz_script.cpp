// Configuration scripts from outside: line splitting, validation against the
// command table and the script helpers must take any bytes.

#include "base/QsLog.h"
#include "upgrade/Linereader.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/ValidateCommands.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (QsLogging::LogManager::instance().setLevel(QsLogging::OffLevel), true);
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    // Both forms the product sees: the base64 resource and decoded text.
    for (const QString& script : {QString::fromUtf8(QByteArray::fromBase64(bytes)), QString::fromUtf8(bytes)}) {
        static const ValidateCommands validator;
        Linereader reader(script, validator);
        QString expected;
        for (QString line = reader.nextLine(); !line.isEmpty(); line = reader.nextLine())
            UpgradeFiles::checkForQuery(line, &expected);
        if (!reader.isValid() && reader.errorText().isEmpty())
            __builtin_trap();
        UpgradeFiles::findSetLanguages(script);
    }
    return 0;
}
