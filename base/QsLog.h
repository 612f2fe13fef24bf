#pragma once

// The process-wide logger. A statement is written only when its level is at least
// the logger's level; every line is "LEVEL yyyy-MM-ddThh:mm:ss.zzz Class::method ...".
//
//   QLOG_INFO() << "Logging to" << qPrintable(path);
//
// Each QLOG_* macro is a QDebug stream (a blank after each item, QString items quoted)
// that starts with the calling function's name; its arguments are not evaluated
// when the level is below the logger's level. A message is cut at 64 Ki characters.

#include <QDebug>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace QsLogging {

enum Level : int { // a fixed type: any int, even out of range, is a valid value
    TraceLevel = 0,
    DebugLevel = 1,
    InfoLevel = 2,
    WarnLevel = 3,
    ErrorLevel = 4,
    FatalLevel = 5,
    OffLevel = 6
};

// The five-character text a line carries for a level ("INFO ", "ERROR", ...).
QString levelText(int level);

class Destination
{
public:
    virtual ~Destination();
    virtual void write(const QString& message, Level level) = 0;
    virtual bool isValid() = 0;
    virtual QString type() const = 0;
};
using DestinationPtr = std::shared_ptr<Destination>;

// Hands each finished line to a function; used by tests to capture the log.
class FunctorDestination : public Destination
{
public:
    using Function = std::function<void(const QString& message, Level level)>;
    explicit FunctorDestination(Function f) : m_function(std::move(f)) {}
    void write(const QString& message, Level level) override { m_function(message, level); }
    bool isValid() override { return true; }
    QString type() const override { return QStringLiteral("functor"); }

private:
    Function m_function;
};

class LogManager
{
public:
    // Created on first use and never destroyed, so that threads still running at
    // process exit can log safely.
    static LogManager& instance();

    int level() const { return m_level.load(std::memory_order_relaxed); }
    void setLevel(int level) { m_level.store(level, std::memory_order_relaxed); }

    void addDestination(const DestinationPtr& destination);
    void removeDestination(const DestinationPtr& destination);
    void write(const QString& message, int level);

private:
    LogManager();
    std::atomic<int> m_level{InfoLevel};
    std::mutex m_mutex; // guards m_destinations; std::mutex so ThreadSanitizer sees it
    std::vector<DestinationPtr> m_destinations;
};

// One statement: collects the items and emits the finished line on destruction.
class LogLine
{
public:
    explicit LogLine(int level);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;
    QDebug& stream() { return m_debug; }

private:
    void emitLine();
    int m_level;
    QString m_buffer;
    QDebug m_debug;
};

// The "Class::method" (or free function) name cut from a compiler signature.
QString functionName(const char* signature);

// Writes the calling function's name into the statement's stream.
QDebug& logFunctionName(const char* signature, QDebug& stream);

} // namespace QsLogging

// A for statement, not an if, so that "if (c) QLOG_INFO() << x; else ..." binds as written.
#define QLOG_AT_LEVEL(lvl)                                                                    \
    for (bool qsLogEnabled = QsLogging::LogManager::instance().level() <= (lvl); qsLogEnabled; \
         qsLogEnabled = false)                                                                \
        QsLogging::logFunctionName(__PRETTY_FUNCTION__, QsLogging::LogLine(lvl).stream())

#define QLOG_TRACE() QLOG_AT_LEVEL(QsLogging::TraceLevel)
#define QLOG_DEBUG() QLOG_AT_LEVEL(QsLogging::DebugLevel)
#define QLOG_INFO() QLOG_AT_LEVEL(QsLogging::InfoLevel)
#define QLOG_WARN() QLOG_AT_LEVEL(QsLogging::WarnLevel)
#define QLOG_ERROR() QLOG_AT_LEVEL(QsLogging::ErrorLevel)
#define QLOG_FATAL() QLOG_AT_LEVEL(QsLogging::FatalLevel)
