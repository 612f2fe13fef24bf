/*
 * Adds a functor destination to the QsLog manager for as long as the object lives, and appends
 * each line it receives to a list under a mutex. count, has and all read that list under the same
 * mutex. waitFor sleeps on a condition variable that every appended line notifies, and it rescans
 * all lines each time it wakes.
 */
#pragma once

// Collects the log lines written while it exists.

#include "QsLog.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class LogCapture
{
public:
    LogCapture()
        : m_dest(std::make_shared<QsLogging::FunctorDestination>([this](const QString& m, QsLogging::Level) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_lines << m;
              m_changed.notify_all();
          }))
    {
        QsLogging::LogManager::instance().addDestination(m_dest);
    }
    ~LogCapture() { QsLogging::LogManager::instance().removeDestination(m_dest); }

    int count(const QString& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const QString& l : m_lines)
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    bool has(const QString& text) const { return count(text) > 0; }
    // Waits until a line holding text has been written (or the time is up).
    bool waitFor(const QString& text, int timeoutMs = 5000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const QString& l : m_lines) {
                if (l.contains(text))
                    return true;
            }
            return false;
        });
    }
    QString all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.join('\n');
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_lines;
    std::shared_ptr<QsLogging::FunctorDestination> m_dest;
};
