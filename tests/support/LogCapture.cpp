/*
 * Registers a functor destination with the global logger, and that destination feeds each line
 * into append under a mutex. The query methods read the collected lines under the same mutex.
 * waitFor sleeps on a condition variable that append signals. The constructor saves the logger's
 * level and replaces it, and the destructor removes the destination and puts the saved level back.
 */
#include "LogCapture.h"

#include <memory>

namespace ryn::test {

LogCapture::LogCapture(QsLogging::Level from)
    : m_previousLevel(QsLogging::LogManager::instance().level())
    , m_destination(std::make_shared<QsLogging::FunctorDestination>(
          [this](const QString& line, QsLogging::Level) { append(line); }))
{
    // The level is set before the destination is added, so the first captured line already
    // respects it.
    QsLogging::LogManager::instance().setLevel(from);
    QsLogging::LogManager::instance().addDestination(m_destination);
}

LogCapture::~LogCapture()
{
    // The logger holds its lock while it writes, so no line arrives after this.
    QsLogging::LogManager::instance().removeDestination(m_destination);
    // The level is restored only after the destination is gone.
    QsLogging::LogManager::instance().setLevel(m_previousLevel);
}

void LogCapture::append(const QString& line)
{
    {
        // Notifies after releasing the lock, so a waiter does not wake up only to block on the
        // mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines << line;
    }
    m_changed.notify_all();
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

QString LogCapture::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.join(QLatin1Char('\n'));
}

bool LogCapture::contains(const QString& text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty level matches every line, because startsWith(QString()) is always true.
    return countLocked(QString(), text);
}

int LogCapture::count(const QString& level, const QString& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(level, text);
}

bool LogCapture::contains(const QString& level, const QString& text) const
{
    return count(level, text) > 0;
}

QString LogCapture::find(const QString& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QString& line : m_lines) {
        if (line.contains(text))
            return line;
    }
    return QString();
}

bool LogCapture::waitFor(const QString& text, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs under the lock, so a line appended just before the wait is not missed; it
    // returns false if the time runs out.
    return m_changed.wait_for(lock, timeout, [&] { return countLocked(QString(), text) > 0; });
}

int LogCapture::countLocked(const QString& level, const QString& text) const
{
    int n = 0;
    for (const QString& line : m_lines)
        n += line.startsWith(level) && line.contains(text) ? 1 : 0;
    return n;
}

} // namespace ryn::test
