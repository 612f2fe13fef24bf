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
    CreateNew, // made 0600, written; fails when the name exists in any form
};

// Opens path without following a link at its last level; refuses anything but a
// regular file of this user with one name (a hard link made beside it is refused).
// Group and other access bits of a file opened for writing are cleared. The
// descriptor (close-on-exec), or -1 with *error.
int openOwnFile(const QString& path, OwnFileMode mode, QString* error);

// A folder held by its descriptor, opened without following a link at its last
// level: names in it are opened, removed and renamed as themselves, never through
// a link, wherever the folder's path leads later. The name operations are virtual
// so that a test can stand in for the file system. One caller at a time.
class UserFolder
{
public:
    UserFolder() = default; // no folder: every operation fails
    explicit UserFolder(const QString& path);
    virtual ~UserFolder();
    UserFolder(const UserFolder&) = delete;
    UserFolder& operator=(const UserFolder&) = delete;

    // Some entry of any kind has this name (a link, even a dangling one, too).
    virtual bool hasEntry(const QString& name) const;
    // Renames the entry itself, replacing whatever entry to names (a link there
    // goes, not what it names).
    virtual bool renameEntry(const QString& from, const QString& to, QString* error);
    // Removes the entry itself.
    virtual bool removeEntry(const QString& name, QString* error);
    // openOwnFile of name in this folder; why the folder itself could not be
    // opened, when it could not.
    int openFile(const QString& name, OwnFileMode mode, QString* error) const;

private:
    QString pathOf(const QString& name) const;

    QString m_path;
    QString m_openError;
    int m_fd = -1;
};

} // namespace ryn::platform
