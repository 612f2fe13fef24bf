#pragma once

// Runs the lock-holder helper: another process that holds a lock file of the lock
// folder until it is stopped.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

class LockHolderProcess
{
public:
    // Starts the helper and waits until it reports; true when it holds the lock.
    // A lockFolder given stands for ZIV_LOCK_DIR (the upgrade mutex's folder, say).
    bool start(const QString& lockName, const QString& lockFolder = QString())
    {
        if (!lockFolder.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ZIV_LOCK_DIR"), lockFolder);
            m_process.setProcessEnvironment(env);
        }
        m_process.start(QStringLiteral(RYN_LOCKHOLDER_PATH), {lockName});
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine().trimmed() == "locked";
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    ~LockHolderProcess() { stop(); }

private:
    QProcess m_process;
};
