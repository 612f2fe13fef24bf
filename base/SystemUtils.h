#pragma once

// Services of the operating system and a few fixed texts: the cross-process
// advisory lock, keeping the computer awake, mains power, help links and facts
// about the operating system. GUI thread, except writeSystemReport (any thread)
// and lockDirExists (also the transport's start).

#include <QString>

// The lock folder (ResourceLock::lock_directory) exists and is a directory.
bool lockDirExists();
// Makes the lock folder and its missing parents (mode 1777). On failure *problem
// holds the folder and the system's error text.
bool createLockDir(QString* problem);

// The advisory lock file "kiv_ryn_advisory" in the lock folder: tells other host
// programs to leave newly attached readers alone while this program runs.
bool acquireAdvisoryLock();
// Somebody (this process or another) holds the advisory lock. Never takes it.
bool isAdvisoryLockSet();
void releaseAdvisoryLock();

// Keeps the computer and the display awake while an upgrade may run.
void disableIdleSleep(const QString& reason);
void enableIdleSleep();

// True on mains power, and when the power state cannot be read.
bool isOnAcPower();

QString troubleshootingLink();
QString supportLink();
// "additional_info_url" of ":/settings.ini"; empty when absent.
QString additionalInfoUrl();
// Wraps the words between %1 and %2 of text in a link to address.
QString makeLink(const QString& text, const QString& address);
// Replaces every "$RESOURCE_PATH" by the program's folder.
QString resolveResourcePath(const QString& text);
QString applicationDir();

bool is32BitOs();
QString osName();
// The kernel's version numbers ("6.1.0-18-amd64" gives 6, 1, 0); false when unknown.
bool osVersion(unsigned& major, unsigned& minor, unsigned& third);

// Writes the system-information report to path (replacing it); true when it exists
// afterwards. The report flag chose the Windows tool's format; Linux has one format.
bool writeSystemReport(const QString& path, bool report);
// Opens a system-information file with the desktop's viewer.
bool openSystemInfoFile(const QString& path, bool detached);
