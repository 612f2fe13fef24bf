#pragma once

// The upgrade matrix: for a reader's firmware version, whether and to which version
// it may be upgraded, with which files, and which further steps follow.
// Immutable after construction; every lookup walks its own copy of the lines, so
// one matrix may be used from several threads at once.

#include "Linereader.h"

#include <QString>

#include <memory>

class DeviceUpgradeInfo;
class QTextStream;

class UpgradeMatrix
{
public:
    // The matrix over a file's text. A final line break is dropped (only a line
    // break: a file without one keeps its last character).
    explicit UpgradeMatrix(const QString& fileText);

    // The text of a matrix file; throws LoadException "Cannot open <path> for
    // reading: <reason>" when it cannot be opened.
    static QString readFile(const QString& path = QStringLiteral(":/serial.reg"));
    static std::shared_ptr<const UpgradeMatrix> fromFile(const QString& path = QStringLiteral(":/serial.reg"));

    // The matrix text as the service dialog shows it.
    const QString& text() const { return m_reader.text(); }
    // Lines that are not comments (valid or not): no chain can be longer.
    int rowCount() const { return m_rowCount; }

    // Resets the record's lookup fields and fills them from the first row whose
    // pattern matches `version`; true when a row matched ("uptodate" rows too).
    // With `allowSequential` the chain of further steps is followed and counted.
    bool checkForUpgrade(DeviceUpgradeInfo& record, const QString& version, bool allowSequential) const;

    // The next version after `current` in a chain that started at `readerVersion`,
    // or an empty string when the chain ends.
    QString findUpgradeVersion(const QString& current, const QString& readerVersion) const;

    // Writes the upgrade path of `version`, step by step, for the command line and
    // the service dialog.
    void evaluateVersion(const QString& version, bool allowSequential, QTextStream& out) const;

private:
    void takeRow(DeviceUpgradeInfo& record, const QStringList& items, const QString& version,
                 bool allowSequential) const;
    void followChain(DeviceUpgradeInfo& record, const QString& version) const;

    Linereader m_reader;
    int m_rowCount = 0;
};
