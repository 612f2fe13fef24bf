#pragma once

// A line source over one text: carriage returns removed, split at line feeds,
// empty lines skipped. Reads the upgrade matrix and configuration scripts.
// A value type: copies walk their lines independently. Not shared between threads.

#include <QString>
#include <QStringList>

class ValidateCommands;

class Linereader
{
public:
    explicit Linereader(const QString& text = QString());
    // Checks every line with the validator: a failing line makes the source invalid
    // (see isValid, errorText) and it then gives no lines at all.
    Linereader(const QString& text, const ValidateCommands& validator);

    // The next line, or a null string after the last one.
    QString nextLine();
    void rewind();

    const QString& text() const { return m_text; }
    int lineCount() const { return m_lineCount; }
    int linesTaken() const { return m_linesTaken; }
    bool isValid() const { return m_valid; }
    const QString& errorText() const { return m_errorText; }
    const QStringList& validatedLines() const { return m_validatedLines; }

private:
    void validate(const ValidateCommands& validator);

    QString m_text;
    QStringList m_lines;
    int m_next = 0;
    int m_lineCount = 0;
    int m_linesTaken = 0;
    bool m_valid = true;
    QString m_errorText;
    QStringList m_validatedLines;
};
