#include "AdvisoryLock.h"

#include "ResourceLock.h"
#include "base/QsLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const char* const kAdvisoryLockName = "kiv_ryn_advisory";

// GUI thread only, like every user of the advisory lock.
ResourceLock* g_advisoryLock = nullptr;
bool g_lockDirMissing = false;

ResourceLock& advisoryLock()
{
    if (!g_advisoryLock)
        g_advisoryLock = new ResourceLock(kAdvisoryLockName);
    return *g_advisoryLock;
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
