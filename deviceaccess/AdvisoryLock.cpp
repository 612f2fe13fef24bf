/*
 * Manages one lazily created ResourceLock on the advisory file in the lock folder, used from the
 * GUI thread. Every call first rechecks the folder's state. While the folder is missing, acquiring
 * fails but sets a flag, so isAdvisoryLockSet reports the lock as held until releaseAdvisoryLock
 * clears the flag. Releasing unlocks, closes and deletes the lock object, so the next acquire or
 * query builds a fresh one.
 */
#include "AdvisoryLock.h"

#include "ResourceLock.h"
#include "base/QsLog.h"

#include <QDir>
#include <QFile>

namespace {

// GUI thread only, like every user of the advisory lock.
ResourceLock* g_advisoryLock = nullptr;
bool g_lockDirMissing = false;

ResourceLock& advisoryLock()
{
    if (!g_advisoryLock)
        g_advisoryLock = new ResourceLock(ResourceLock::kAdvisoryFile);
    return *g_advisoryLock;
}

} // namespace

// Only Usable counts as existing. A missing folder is silent, while a non-folder or a refused
// folder is logged as an error.
bool lockDirExists()
{
    const QString folder = QDir::cleanPath(QFile::decodeName(ResourceLock::lock_directory()));
    std::string problem;
    switch (ResourceLock::lock_directory_state(&problem)) {
    case ResourceLock::FolderState::Usable:
        return true;
    case ResourceLock::FolderState::Missing:
        return false;
    case ResourceLock::FolderState::NotAFolder:
        QLOG_ERROR() << qPrintable(folder) << "is not a directory";
        return false;
    case ResourceLock::FolderState::Refused:
        break;
    }
    // Somebody else could steer the lock files: never follow them there.
    QLOG_ERROR() << qUtf8Printable(QStringLiteral("Lock folder %1 refused: %2; running without file based "
                                                  "resource locks")
                                       .arg(folder, QString::fromLocal8Bit(problem.c_str())));
    return false;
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

// While the folder is missing, the answer is the flag that acquireAdvisoryLock sets. A lock held
// by this process reports true without probing.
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

QString advisoryLockPath()
{
    return QFile::decodeName(ResourceLock::lock_directory()) + QLatin1String(ResourceLock::kAdvisoryFile);
}

QString advisoryLockProblem()
{
    // Empty when no lock object exists, as after releaseAdvisoryLock.
    return g_advisoryLock ? QString::fromLocal8Bit(g_advisoryLock->file_problem().c_str()) : QString();
}
