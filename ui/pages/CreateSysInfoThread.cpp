/*
 * Writes the system report to the given path on its own thread and keeps whether that succeeded.
 */
#include "CreateSysInfoThread.h"

#include "base/SystemUtils.h"

CreateSysInfoThread::CreateSysInfoThread(const QString& path, QObject* parent) : QThread(parent), m_path(path) {}

void CreateSysInfoThread::run()
{
    m_result.store(writeSystemReport(m_path, false), std::memory_order_release);
}
