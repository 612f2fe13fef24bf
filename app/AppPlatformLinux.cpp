#include "AppPlatform.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace ryn::platform {
namespace {

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(64 * 1024);
}

QString readSysfsText(const QString& path)
{
    return QString::fromLocal8Bit(readSmallFile(path)).trimmed();
}

// Write end of the signal pipe, read by the handler.
volatile std::sig_atomic_t g_signalPipeWrite = -1;

// Only async-signal-safe calls: one write, errno kept as it was.
extern "C" void writeSignalToPipe(int signalNumber)
{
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
    static int readEnd = -1;
    if (readEnd >= 0)
        return readEnd;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    g_signalPipeWrite = ends[1];
    for (const int signalNumber : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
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

int lockUserFile(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

void unlockUserFile(int fd)
{
    if (fd >= 0)
        ::close(fd); // closing the only descriptor drops the flock
}

QString userTag() { return QString::number(::getuid()); }

QString osReleaseValue(const QByteArray& text, const QByteArray& key)
{
    const QByteArray prefix = key + '=';
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray value = line.mid(prefix.size());
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\''))
            && value.endsWith(value.at(0)))
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value);
    }
    return QString();
}

OsFacts osFacts()
{
    OsFacts facts;
    struct utsname u {};
    if (::uname(&u) == 0) {
        facts.kernelName = QString::fromLocal8Bit(u.sysname);
        facts.kernelRelease = QString::fromLocal8Bit(u.release);
        facts.machine = QString::fromLocal8Bit(u.machine);
    }
    QByteArray release = readSmallFile(QStringLiteral("/etc/os-release"));
    if (release.isEmpty())
        release = readSmallFile(QStringLiteral("/usr/lib/os-release"));
    facts.name = osReleaseValue(release, "NAME");
    facts.prettyName = osReleaseValue(release, "PRETTY_NAME");
    return facts;
}

QString sysfsRoot()
{
    const QString root = qEnvironmentVariable("ZIV_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

PowerSource powerSource()
{
    const QDir folder(sysfsRoot() + QStringLiteral("/class/power_supply"));
    bool anySupply = false;
    for (const QString& entry : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = folder.filePath(entry);
        const QString type = readSysfsText(base + QStringLiteral("/type"));
        if (type == QLatin1String("Mains") || type == QLatin1String("USB")) {
            anySupply = true;
            if (readSysfsText(base + QStringLiteral("/online")) == QLatin1String("1"))
                return PowerSource::Mains;
        } else if (type == QLatin1String("Battery")) {
            anySupply = true;
        }
    }
    return anySupply ? PowerSource::Battery : PowerSource::Unknown;
}

bool openWithDesktop(const QString& path, bool detached)
{
    const QString tool = QStringLiteral("xdg-open");
    if (detached)
        return QProcess::startDetached(tool, {path});
    const int result = QProcess::execute(tool, {path});
    return result != -2 && result != -1;
}

} // namespace ryn::platform
