#include "ConfigFile.h"

#include "QsLog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// One line without its line end; CRLF files read like LF files.
QString readLine(QTextStream& in)
{
    QString line = in.readLine();
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

} // namespace

ConfigFile::ConfigFile() { loadFile(); }

ConfigFile* ConfigFile::instance()
{
    static ConfigFile* config = new ConfigFile; // lives until the process ends
    return config;
}

QString ConfigFile::filePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        QLOG_ERROR() << "No usable documents folder" << qUtf8Printable(folder);
        return QString();
    }
    return QDir::toNativeSeparators(
        QDir::cleanPath(folder + QDir::separator() + QStringLiteral("ryn_config.txt")));
}

QString ConfigFile::value(const QString& key) const { return m_values.value(key); }

void ConfigFile::loadFile()
{
    m_values.clear();
    const QString path = filePath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QLOG_DEBUG() << qUtf8Printable(QStringLiteral("Cannot open %1 for Readonly : %2").arg(path, file.errorString()));
        m_fileLoaded = false;
        return;
    }
    m_fileLoaded = true;
    QTextStream in(&file);
    parse(in);
}

void ConfigFile::parse(QTextStream& in)
{
    for (QString line = readLine(in); !line.isEmpty(); line = readLine(in))
        parseLine(line);
}

void ConfigFile::parseLine(const QString& line)
{
    if (line.startsWith(QLatin1Char('#')))
        return;
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Unparsable line in config file [%1]").arg(line));
        QLOG_ERROR() << "Should have a ':' as a devider between keyword and value";
        return;
    }
    const QString key = line.left(colon);
    const QString value = line.mid(colon + 1);
    QLOG_DEBUG() << qUtf8Printable(QStringLiteral("Config Key [%1][%2]").arg(key, value));
    m_values.insert(key, value);
}

bool ConfigFile::loadLanguages(const QString& path)
{
    m_languages.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QLOG_INFO() << qUtf8Printable(QStringLiteral("Cannot open %1 for Readonly : %2")
                                          .arg(file.fileName(), file.errorString()));
        return false;
    }
    QTextStream in(&file);
    for (QString line = readLine(in); !line.isEmpty(); line = readLine(in)) {
        if (!line.startsWith(QLatin1Char('#')))
            parseLanguageLine(line);
    }
    return !m_languages.isEmpty();
}

void ConfigFile::parseLanguageLine(const QString& line)
{
    const QStringList parts = line.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        QLOG_ERROR() << "Invalid language file line" << qUtf8Printable(line);
        return;
    }
    const LanguageRecord record{parts.at(0).trimmed(), parts.at(2).trimmed(), parts.at(3).trimmed()};
    // The key keeps its blanks: it is compared with the system's name unchanged.
    QLOG_DEBUG() << qUtf8Printable(QStringLiteral("Language Key [%1] [%2, %3, %4]")
                                       .arg(parts.at(1), record.locale, record.troubleshootingLink,
                                            record.upgradeMemoLink));
    m_languages.insert(parts.at(1), record);
}

bool ConfigFile::saveContents(const QString& text)
{
    const QString path = filePath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Cannot open %1 for WriteOnly : %2").arg(path, file.errorString()));
        return false;
    }
    file.write(text.toLocal8Bit());
    file.close();
    return true;
}
