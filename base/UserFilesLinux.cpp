// The user's run-time folder and own files on Linux: open(O_NOFOLLOW), fstat
// owner checks and fchmod, and the *at calls on a folder's descriptor, as in any
// folder that others may write.

#include "UserFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ryn::platform {
namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Why the open of path with O_NOFOLLOW failed.
QString openFailure(const QString& path, int error)
{
    if (error == ELOOP)
        return QStringLiteral("%1 is a link").arg(path);
    return QStringLiteral("%1: %2").arg(path, systemError(error));
}

QString notYours(const QString& path, const struct stat& st)
{
    return QStringLiteral("%1 belongs to user %2, not to this user").arg(path).arg(st.st_uid);
}

int openFlags(OwnFileMode mode)
{
    const int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK; // a planted FIFO must not block
    switch (mode) {
    case OwnFileMode::ReadOnly: return common | O_RDONLY;
    case OwnFileMode::Append: return common | O_WRONLY | O_CREAT | O_APPEND;
    case OwnFileMode::Truncate: return common | O_WRONLY | O_CREAT; // emptied after the checks
    case OwnFileMode::ReadWrite: return common | O_RDWR | O_CREAT;
    case OwnFileMode::CreateNew: return common | O_WRONLY | O_CREAT | O_EXCL;
    }
    return common | O_RDONLY;
}

// Opens path as a folder without following a link at its last level; the
// descriptor, or -1 with *error.
int openFolder(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link gives ENOTDIR or ELOOP; lstat only tells which for the message.
        const int e = errno;
        struct stat st {};
        if (e == ENOTDIR && ::lstat(name.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
            setError(error, QStringLiteral("%1 is not a folder").arg(path));
        else
            setError(error, openFailure(path, e == ENOTDIR ? ELOOP : e));
    }
    return fd;
}

// The user's own real folder that nobody else may write into.
bool closedToOthers(const QString& path)
{
    const int fd = openFolder(path, nullptr);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool closed = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
    ::close(fd);
    return closed;
}

// Opens name relative to the folder descriptor dirFd (AT_FDCWD: the working
// folder) with the checks of openOwnFile; shown is the path for the messages.
int openChecked(int dirFd, const QString& name, const QString& shown, OwnFileMode mode, QString* error)
{
    const int fd = ::openat(dirFd, QFile::encodeName(name).constData(), openFlags(mode), 0600);
    if (fd < 0) {
        setError(error, openFailure(shown, errno));
        return -1;
    }
    struct stat st {};
    QString problem;
    if (::fstat(fd, &st) != 0)
        problem = QStringLiteral("%1: %2").arg(shown, systemError(errno));
    else if (!S_ISREG(st.st_mode))
        problem = QStringLiteral("%1 is not a regular file").arg(shown);
    else if (st.st_uid != ::geteuid())
        problem = notYours(shown, st);
    else if (st.st_nlink != 1) // another name may stand for any file of ours
        problem = QStringLiteral("%1 has %2 hard links").arg(shown).arg(st.st_nlink);
    else if (mode != OwnFileMode::ReadOnly && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
        problem = QStringLiteral("Cannot make %1 private: %2").arg(shown, systemError(errno));
    else if (mode == OwnFileMode::Truncate && ::ftruncate(fd, 0) != 0)
        problem = QStringLiteral("Cannot empty %1: %2").arg(shown, systemError(errno));
    if (!problem.isEmpty()) {
        ::close(fd);
        setError(error, problem);
        return -1;
    }
    // Blocking again, as a regular file reads and writes anyway.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

QString privateFolderIn(const QString& base, QString* error)
{
    const QString path = QDir::cleanPath(base + QStringLiteral("/kiv_ryn-%1").arg(::geteuid()));
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("Cannot create %1: %2").arg(path, systemError(errno)));
        return QString();
    }
    const int fd = openFolder(path, error);
    if (fd < 0)
        return QString();
    struct stat st {};
    QString problem;
    if (::fstat(fd, &st) != 0)
        problem = QStringLiteral("%1: %2").arg(path, systemError(errno));
    else if (st.st_uid != ::geteuid())
        problem = notYours(path, st);
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        problem = QStringLiteral("Cannot make %1 private: %2").arg(path, systemError(errno));
    ::close(fd);
    if (!problem.isEmpty()) {
        setError(error, problem);
        return QString();
    }
    return path;
}

QString ownFolderIn(const QString& base, QString* error)
{
    if (closedToOthers(base))
        return QDir::cleanPath(base);
    return privateFolderIn(base, error);
}

QString userRuntimeFolder(QString* error)
{
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    if (!tmpdir.isEmpty()) {
        if (!QDir().mkpath(tmpdir)) {
            setError(error, QStringLiteral("Cannot create the folder TMPDIR names: %1").arg(tmpdir));
            return QString();
        }
        return ownFolderIn(tmpdir, error);
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return ownFolderIn(runtime, error);
    return privateFolderIn(QDir::tempPath(), error);
}

int openOwnFile(const QString& path, OwnFileMode mode, QString* error)
{
    return openChecked(AT_FDCWD, path, path, mode, error);
}

UserFolder::UserFolder(const QString& path) : m_path(QDir::cleanPath(path))
{
    m_fd = openFolder(m_path, &m_openError);
}

UserFolder::~UserFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString UserFolder::pathOf(const QString& name) const { return m_path + QLatin1Char('/') + name; }

bool UserFolder::hasEntry(const QString& name) const
{
    struct stat st {};
    return ::fstatat(m_fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool UserFolder::renameEntry(const QString& from, const QString& to, QString* error)
{
    if (::renameat(m_fd, QFile::encodeName(from).constData(), m_fd, QFile::encodeName(to).constData()) == 0)
        return true;
    setError(error, systemError(errno));
    return false;
}

bool UserFolder::removeEntry(const QString& name, QString* error)
{
    if (::unlinkat(m_fd, QFile::encodeName(name).constData(), 0) == 0)
        return true;
    setError(error, systemError(errno));
    return false;
}

int UserFolder::openFile(const QString& name, OwnFileMode mode, QString* error) const
{
    if (m_fd < 0) {
        setError(error, m_openError);
        return -1;
    }
    return openChecked(m_fd, name, pathOf(name), mode, error);
}

} // namespace ryn::platform
