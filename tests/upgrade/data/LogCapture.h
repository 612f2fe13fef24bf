/*
 * Redirects log output into a list for the lifetime of one object. The constructor saves the
 * current level, lowers it to DEBUG and adds a functor destination that appends each line under a
 * mutex. The destructor removes that destination and restores the saved level. This matters
 * because the lambda captures this. count and has work on a snapshot from lines(), matching the
 * start of each line against the level text.
 */
#pragma once

// Collects every log line written while it lives, at DEBUG and above.

#include "app/QsLog.h"

#include <QStringList>

#include <memory>
#include <mutex>

class LogCapture
{
public:
    // The previous level is read before the constructor changes it.
    LogCapture() : m_previousLevel(QsLogging::LogManager::instance().level())
    {
        m_destination = std::make_shared<QsLogging::FunctorDestination>(
            [this](const QString& line, QsLogging::Level) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines << line;
            });
        QsLogging::LogManager::instance().setLevel(QsLogging::DebugLevel);
        QsLogging::LogManager::instance().addDestination(m_destination);
    }
    ~LogCapture()
    {
        QsLogging::LogManager::instance().removeDestination(m_destination);
        QsLogging::LogManager::instance().setLevel(m_previousLevel);
    }

    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Lines that start with the level text ("ERROR", "DEBUG", ...) and contain `text`.
    int count(const QString& level, const QString& text) const
    {
        int n = 0;
        // Iterates over a copy, so lines logged while counting are not seen.
        for (const QString& line : lines())
            n += line.startsWith(level) && line.contains(text) ? 1 : 0;
        return n;
    }
    bool has(const QString& level, const QString& text) const { return count(level, text) > 0; }

private:
    int m_previousLevel;
    std::shared_ptr<QsLogging::FunctorDestination> m_destination;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
