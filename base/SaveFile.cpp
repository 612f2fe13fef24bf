#include "SaveFile.h"

#include <QSaveFile>

namespace ryn {

bool saveWholeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // Qt 5.15's commit() does not notice a flush that wrote only part of the buffer
    // (a full disk): flush and check first. The destructor removes the file aside.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("not all of it could be written (%1)").arg(file.errorString());
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace ryn
