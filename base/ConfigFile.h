#pragma once

// The optional user configuration file "ryn_config.txt" in the documents folder
// (one "key:value" a line) and the embedded list of supported languages.
// GUI thread only; the singleton lives until the process ends.

#include <QMap>
#include <QString>

class QTextStream;

struct LanguageRecord {
    QString locale;              // "en_GB": also the stem of the translation file
    QString troubleshootingLink;
    QString upgradeMemoLink;
};

class ConfigFile
{
public:
    // Created, and the file read, on the first call.
    static ConfigFile* instance();

    // <documents>/ryn_config.txt, the folder created when missing (for writing);
    // empty (with an ERROR) when there is no usable documents folder.
    static QString filePath();

    // The stored value, or an empty text when the key is absent.
    QString value(const QString& key) const;
    const QMap<QString, QString>& values() const { return m_values; }
    // The file was opened by the last loadFile.
    bool fileLoaded() const { return m_fileLoaded; }

    // Reads at most the first 16 KiB (a WARN says when there is more) of a regular
    // file. Makes no folder: without a documents folder there is no file.
    void loadFile();
    // Reads "key:value" lines up to the first empty line into the values.
    void parse(QTextStream& in);
    // True when the table holds at least one language afterwards.
    bool loadLanguages(const QString& path = QStringLiteral(":/supported_languages.txt"));
    // Keyed by the operating system's name of the language.
    const QMap<QString, LanguageRecord>& languages() const { return m_languages; }

    // Replaces the file with text, whole or not at all; false (with an ERROR) when it
    // could not be written. The values in memory are not reloaded.
    bool saveContents(const QString& text);

private:
    ConfigFile();
    void parseLine(const QString& line);
    void parseLanguageLine(const QString& line);

    bool m_fileLoaded = false;
    QMap<QString, QString> m_values;
    QMap<QString, LanguageRecord> m_languages;
};
