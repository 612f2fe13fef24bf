#pragma once

#include <QString>

// Where the application log and the status report live. Each creates its folder
// when it is missing; when that fails it returns an empty text, so that nothing is
// ever written at the file-system root.

// "KIV_RYN.log" in the user's run-time folder (ryn::platform::userRuntimeFolder:
// TMPDIR, else XDG_RUNTIME_DIR, else the temporary folder, or a private folder
// inside the one chosen when others may write there).
// Empty when there is no usable folder: the reason goes to *error when asked for
// (the caller reports it: main asks before the log has anywhere to go), else to
// an ERROR line.
QString getLogFilePath(QString* error = nullptr);

// A file that could not be written, or the folder for it that could not be made,
// and why.
struct StatusPathFailure {
    QString path;
    QString reason;
};

// "status.json" in the documents folder; empty with an ERROR line when unusable
// (the folder and the reason also go to *failure when asked for).
QString getStatusFilePath(StatusPathFailure* failure = nullptr);
