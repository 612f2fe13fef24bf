/*
 * Splits one text into nonempty lines without carriage returns and hands them out in order. The
 * validating constructor first checks all lines; on a failing line it keeps the error text and
 * that line's 1-based position in linesTaken, and it gives no lines at all.
 */
#include "Linereader.h"

#include "ValidateCommands.h"

#include "base/QsLog.h"

Linereader::Linereader(const QString& text) : m_text(text)
{
    QString copy = text;
    copy.remove(QLatin1Char('\r'));
    m_lines = copy.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    m_lineCount = m_lines.size();
}

Linereader::Linereader(const QString& text, const ValidateCommands& validator) : Linereader(text)
{
    validate(validator);
}

void Linereader::validate(const ValidateCommands& validator)
{
    // The loop runs over a copy because a failing line clears m_lines.
    const QStringList lines = m_lines;
    for (const QString& line : lines) {
        ++m_linesTaken;
        bool ok = false;
        const QString result = validator.checkLine(line, &ok);
        if (!ok) {
            m_valid = false;
            m_errorText = result;
            m_validatedLines.clear();
            // Lines that were not checked must never be handed out.
            m_lines.clear();
            return;
        }
        QLOG_DEBUG().noquote().nospace() << "Adding [" << line << "]";
        m_validatedLines << line;
    }
    // After a full pass, the read position and the taken count start again at the first validated
    // line.
    m_linesTaken = 0;
    m_lines = m_validatedLines;
    m_next = 0;
}

QString Linereader::nextLine()
{
    if (m_next >= m_lines.size())
        return QString();
    ++m_linesTaken;
    return m_lines.at(m_next++);
}

void Linereader::rewind()
{
    m_linesTaken = 0;
    m_next = 0;
}
