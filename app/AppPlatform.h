#pragma once

// Every operating-system call of the application core, behind one header.
// Linux: AppPlatformLinux.cpp (flock, uname, os-release, sysfs power supplies,
// xdg-open, the signal pipe), SleepInhibitLinux.cpp (logind and the session screen saver over
// D-Bus), SystemReportLinux.cpp (the system-information report).

#include <QList>
#include <QString>

namespace ryn::platform {

// A per-user exclusive lock on a file, held until unlockUserFile or process death
// (the kernel drops it when a copy is killed). The descriptor, or -1 when another
// process holds the lock or the file cannot be opened (*error says why).
int lockUserFile(const QString& path, QString* error);
void unlockUserFile(int fd);

// The current user's numeric id, as text (names per-user files).
QString userTag();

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

// The signals that end the program: hang-up, interrupt and terminate.
extern const int kSignalHangUp;
extern const int kSignalInterrupt;
extern const int kSignalTerminate;

// Routes the given signals into a pipe (once per process): their handler only
// writes the signal's number, one byte, to the pipe. Returns the pipe's read end
// (non-blocking), or -1 with *error.
int openSignalPipe(const QList<int>& signalNumbers, QString* error);
// The next signal number waiting in that pipe; 0 when none is.
int readSignalPipe(int fd);
// "SIGTERM" and the like.
QString signalName(int signalNumber);

} // namespace ryn::platform
