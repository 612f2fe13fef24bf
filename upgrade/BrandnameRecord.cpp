/*
 * Builds and parses the three-item brand name record. makeBrandname joins its parts with '*', and
 * each decoder splits the text again and returns one item or an empty string. Version and unit of
 * measure come back only for records that isValidRecord accepts, while the language needs only the
 * count of three.
 */
#include "BrandnameRecord.h"

#include <QStringList>

namespace {

const QChar kSeparator = QLatin1Char('*');

QStringList items(const QString& text)
{
    // Empty items are kept, so "2.2.9**16" still has three items and then fails the number check
    // on item 2.
    return text.split(kSeparator, Qt::KeepEmptyParts);
}

bool isValidRecord(const QStringList& parts)
{
    if (parts.size() != 3)
        return false;
    bool uomOk = false;
    const int uom = parts.at(1).toInt(&uomOk, 10);
    bool languageOk = false;
    parts.at(2).toInt(&languageOk, 10);
    // Item 1 is never checked and may be any text. For example, "2.2.9*1*16" passes and
    // "2.2.9*2*16" fails on the unit of measure.
    return uomOk && (uom == 0 || uom == 1) && languageOk;
}

} // namespace

QString makeBrandname(const QString& version, int unitOfMeasure, const QString& language)
{
    return version + kSeparator + QString::number(unitOfMeasure, 10) + kSeparator + language;
}

QString brandnameVersion(const QString& text)
{
    const QStringList parts = items(text);
    return isValidRecord(parts) ? parts.at(0) : QString();
}

QString brandnameUom(const QString& text)
{
    const QStringList parts = items(text);
    return isValidRecord(parts) ? parts.at(1) : QString();
}

QString brandnameLanguage(const QString& text)
{
    const QStringList parts = items(text);
    return parts.size() == 3 ? parts.at(2) : QString();
}
