#include "QsLog.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace QsLogging {
namespace {
const char* const kTimeFormat = "yyyy-MM-ddThh:mm:ss.zzz";
// A message longer than this is cut: one runaway line (a file's contents, a dump)
// must not fill the log past its rotation size on its own.
const int kMaxMessageChars = 64 * 1024;

QString timeText() { return QLocale::c().toString(QDateTime::currentDateTimeUtc(), QLatin1String(kTimeFormat)); }
} // namespace

QString levelText(int level)
{
    switch (level) {
    case TraceLevel: return QStringLiteral("TRACE");
    case DebugLevel: return QStringLiteral("DEBUG");
    case InfoLevel: return QStringLiteral("INFO ");
    case WarnLevel: return QStringLiteral("WARN ");
    case ErrorLevel: return QStringLiteral("ERROR");
    case FatalLevel: return QStringLiteral("FATAL");
    case OffLevel: return QString();
    default: return QStringLiteral("INFO ");
    }
}

Destination::~Destination() = default;

LogManager::LogManager()
{
    m_destinations.reserve(2);
    // Qt 5 sets up its calendar registry on first use without a lock: threads that
    // format their first time together can get an empty text. The first use happens
    // here, inside the thread-safe construction of the one manager.
    timeText();
}

LogManager& LogManager::instance()
{
    static LogManager* manager = new LogManager; // never destroyed: see header
    return *manager;
}

void LogManager::addDestination(const DestinationPtr& destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_destinations.push_back(destination);
}

void LogManager::removeDestination(const DestinationPtr& destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_destinations.erase(std::remove(m_destinations.begin(), m_destinations.end(), destination),
                         m_destinations.end());
}

void LogManager::write(const QString& message, int level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& d : m_destinations)
        d->write(message, static_cast<Level>(level));
}

LogLine::LogLine(int level) : m_level(level), m_debug(&m_buffer) {}

LogLine::~LogLine() { emitLine(); }

void LogLine::emitLine()
{
    LogManager& manager = LogManager::instance(); // first, so the time can be formatted
    if (m_buffer.size() > kMaxMessageChars) {
        int keep = kMaxMessageChars;
        if (m_buffer.at(keep - 1).isHighSurrogate())
            --keep; // never half a character
        const int cut = m_buffer.size() - keep;
        m_buffer.truncate(keep);
        m_buffer += QStringLiteral(" [%1 more characters cut]").arg(cut);
    }
    // One pass, so a "%1" inside the message is not substituted again.
    const QString line = QStringLiteral("%1 %2 %3").arg(levelText(m_level), timeText(), m_buffer);
    manager.write(line, m_level);
}

QString functionName(const char* signature)
{
    // The name is the last word before the parameter list: "int main(int, char**)"
    // gives "main", "static Application* Application::GetInstance()" gives
    // "Application::GetInstance", "std::string Foo::bar()" gives "Foo::bar".
    // A helper in an anonymous namespace logs under its own name.
    const QString sig = QString::fromLatin1(signature)
                            .remove(QLatin1String("{anonymous}::"))
                            .remove(QLatin1String("(anonymous namespace)::"));
    const int paren = sig.indexOf(QLatin1Char('('));
    if (paren < 0)
        return sig;
    const QString head = sig.left(paren);
    int start = head.lastIndexOf(QLatin1Char(' ')) + 1;
    while (start < head.size() && (head.at(start) == QLatin1Char('*') || head.at(start) == QLatin1Char('&')))
        ++start;
    return head.mid(start);
}

QDebug& logFunctionName(const char* signature, QDebug& stream)
{
    stream << functionName(signature).toLatin1().constData();
    return stream;
}

} // namespace QsLogging
