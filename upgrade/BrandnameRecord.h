#pragma once

// The resume record kept in a reader's brand name while an upgrade is under way:
// version, unit of measure and language joined by "*", e.g. 2.2.9*1*16.
// Decoders return an empty string for anything that is not a valid record.

#include <QString>

QString makeBrandname(const QString& version, int unitOfMeasure, const QString& language);

// Item 1 of a valid record (three items, item 2 is 0 or 1, item 3 a number).
QString brandnameVersion(const QString& text);
// Item 2 of a valid record, as text.
QString brandnameUom(const QString& text);
// Item 3 whenever the text has exactly three items; item 3 is not checked.
QString brandnameLanguage(const QString& text);
