#pragma once

// The log file destination and its rotation strategies.
// The log's folder is opened once; the file is opened in it only when it is a
// regular file of this user with one name, never through a link, and made 0600
// (base/UserFiles.h); anything else is refused on standard error and the
// destination stays invalid. Rotation renames the names themselves within that
// folder and starts the next file as a new one; when the full file cannot be moved
// away, or the new one cannot be made, standard error says so and the lines go on
// into the file at hand (nothing is lost, no link is followed), with the next try
// after another maximum's worth of lines.
// Threads: write() is called with the LogManager's mutex held, so one line at a time.

#include "QsLog.h"
#include "UserFiles.h"

#include <QFile>
#include <QTextStream>

#include <memory>

namespace QsLogging {

class RotationStrategy
{
public:
    virtual ~RotationStrategy();
    // The log's name in its folder and the size counted from now on.
    virtual void setInitialFile(const QString& fileName, qint64 size) = 0;
    virtual void addMessageSize(const QString& message) = 0;
    virtual bool needsRotation() const = 0;
    // Moves the log's name away within folder; false (said on standard error) when
    // the log still has its name.
    virtual bool rotate(ryn::platform::UserFolder& folder) = 0;
    // The flag added to the file's open mode: Append continues, Truncate starts afresh.
    virtual QIODevice::OpenMode openMode() const = 0;
};
using RotationStrategyPtr = std::shared_ptr<RotationStrategy>;

class NullRotationStrategy : public RotationStrategy
{
public:
    void setInitialFile(const QString&, qint64) override {}
    void addMessageSize(const QString&) override {}
    bool needsRotation() const override { return false; }
    bool rotate(ryn::platform::UserFolder&) override { return false; }
    QIODevice::OpenMode openMode() const override { return QIODevice::Truncate; }
};

// Rotates when the file grows past the maximum: "<file>.1" is the newest backup.
class SizeRotationStrategy : public RotationStrategy
{
public:
    static constexpr int MaxBackupCount = 10;

    void setInitialFile(const QString& fileName, qint64 size) override;
    void addMessageSize(const QString& message) override;
    bool needsRotation() const override;
    bool rotate(ryn::platform::UserFolder& folder) override;
    QIODevice::OpenMode openMode() const override { return QIODevice::Append; }

    void setMaxSize(qint64 bytes) { m_maxSizeInBytes = bytes; }
    void setMaxBackups(int backups);
    qint64 currentSize() const { return m_currentSizeInBytes; }

private:
    QString backupName(int index) const;

    QString m_fileName;
    qint64 m_currentSizeInBytes = 0;
    qint64 m_maxSizeInBytes = 0;
    int m_backupsCount = 0;
};

class FileDestination : public Destination
{
public:
    FileDestination(const QString& filePath, RotationStrategyPtr rotationStrategy);
    void write(const QString& message, Level level) override;
    bool isValid() override { return m_file.isOpen(); }
    QString type() const override { return QStringLiteral("file"); }

private:
    bool open(QString* reason);
    void rotate();
    void attach(int fd);

    QString m_filePath;
    QString m_fileName; // in m_folder
    ryn::platform::UserFolder m_folder;
    QFile m_file; // opened on a descriptor, so it does not know its name
    QTextStream m_outputStream;
    RotationStrategyPtr m_rotationStrategy;
};

} // namespace QsLogging
