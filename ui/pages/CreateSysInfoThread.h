#pragma once

// Makes the system-information report away from the GUI thread, for the service
// dialog. The path is set before start and the result read after the thread has
// finished (QThread::wait or finished()), so neither needs a lock.

#include <QString>
#include <QThread>

class CreateSysInfoThread : public QThread
{
    Q_OBJECT
public:
    explicit CreateSysInfoThread(const QString& path, QObject* parent = nullptr);

    // True when the report was written; valid once the thread has finished.
    bool result() const { return m_result; }

protected:
    void run() override;

private:
    const QString m_path;
    bool m_result = false;
};
