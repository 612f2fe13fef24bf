/*
 * Turns the platform layer's answers into the application's system services. Sleep control and the
 * report write log their outcome through QsLog. Power, architecture, OS name and version are
 * derived from powerSource and osFacts. Each of these queries calls osFacts afresh, so uname and
 * os-release are read again every time. The report is built in memory and saved through
 * saveWholeFile.
 */
#include "SystemUtils.h"

#include "QsLog.h"
#include "SaveFile.h"
#include "SystemPlatform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

QString nativeCleanPath(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

} // namespace

void disableIdleSleep(const QString& reason)
{
    if (ryn::platform::inhibitSleep(reason))
        QLOG_DEBUG() << "Sleep disabled";
    else
        QLOG_WARN() << "Unable to disable system sleep";
}

void enableIdleSleep()
{
    // The logind descriptor is dropped either way; only a failed screen saver release logs the
    // warning.
    if (ryn::platform::releaseSleep())
        QLOG_DEBUG() << "Sleep enabled";
    else
        QLOG_WARN() << "Unable to enable system sleep";
}

bool isOnAcPower()
{
    // Unknown counts as mains, so only a state read as Battery returns false.
    return ryn::platform::powerSource() != ryn::platform::PowerSource::Battery;
}

bool is32BitOs()
{
    // Matches i386 to i686 exactly; x86_64 or an empty machine gives false.
    static const QRegularExpression x86(QStringLiteral("^i[3-6]86$"));
    return x86.match(ryn::platform::osFacts().machine).hasMatch();
}

QString osName()
{
    const ryn::platform::OsFacts facts = ryn::platform::osFacts();
    if (!facts.name.isEmpty())
        return facts.name;
    // Falls back to the uname name, then to "Linux" when uname failed too.
    return facts.kernelName.isEmpty() ? QStringLiteral("Linux") : facts.kernelName;
}

bool osVersion(unsigned& major, unsigned& minor, unsigned& third)
{
    static const QRegularExpression version(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = version.match(ryn::platform::osFacts().kernelRelease);
    if (!m.hasMatch())
        return false;
    major = m.captured(1).toUInt();
    minor = m.captured(2).toUInt();
    // An absent third number gives an empty capture, which toUInt turns into 0: "6.1-rc2" gives 6,
    // 1, 0.
    third = m.captured(3).toUInt();
    return true;
}

bool writeSystemReport(const QString& path, bool)
{
    // Replaced only by a whole new report: a failed write keeps the earlier one.
    const QString file = nativeCleanPath(path);
    QString error;
    if (!ryn::saveWholeFile(file, ryn::platform::systemReportText().toUtf8(), &error)) {
        QLOG_ERROR() << "Cannot write" << qPrintable(file) << ":" << qPrintable(error);
        return false;
    }
    return true;
}

bool openSystemInfoFile(const QString& path, bool detached)
{
    const QString file = nativeCleanPath(path);
    // A missing file returns false without starting the viewer.
    if (!QFile::exists(file))
        return false;
    return ryn::platform::openWithDesktop(file, detached);
}
