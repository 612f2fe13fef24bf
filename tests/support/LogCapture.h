#pragma once

// Collects the logger's lines while it lives. It sets the logger's level to `from`
// (so lines from that level up are written and captured) and puts the previous
// level back on destruction. Lines may arrive from any thread.

#include "base/QsLog.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ryn::test {

class LogCapture
{
public:
    explicit LogCapture(QsLogging::Level from = QsLogging::DebugLevel);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Every line so far, joined with '\n'.
    QString text() const;
    bool contains(const QString& text) const;
    int count(const QString& text) const;
    // Lines that start with the level text ("ERROR", "DEBUG", ...) and contain `text`.
    int count(const QString& level, const QString& text) const;
    bool contains(const QString& level, const QString& text) const;
    // The first line that contains `text`, or an empty string.
    QString find(const QString& text) const;
    // Waits until a line containing `text` has been written, or the time is up.
    bool waitFor(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void append(const QString& line);
    int countLocked(const QString& level, const QString& text) const;

    int m_previousLevel;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_lines;
    QsLogging::DestinationPtr m_destination;
};

} // namespace ryn::test
