#include "SystemUtils.h"

#include "SystemPlatform.h"
#include "QsLog.h"
#include "deviceaccess/ResourceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

const char* const kAdvisoryLockName = "kiv_ryn_advisory";
const QLatin1String kResourcePathMarker("$RESOURCE_PATH");

// GUI thread only, like every user of the advisory lock.
ResourceLock* g_advisoryLock = nullptr;
bool g_lockDirMissing = false;

ResourceLock& advisoryLock()
{
    if (!g_advisoryLock)
        g_advisoryLock = new ResourceLock(kAdvisoryLockName);
    return *g_advisoryLock;
}

QString nativeCleanPath(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

} // namespace

bool lockDirExists()
{
    const QString folder = QDir::cleanPath(QFile::decodeName(ResourceLock::lock_directory()));
    const QFileInfo info(folder);
    if (!info.exists())
        return false;
    if (!info.isDir()) {
        QLOG_ERROR() << qPrintable(folder) << "is not a directory";
        return false;
    }
    return true;
}

bool createLockDir(QString* problem)
{
    std::string text;
    if (ResourceLock::create_lock_directory(ResourceLock::lock_directory(), true, &text))
        return true;
    if (problem)
        *problem = QString::fromLocal8Bit(text.c_str());
    return false;
}

bool acquireAdvisoryLock()
{
    if (!lockDirExists()) {
        g_lockDirMissing = true;
        return false;
    }
    return advisoryLock().lock_resource();
}

bool isAdvisoryLockSet()
{
    if (!lockDirExists())
        return g_lockDirMissing;
    ResourceLock& lock = advisoryLock();
    if (lock.is_locked()) {
        QLOG_DEBUG() << "Locally locked";
        return true;
    }
    // Probe without taking the lock, so a holder elsewhere is never disturbed.
    return lock.probe_lock();
}

void releaseAdvisoryLock()
{
    QLOG_DEBUG() << "Releasing advisory lock";
    if (!lockDirExists()) {
        QLOG_DEBUG() << "XXX Fake like it released";
        g_lockDirMissing = false;
        return;
    }
    if (g_advisoryLock) {
        g_advisoryLock->unlock_resource();
        g_advisoryLock->close_lock();
        delete g_advisoryLock;
        g_advisoryLock = nullptr;
    }
}

void disableIdleSleep(const QString& reason)
{
    if (ryn::platform::inhibitSleep(reason))
        QLOG_DEBUG() << "Sleep disabled";
    else
        QLOG_WARN() << "Unable to disable system sleep";
}

void enableIdleSleep()
{
    if (ryn::platform::releaseSleep())
        QLOG_DEBUG() << "Sleep enabled";
    else
        QLOG_WARN() << "Unable to enable system sleep";
}

bool isOnAcPower()
{
    return ryn::platform::powerSource() != ryn::platform::PowerSource::Battery;
}

QString troubleshootingLink()
{
    return QStringLiteral("file://$RESOURCE_PATH/TEZ_Troubleshooting_3.21.pdf");
}

QString supportLink()
{
    return QStringLiteral("https://www.kestorhalvane.com/support/firmware/docs/fw2.4-141");
}

QString additionalInfoUrl()
{
    QSettings settings(QStringLiteral(":/settings.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("additional_info_url")).toString();
}

QString makeLink(const QString& text, const QString& address)
{
    const QString openTag = QStringLiteral("<a href=\"%1\">").arg(address);
    // One pass: a "%1" or "%2" inside the address is not a placeholder.
    return resolveResourcePath(text.arg(openTag, QStringLiteral("</a>")));
}

QString resolveResourcePath(const QString& text)
{
    QString result = text;
    return result.replace(kResourcePathMarker, applicationDir(), Qt::CaseSensitive);
}

QString applicationDir() { return QCoreApplication::applicationDirPath(); }

bool is32BitOs()
{
    static const QRegularExpression x86(QStringLiteral("^i[3-6]86$"));
    return x86.match(ryn::platform::osFacts().machine).hasMatch();
}

QString osName()
{
    const ryn::platform::OsFacts facts = ryn::platform::osFacts();
    if (!facts.name.isEmpty())
        return facts.name;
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
    third = m.captured(3).toUInt();
    return true;
}

bool writeSystemReport(const QString& path, bool)
{
    const QString file = nativeCleanPath(path);
    if (QFile::exists(file)) {
        QFile::remove(file);
        if (QFile::exists(file))
            return false;
    }
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QLOG_ERROR() << "Cannot open" << qPrintable(file) << "for WriteOnly :" << qPrintable(out.errorString());
        return false;
    }
    out.write(ryn::platform::systemReportText().toUtf8());
    out.close();
    return QFile::exists(file);
}

bool openSystemInfoFile(const QString& path, bool detached)
{
    const QString file = nativeCleanPath(path);
    if (!QFile::exists(file))
        return false;
    return ryn::platform::openWithDesktop(file, detached);
}
