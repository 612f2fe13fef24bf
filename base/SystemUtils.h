#pragma once

// Services of the operating system: keeping the computer awake, mains power,
// facts about the operating system and the system-information report. GUI
// thread, except writeSystemReport (any thread). The calls themselves are in the
// platform files behind SystemPlatform.h.

#include <QString>

// Keeps the computer and the display awake while an upgrade may run.
void disableIdleSleep(const QString& reason);
void enableIdleSleep();

// True on mains power, and when the power state cannot be read.
bool isOnAcPower();

bool is32BitOs();
QString osName();
// The kernel's version numbers ("6.1.0-18-amd64" gives 6, 1, 0); false when unknown.
bool osVersion(unsigned& major, unsigned& minor, unsigned& third);

// Writes the system-information report to path, whole or not at all: the file there
// is replaced only by a complete new report. False, with an ERROR line, when it could
// not be written; the earlier file then stays as it was. The report flag chose the
// Windows tool's format; Linux has one format.
bool writeSystemReport(const QString& path, bool report);
// Opens a system-information file with the desktop's viewer.
bool openSystemInfoFile(const QString& path, bool detached);
