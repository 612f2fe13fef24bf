#pragma once

// Writing a file whole or not at all.

#include <QByteArray>
#include <QString>

namespace ryn {

// Writes bytes to path through QSaveFile: aside first, then renamed into place. False,
// with *error, when any step failed (a full disk, a file that may not grow): the file
// that was there stays as it was and no partial file is left.
bool saveWholeFile(const QString& path, const QByteArray& bytes, QString* error);

} // namespace ryn
