#include "StatusPaths.h"

#include "base/QsLog.h"
#include "base/UserFiles.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// The first existing folder of the location, else its writable folder, created.
QString locationFolder(QStandardPaths::StandardLocation location)
{
    const QString found =
        QStandardPaths::locate(location, QString(), QStandardPaths::LocateDirectory);
    if (!found.isEmpty())
        return found;
    const QString folder = QStandardPaths::writableLocation(location);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        QLOG_ERROR() << "Cannot create folder" << qPrintable(folder);
        return QString();
    }
    return folder;
}

QString joinPath(const QString& folder, const QString& name)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder + QDir::separator() + name));
}

QString filePathIn(QStandardPaths::StandardLocation location, const QString& name)
{
    const QString folder = locationFolder(location);
    if (folder.isEmpty())
        return QString();
    return joinPath(folder, name);
}

} // namespace

QString getLogFilePath(QString* error)
{
    QString problem;
    const QString folder = ryn::platform::userRuntimeFolder(&problem);
    if (folder.isEmpty()) {
        if (error)
            *error = problem;
        else
            QLOG_ERROR() << "No folder for the log:" << qUtf8Printable(problem);
        return QString();
    }
    return joinPath(folder, QStringLiteral("KIV_RYN.log"));
}

QString getStatusFilePath()
{
    return filePathIn(QStandardPaths::DocumentsLocation, QStringLiteral("status.json"));
}
