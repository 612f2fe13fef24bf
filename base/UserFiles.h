#pragma once

// The user's own run-time files: the folder for the log and the single-instance
// guard, and opening a file there so that nobody else's file is ever used.
// Linux: UserFilesLinux.cpp. Any thread; no logging here (the logger itself uses
// it), so every refusal comes back as an error text for the caller to report.

#include <QString>

namespace ryn::platform {

// The folder for the user's run-time files: ownFolderIn of TMPDIR when it is set
// (made when missing); else ownFolderIn of XDG_RUNTIME_DIR when it is set and a
// folder; else privateFolderIn of the system's temporary folder. Empty, with
// *error, when none can be used.
QString userRuntimeFolder(QString* error);

// base itself when it is the user's own real folder (not a link) that nobody else
// may write into (others may still read and enter it: every file made there is
// 0600); otherwise privateFolderIn(base).
QString ownFolderIn(const QString& base, QString* error);

// "<base>/kiv_ryn-<uid>": made with mode 0700 when missing, narrowed to 0700 when
// others may enter it. Refused (empty, with *error) when that name is a link, not
// a folder, or not this user's.
QString privateFolderIn(const QString& base, QString* error);

enum class OwnFileMode {
    ReadOnly,  // an existing file
    Append,    // made 0600 when missing, written at its end
    Truncate,  // made 0600 when missing, emptied once it is known to be ours
    ReadWrite, // made 0600 when missing
};

// Opens path without following a link at its last level; refuses anything but a
// regular file of this user. Group and other access bits of a file opened for
// writing are cleared. The descriptor (close-on-exec), or -1 with *error.
int openOwnFile(const QString& path, OwnFileMode mode, QString* error);

} // namespace ryn::platform
