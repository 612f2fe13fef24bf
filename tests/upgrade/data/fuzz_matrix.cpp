// Matrix text from outside: every lookup, chain walk and evaluation must end.
// Input: a version line, then the matrix text.

#include "base/QsLog.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/UpgradeMatrix.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (QsLogging::LogManager::instance().setLevel(QsLogging::OffLevel), true);
    (void)quiet;
    if (size > 4096)
        return 0; // chains cost rows squared; larger inputs add nothing
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const int split = bytes.indexOf('\n');
    const QString version = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const UpgradeMatrix matrix(QString::fromUtf8(split < 0 ? QByteArray() : bytes.mid(split + 1)));
    DeviceUpgradeInfo record;
    matrix.checkForUpgrade(record, version, true);
    QString text;
    QTextStream out(&text);
    matrix.evaluateVersion(version, true, out);
    return 0;
}
