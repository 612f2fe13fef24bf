#pragma once

#include "StatusPaths.h"
#include "StatusSnapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The JSON status report of one upgrade attempt ("status.json").

// "yyyy-MM-dd" and "hh:mm:ss" of the value in its own time zone, zero-padded and
// independent of the locale. An invalid value gives "0000-00-00" and "-1:-1:-1".
QString formatDate(const QDateTime& value);
QString formatTime(const QDateTime& value);

// The report's exact bytes: indented JSON in UTF-8. Status 1 is a success, every
// other value a failure; `nowUtc` is the report's "DateTime". Reads the tail of the
// snapshot's log file.
QByteArray statusReportJson(const StatusSnapshot& snapshot, int status, const QDateTime& nowUtc);

// Replaces the file at `path` whole (temporary file and rename) or leaves it as it
// was; false, logged at ERROR (the reason also to *error when asked for), when the
// report could not be written.
bool writeStatusReport(const QString& path, const QByteArray& json, QString* error = nullptr);

// Writes the report's bytes to getStatusFilePath(). Returns the path written, or an
// empty text, with the reason logged at ERROR, when no report was written; then
// *failure, when asked for, names the file (or its folder) and the reason.
QString saveStatusReport(const QByteArray& json, StatusPathFailure* failure = nullptr);

// Builds the report at the current time and saves it (saveStatusReport).
QString buildStatusReport(const StatusSnapshot& snapshot, int status);
