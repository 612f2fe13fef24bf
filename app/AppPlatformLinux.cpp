/*
 * Linux implementations of the platform calls: a non-blocking exclusive flock on a user's own
 * file, recorded among the process's lock files, and a self-pipe that turns stop signals into
 * bytes the event loop reads. openSignalPipe stores the pipe's write end for writeSignalToPipe
 * before installing it as the handler, and readSignalPipe takes one byte per call until none is
 * left.
 */
#include "AppPlatform.h"

#include "base/UserFiles.h"
#include "deviceaccess/platform_files.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ryn::platform {
namespace {

// Write end of the signal pipe, read by the handler.
volatile std::sig_atomic_t g_signalPipeWrite = -1;

// Only async-signal-safe calls: one write, errno kept as it was.
extern "C" void writeSignalToPipe(int signalNumber)
{
    // Saved and restored so that a call the signal interrupted in the main flow still sees its own
    // errno, not the write's.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const ssize_t written = ::write(g_signalPipeWrite, &byte, 1);
    static_cast<void>(written); // a full pipe already holds signals to handle
    errno = saved;
}

} // namespace

const int kSignalHangUp = SIGHUP;
const int kSignalInterrupt = SIGINT;
const int kSignalTerminate = SIGTERM;

int openSignalPipe(const QList<int>& signalNumbers, QString* error)
{
    // Static, so a later call returns the same read end without installing the handlers again.
    static int readEnd = -1;
    if (readEnd >= 0)
        return readEnd;
    int ends[2];
    // Non-blocking, so the handler's write never stalls on a full pipe and a read of an empty pipe
    // returns at once; close-on-exec keeps child processes from inheriting either end.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // Stored before any handler is installed, so a signal arriving between two sigaction calls
    // already finds the write end.
    g_signalPipeWrite = ends[1];
    for (const int signalNumber : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes system calls these signals interrupt restart instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
    }
    readEnd = ends[0];
    return readEnd;
}

int readSignalPipe(int fd)
{
    unsigned char byte = 0;
    ssize_t got;
    // Retried only on EINTR; an empty pipe (EAGAIN) or end of file leaves got different from 1,
    // and 0 comes back, which callers take as "no more signals".
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? byte : 0;
}

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGHUP: return QStringLiteral("SIGHUP");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}

UserLock lockUserFile(const QString& path, int* fd, QString* error)
{
    const int file = openOwnFile(path, OwnFileMode::ReadWrite, error);
    if (file < 0)
        return UserLock::Failed;
    // With LOCK_NB, EWOULDBLOCK means another open file holds the lock (HeldElsewhere); any other
    // error closes the file and returns Failed with the path.
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(file);
        if (e == EWOULDBLOCK)
            return UserLock::HeldElsewhere;
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
        return UserLock::Failed;
    }
    // A reader's lock file that is this file under another name is not the reader's.
    platform_files::noteLockFile(file, QFile::encodeName(path).toStdString());
    *fd = file;
    return UserLock::Taken;
}

void unlockUserFile(int fd)
{
    platform_files::closeLockFile(fd); // closing the only descriptor drops the flock
}

QString userTag() { return QString::number(::getuid()); }

} // namespace ryn::platform
