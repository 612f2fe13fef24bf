/*
 * Reads the optional key:value configuration file from the documents folder and the embedded
 * language table into maps held by one lazily created instance. loadFile finds the file without
 * creating any folder, reads at most a bounded prefix of it and hands a text stream to parse,
 * which passes each line to parseLine until the first empty line. loadLanguages reads
 * comma-separated language lines the same way. saveContents goes through filePath, which does
 * create the folder, and writes the whole text in one go.
 */
#include "ConfigFile.h"

#include "QsLog.h"
#include "SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// A configuration file holds a few short lines; more is not one of ours.
const int kMaxFileBytes = 16 * 1024;

// One line without its line end; CRLF files read like LF files.
QString readLine(QTextStream& in)
{
    QString line = in.readLine();
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

QString documentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

QString fileIn(const QString& folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder + QDir::separator() + QStringLiteral("ryn_config.txt")));
}

} // namespace

ConfigFile::ConfigFile() { loadFile(); }

ConfigFile* ConfigFile::instance()
{
    // Built on the first call, which also loads the file; a function-local static is initialized
    // only once even when two threads arrive together, and the object is never deleted.
    static ConfigFile* config = new ConfigFile; // lives until the process ends
    return config;
}

QString ConfigFile::filePath()
{
    const QString folder = documentsFolder();
    // mkpath also succeeds when the folder already exists, so only a folder that cannot be made
    // gives the empty result.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        QLOG_ERROR() << "No usable documents folder" << qUtf8Printable(folder);
        return QString();
    }
    return fileIn(folder);
}

QString ConfigFile::value(const QString& key) const { return m_values.value(key); }

void ConfigFile::loadFile()
{
    // Cleared first, so a reload that finds no file keeps no values from the load before.
    m_values.clear();
    m_fileLoaded = false;
    // Reading makes no folder: a missing documents folder holds no file.
    const QString folder = documentsFolder();
    const QString path = folder.isEmpty() ? QString() : fileIn(folder);
    // Only a regular file: a FIFO or a device under the name would block or never end.
    const QFileInfo info(path);
    if (!path.isEmpty() && info.exists() && !info.isFile()) {
        QLOG_WARN() << qUtf8Printable(QStringLiteral("%1 is not a regular file, not read").arg(path));
        return;
    }
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QLOG_DEBUG() << qUtf8Printable(QStringLiteral("Cannot open %1 for Readonly : %2").arg(path, file.errorString()));
        return;
    }
    // Set as soon as the file opens, so an empty file still counts as loaded.
    m_fileLoaded = true;
    // Reading one byte past the limit shows whether there is more, without reading the rest of a
    // large file.
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        QLOG_WARN() << qUtf8Printable(
            QStringLiteral("%1 is longer than %2 bytes: only its complete lines within them are read")
                .arg(path)
                .arg(kMaxFileBytes));
        // Keeps everything up to the last line end at or before index 16383: with a line end at
        // index 16000, 16001 bytes stay; with none in the first 16 KiB, nothing stays.
        bytes.truncate(bytes.lastIndexOf('\n', kMaxFileBytes - 1) + 1); // no cut line
    }
    QTextStream in(bytes);
    parse(in);
}

void ConfigFile::parse(QTextStream& in)
{
    // A blank line ends the file, so lines after it are not read; at the end of the stream
    // readLine also returns an empty text, which ends the loop.
    for (QString line = readLine(in); !line.isEmpty(); line = readLine(in))
        parseLine(line);
}

void ConfigFile::parseLine(const QString& line)
{
    if (line.startsWith(QLatin1Char('#')))
        return;
    // Only the first colon divides, so "host:a:b" gives key "host" and value "a:b"; neither side
    // is trimmed, so "key: v" stores " v".
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Unparsable line in config file [%1]").arg(line));
        QLOG_ERROR() << "Should have a ':' as a devider between keyword and value";
        return;
    }
    const QString key = line.left(colon);
    const QString value = line.mid(colon + 1);
    QLOG_DEBUG() << qUtf8Printable(QStringLiteral("Config Key [%1][%2]").arg(key, value));
    // A key seen again replaces its earlier value.
    m_values.insert(key, value);
}

bool ConfigFile::loadLanguages(const QString& path)
{
    // Cleared first, so a failed load leaves an empty table and returns false.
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
    // Empty fields are dropped before counting, so "a,b,,c,d" still gives four parts and "c"
    // becomes the troubleshooting link.
    const QStringList parts = line.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        QLOG_ERROR() << "Invalid language file line" << qUtf8Printable(line);
        return;
    }
    // Fields in order: locale, the key, the troubleshooting link, the upgrade memo link.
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
    if (path.isEmpty()) {
        QLOG_ERROR() << "Cannot open the configuration file for WriteOnly : no documents folder";
        return false;
    }
    QString error;
    // toLocal8Bit writes the text in the locale's encoding.
    if (!ryn::saveWholeFile(path, text.toLocal8Bit(), &error)) {
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Cannot write %1 : %2").arg(path, error));
        return false;
    }
    return true;
}
