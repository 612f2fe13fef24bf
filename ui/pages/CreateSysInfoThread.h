#pragma once

// Makes the system-information report away from the GUI thread, for the service
// dialog. The path is set before start; the result is written by run and read by
// the starting thread once the thread has finished (an atomic, so that the hand-over
// does not rest on QThread's own synchronisation alone, which the race checker cannot
// see). No Q_OBJECT, as it adds no signals or slots: with QThread's own meta-object,
// nothing of this class is read on the report's thread after run stored the result.

#include <QString>
#include <QThread>

#include <atomic>

class CreateSysInfoThread : public QThread
{
public:
    explicit CreateSysInfoThread(const QString& path, QObject* parent = nullptr);

    const QString& path() const { return m_path; }
    // True when the report was written; valid once the thread has finished.
    bool result() const { return m_result.load(std::memory_order_acquire); }

protected:
    void run() override;

private:
    const QString m_path;
    std::atomic<bool> m_result{false};
};
