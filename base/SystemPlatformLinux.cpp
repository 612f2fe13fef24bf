// Facts of the operating system on Linux: uname, os-release, sysfs power
// supplies, and xdg-open for the desktop's viewer.

#include "SystemPlatform.h"

#include "SmallFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/utsname.h>

namespace ryn::platform {
namespace {

// A file's bytes capped at 64 KiB; empty both for an empty file and for one that cannot be read.
QByteArray fileBytes(const QString& path)
{
    const auto text = ryn::readSmallFile(QFile::encodeName(path).toStdString(), 64 * 1024);
    return text ? QByteArray::fromStdString(*text) : QByteArray();
}

QString readSysfsText(const QString& path)
{
    // Trimmed, so a sysfs value such as "Mains" followed by a newline compares equal to "Mains".
    return QString::fromLocal8Bit(fileBytes(path)).trimmed();
}

} // namespace

QString osReleaseValue(const QByteArray& text, const QByteArray& key)
{
    // The '=' in the prefix stops a key from matching a longer key that starts with it. The first
    // matching line wins.
    const QByteArray prefix = key + '=';
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray value = line.mid(prefix.size());
        // Strips one pair of matching outer quotes only: NAME="Debian GNU/Linux" gives Debian
        // GNU/Linux, while a lone or mismatched quote stays as written.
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
    // When uname fails, the three kernel fields stay empty.
    if (::uname(&u) == 0) {
        facts.kernelName = QString::fromLocal8Bit(u.sysname);
        facts.kernelRelease = QString::fromLocal8Bit(u.release);
        facts.machine = QString::fromLocal8Bit(u.machine);
    }
    QByteArray release = fileBytes(QStringLiteral("/etc/os-release"));
    // /usr/lib/os-release is read only when /etc/os-release gives no bytes; when both are empty,
    // the name fields stay empty.
    if (release.isEmpty())
        release = fileBytes(QStringLiteral("/usr/lib/os-release"));
    facts.name = osReleaseValue(release, "NAME");
    facts.prettyName = osReleaseValue(release, "PRETTY_NAME");
    return facts;
}

QString sysfsRoot()
{
    const QString root = qEnvironmentVariable("ZIV_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

// Mains as soon as any Mains or USB supply reads online "1". Otherwise Battery when any Mains, USB
// or Battery supply was seen. Unknown when the folder is missing or lists none of these types.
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
    // startDetached only reports whether xdg-open could be started; it does not wait for it.
    if (detached)
        return QProcess::startDetached(tool, {path});
    // Waits for xdg-open to finish. Qt returns -2 when it cannot be started and -1 when it
    // crashes; any exit code, even a non-zero one, counts as success.
    const int result = QProcess::execute(tool, {path});
    return result != -2 && result != -1;
}

} // namespace ryn::platform
