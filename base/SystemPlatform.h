#pragma once

// The operating-system calls behind SystemUtils, behind one header.
// Linux: SystemPlatformLinux.cpp (uname, os-release, sysfs power supplies,
// xdg-open), SleepInhibitLinux.cpp (logind and the session screen saver over
// D-Bus), SystemReportLinux.cpp (the system-information report).

#include <QByteArray>
#include <QString>

namespace ryn::platform {

struct OsFacts {
    QString kernelName;    // uname sysname, such as "Linux"
    QString kernelRelease; // uname release, such as "6.1.0-18-amd64"
    QString machine;       // uname machine, such as "x86_64"
    QString name;          // os-release NAME, such as "Debian GNU/Linux"
    QString prettyName;    // os-release PRETTY_NAME
};
OsFacts osFacts();

// The value of KEY=value (quotes removed) in an os-release text; empty when absent.
QString osReleaseValue(const QByteArray& text, const QByteArray& key);

enum class PowerSource { Mains, Battery, Unknown };
// From <ZIV_SYSFS_ROOT or /sys>/class/power_supply.
PowerSource powerSource();

// Keeps the computer and the display awake until releaseSleep. True when at least
// one inhibitor (logind, screen saver) accepted. Each bus call waits at most a
// short, scaled time-out, so a bus that does not answer never hangs the caller.
bool inhibitSleep(const QString& reason);
bool releaseSleep();

// The system-information report: OS, kernel, CPU, memory, USB and hidraw devices.
QString systemReportText();

// Opens a file with the desktop's default program (xdg-open).
bool openWithDesktop(const QString& path, bool detached);

// The sysfs root: ZIV_SYSFS_ROOT, or "/sys".
QString sysfsRoot();

} // namespace ryn::platform
