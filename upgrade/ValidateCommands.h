#pragma once

// Checks reader command lines against the reader's command table before they are
// sent: configuration scripts and commands typed in the service dialog.

#include <QString>
#include <QStringList>

// The 266 command names of the reader, in table order ("$uom" and "$uom?" are two).
const QStringList& commandNames();

class ValidateCommands
{
public:
    ValidateCommands();

    // The line itself when its command name is in the table (*ok true), else
    // "Unknown command " and the name (*ok false).
    QString checkLine(const QString& line, bool* ok) const;

    // The name checked for a line: the whole line when it has no comma; else the
    // text before a "?" that is not the first character, else before the comma.
    static QString commandName(const QString& line);

private:
    QStringList m_names;
};
