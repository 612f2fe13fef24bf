/*
 * Holds an upgrade matrix text and answers, for a reader version, which row applies: the first
 * well-formed, non-comment row whose source pattern matches gives the destination and the file
 * names. With sequential upgrades allowed, followChain counts further steps through
 * findUpgradeVersion, bounded by the row count taken in the constructor. evaluateVersion repeats
 * checkForUpgrade step by step to print a readable path. Each query walks its own copy of the line
 * reader, so the const methods leave the matrix unchanged.
 */
#include "UpgradeMatrix.h"

#include "DeviceUpgradeInfo.h"
#include "LoadException.h"

#include "base/QsLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

namespace {

const QString kUpToDate = QStringLiteral("uptodate");

// The index of each blank-separated field in a row; rows have 10 or 11 fields, and fillFromRow
// reads the first ten.
enum Column { Source, Destination, Image, Script, ImageDigest, Bootloader, BootloaderDigest, Mandatory,
              Languages, Markets };

// Callers pass the simplified line, so a '#' after leading blanks still marks a comment.
bool isComment(const QString& simplified)
{
    return simplified.startsWith(QLatin1Char('#'));
}

bool hasRowShape(const QStringList& items)
{
    return items.size() == 10 || items.size() == 11;
}

// The source column is an unanchored pattern: a match anywhere in the version counts.
bool matches(const QString& pattern, const QString& version)
{
    // The pattern is compiled on each call, and an invalid one is logged and matches nothing.
    // Since the match is unanchored, the pattern 1\.2 matches version 11.2.3.
    const QRegularExpression expression(pattern);
    if (!expression.isValid()) {
        QLOG_ERROR().noquote() << QStringLiteral("Invalid expression [") + pattern + QStringLiteral("]: ")
                                      + expression.errorString();
        return false;
    }
    return expression.match(version).hasMatch();
}

void logInvalidLine(int lineNumber, const QStringList& items)
{
    QLOG_ERROR().noquote() << QStringLiteral("Invalid line %1, wrong number of items %2").arg(lineNumber).arg(items.size());
    for (int i = 0; i < items.size(); ++i)
        QLOG_ERROR().noquote() << QStringLiteral("Item %1 [").arg(i) + items.at(i) + QStringLiteral("]");
}

void fillFromRow(DeviceUpgradeInfo& record, const QStringList& items)
{
    record.regExp = items.at(Source);
    record.destination = items.at(Destination);
    record.imageName = items.at(Image);
    record.scriptName = items.at(Script);
    record.imageDigestName = items.at(ImageDigest);
    record.bootloaderName = items.at(Bootloader);
    record.bootloaderDigestName = items.at(BootloaderDigest);
    // Only an exact "Y" marks the row mandatory; "y" or "Yes" do not.
    record.mandatory = items.at(Mandatory) == QLatin1String("Y");
    record.rowLanguages = items.at(Languages);
    record.rowMarkets = items.at(Markets);
}

} // namespace

UpgradeMatrix::UpgradeMatrix(const QString& fileText)
    : m_reader(fileText.endsWith(QLatin1Char('\n')) ? fileText.left(fileText.size() - 1) : fileText)
{
    // Walks a copy so m_reader stays at its start. m_rowCount counts every non-comment line,
    // malformed ones included.
    Linereader lines = m_reader;
    for (QString line = lines.nextLine(); !line.isEmpty(); line = lines.nextLine()) {
        if (!isComment(line.simplified()))
            ++m_rowCount;
    }
}

QString UpgradeMatrix::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString message = QStringLiteral("Cannot open ") + path + QStringLiteral(" for reading: ") + file.errorString();
        QLOG_ERROR().noquote() << message;
        throw LoadException(message);
    }
    return QString::fromUtf8(file.readAll());
}

std::shared_ptr<const UpgradeMatrix> UpgradeMatrix::fromFile(const QString& path)
{
    return std::make_shared<const UpgradeMatrix>(readFile(path));
}

bool UpgradeMatrix::checkForUpgrade(DeviceUpgradeInfo& record, const QString& version, bool allowSequential) const
{
    // The record is reset first, so a version without a row leaves it neither upgradable nor up to
    // date, with no steps and uom -1.
    record.chained = false;
    record.upgradable = false;
    record.upToDate = false;
    record.steps = 0;
    record.uom = -1;
    record.version = version;
    QLOG_DEBUG().noquote() << QStringLiteral("How do we upgrade ") + version;

    Linereader lines = m_reader;
    // Counts nonempty lines, comments included; blank lines are not counted, so the logged number
    // can differ from the file's line number.
    int lineNumber = 0;
    for (QString line = lines.nextLine(); !line.isEmpty(); line = lines.nextLine()) {
        ++lineNumber;
        const QString simplified = line.simplified();
        if (isComment(simplified))
            continue;
        const QStringList items = simplified.split(QLatin1Char(' '));
        // Here a malformed row is logged and skipped, whereas findUpgradeVersion stops at one.
        if (!hasRowShape(items)) {
            logInvalidLine(lineNumber, items);
            continue;
        }
        if (!matches(items.at(Source), version)) {
            QLOG_DEBUG().noquote() << QStringLiteral("No match [") + items.at(Source) + QStringLiteral("] - [") + version
                                          + QStringLiteral("]");
            continue;
        }
        // The first matching row wins, and later rows are never consulted.
        takeRow(record, items, version, allowSequential);
        return true;
    }
    QLOG_INFO().noquote() << QStringLiteral("No update found for ") + version;
    return false;
}

void UpgradeMatrix::takeRow(DeviceUpgradeInfo& record, const QStringList& items, const QString& version,
                            bool allowSequential) const
{
    fillFromRow(record, items);
    QLOG_DEBUG().noquote() << QStringLiteral("New target verison will be ") + record.destination;
    record.upgradable = true;
    record.steps = 1;
    record.knownVersion = isKnownVersion(version);
    // An up-to-date row still fills in the record's names but leaves it not upgradable, with zero
    // steps.
    if (record.destination == kUpToDate) {
        QLOG_INFO().noquote() << QStringLiteral("Match, already upgraded [") + version + QStringLiteral("]");
        record.upgradable = false;
        record.upToDate = true;
        record.steps = 0;
        return;
    }
    QLOG_INFO().noquote() << QStringLiteral("Can upgrade [") + version + QStringLiteral("] to [") + record.destination
                                 + QStringLiteral("]");
    if (allowSequential)
        followChain(record, version);
    QLOG_DEBUG().noquote() << "Upgrades found:" << record.steps;
}

// A chain without a cycle uses every row at most once, so it cannot have more
// further steps than the matrix has rows; a longer one loops for ever.
void UpgradeMatrix::followChain(DeviceUpgradeInfo& record, const QString& version) const
{
    // Example: with three rows A to B, B to C and C to uptodate, a reader at A finds C (steps 2),
    // and then C's row ends the walk. If the last row is C to B instead, the walk alternates C, B,
    // C until further reaches 3, then logs and stops with steps 4.
    int further = 0;
    for (QString next = findUpgradeVersion(record.destination, version); !next.isEmpty();
         next = findUpgradeVersion(next, version)) {
        if (further >= m_rowCount) {
            QLOG_ERROR().noquote() << QStringLiteral("Upgrade chain of ") + version
                                          + QStringLiteral(" does not end within %1 rows, the matrix loops at ").arg(m_rowCount)
                                          + next;
            return;
        }
        ++further;
        ++record.steps;
        record.chained = true;
    }
}

QString UpgradeMatrix::findUpgradeVersion(const QString& current, const QString& readerVersion) const
{
    Linereader lines = m_reader;
    int index = 0;
    // index counts nonempty lines from 0, comments included, because the increment also runs on
    // each continue.
    for (QString line = lines.nextLine(); !line.isEmpty(); line = lines.nextLine(), ++index) {
        const QString simplified = line.simplified();
        if (isComment(simplified))
            continue;
        const QStringList items = simplified.split(QLatin1Char(' '));
        // Unlike in checkForUpgrade, a malformed row ends the search here, so the chain stops at
        // it.
        if (!hasRowShape(items)) {
            QLOG_ERROR().noquote() << "Invalid line" << index << line;
            return QString();
        }
        if (!matches(items.at(Source), current))
            continue;
        const QString destination = items.at(Destination);
        if (destination == kUpToDate)
            return QString();
        // A row leading back to the reader's own version is skipped, and the search goes on with
        // later rows that match current.
        if (destination == readerVersion) {
            QLOG_DEBUG() << "Looping back to original firmware version, no further upgrades";
            QLOG_DEBUG().noquote() << QStringLiteral("new: ") + destination + QStringLiteral(" orig: ") + readerVersion;
            continue;
        }
        QLOG_DEBUG().noquote() << QStringLiteral("Further upgrades ") + destination + QStringLiteral(" != ") + readerVersion;
        return destination;
    }
    return QString();
}

void UpgradeMatrix::evaluateVersion(const QString& version, bool allowSequential, QTextStream& out) const
{
    // One record is reused, and checkForUpgrade resets and refills it at each step.
    DeviceUpgradeInfo record(0);
    record.version = version;
    QString current = version;
    QSet<QString> destinations; // a destination seen before means the path loops
    bool firstStep = true;
    for (;;) {
        // A step without a row prints "No update", even after earlier steps were printed.
        if (!checkForUpgrade(record, current, allowSequential)) {
            out << "No update" << '\n';
            return;
        }
        // A destination already printed means the path loops, and the report then ends without a
        // message.
        if (destinations.contains(record.destination))
            return;
        destinations.insert(record.destination);
        out << "Matching expression: [" << record.regExp << "]" << '\n';
        out << (firstStep ? "New version        : [" : "New version *      : [") << record.destination << "]" << '\n';
        firstStep = false;
        out << "Configuration file : [" << record.scriptName << "]" << '\n';
        out << "Image file         : [" << record.imageName << "]" << '\n';
        // Without sequential upgrades, chained stays false, so the report shows one step; an
        // up-to-date row also ends here, printed with destination uptodate.
        if (!record.chained)
            return;
        out << "          followed by " << '\n';
        current = record.destination;
    }
}
