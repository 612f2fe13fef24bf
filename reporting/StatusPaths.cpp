/*
 * Resolves where the log and the status report go: the log into the platform's run-time folder,
 * and the report into the documents location, whose folder is found or created first. A failure
 * logs an error and returns an empty path. The folder and the reason are handed back when the
 * caller asks for them.
 */
#include "StatusPaths.h"

#include "base/QsLog.h"
#include "base/UserFiles.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace {

// The first existing folder of the location, else its writable folder, created.
// Empty when there is none; the folder and the reason go to *failure when asked for.
QString locationFolder(QStandardPaths::StandardLocation location, StatusPathFailure* failure)
{
    // An existing folder of the location is used before any attempt to create the writable one.
    const QString found =
        QStandardPaths::locate(location, QString(), QStandardPaths::LocateDirectory);
    if (!found.isEmpty())
        return found;
    const QString folder = QStandardPaths::writableLocation(location);
    // errno is cleared so that a mkpath failure that sets no errno reads as "no such folder"
    // rather than as a stale error.
    errno = 0;
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        const QString reason = folder.isEmpty() || errno == 0 ? QStringLiteral("no such folder")
                                                              : QString::fromLocal8Bit(std::strerror(errno));
        QLOG_ERROR() << "Cannot create folder" << qPrintable(folder) << ":" << qPrintable(reason);
        if (failure)
            *failure = {QDir::toNativeSeparators(folder), reason};
        return QString();
    }
    return folder;
}

QString joinPath(const QString& folder, const QString& name)
{
    // cleanPath removes a doubled separator when the folder already ends in one, and the result
    // uses the platform's separators.
    return QDir::toNativeSeparators(QDir::cleanPath(folder + QDir::separator() + name));
}

QString filePathIn(QStandardPaths::StandardLocation location, const QString& name, StatusPathFailure* failure)
{
    const QString folder = locationFolder(location, failure);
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
        // With an error pointer the reason is only handed back and not logged, because the caller
        // reports it.
        if (error)
            *error = problem;
        else
            QLOG_ERROR() << "No folder for the log:" << qUtf8Printable(problem);
        return QString();
    }
    return joinPath(folder, QStringLiteral("KIV_RYN.log"));
}

QString getStatusFilePath(StatusPathFailure* failure)
{
    return filePathIn(QStandardPaths::DocumentsLocation, QStringLiteral("status.json"), failure);
}
