#include "QsLogDestFile.h"

#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <cstdio>

namespace QsLogging {
namespace {

const QIODevice::OpenMode kBaseMode = QIODevice::WriteOnly | QIODevice::Text;

// File errors never reach the caller: they go to standard error.
void reportProblem(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

RotationStrategy::~RotationStrategy() = default;

void SizeRotationStrategy::setInitialFile(const QString& fileName, qint64 size)
{
    m_fileName = fileName;
    m_currentSizeInBytes = size;
}

void SizeRotationStrategy::addMessageSize(const QString& message)
{
    m_currentSizeInBytes += message.toUtf8().size();
}

bool SizeRotationStrategy::needsRotation() const
{
    return m_currentSizeInBytes > m_maxSizeInBytes;
}

void SizeRotationStrategy::setMaxBackups(int backups)
{
    m_backupsCount = std::min(backups, MaxBackupCount);
}

QString SizeRotationStrategy::backupName(int index) const
{
    return m_fileName + QStringLiteral(".%1").arg(index);
}

// A rename replaces whatever has the next name, a link or a FIFO too: the name
// goes, nothing is followed. A backup that cannot move is said and passed over.
bool SizeRotationStrategy::rotate(ryn::platform::UserFolder& folder)
{
    QString reason;
    if (m_backupsCount <= 0) {
        if (folder.removeEntry(m_fileName, &reason))
            return true;
        reportProblem(QStringLiteral("QsLog: backup delete failed %1: %2").arg(m_fileName, reason));
        return false;
    }

    // Shift the existing backups up by one, dropping the oldest.
    int lastExisting = 0;
    for (int i = 1; i <= m_backupsCount && folder.hasEntry(backupName(i)); ++i)
        lastExisting = std::min(i, m_backupsCount - 1);
    for (int i = lastExisting; i > 0; --i) {
        if (!folder.renameEntry(backupName(i), backupName(i + 1), &reason))
            reportProblem(QStringLiteral("QsLog: could not rename backup %1 to %2: %3")
                              .arg(backupName(i), backupName(i + 1), reason));
    }
    if (folder.renameEntry(m_fileName, backupName(1), &reason))
        return true;
    reportProblem(QStringLiteral("QsLog: could not rename log %1 to %2: %3").arg(m_fileName, backupName(1), reason));
    return false;
}

FileDestination::FileDestination(const QString& filePath, RotationStrategyPtr rotationStrategy)
    : m_filePath(filePath),
      m_fileName(QFileInfo(filePath).fileName()),
      m_folder(QFileInfo(filePath).path()),
      m_rotationStrategy(std::move(rotationStrategy))
{
    QString reason;
    if (!open(&reason))
        reportProblem(QStringLiteral("QsLog: could not open log file %1: %2").arg(m_filePath, reason));
    m_rotationStrategy->setInitialFile(m_fileName, m_file.isOpen() ? m_file.size() : 0);
}

// Opens the log only when it is this user's own regular file; *reason says why not
// otherwise, for the caller's one line on standard error.
bool FileDestination::open(QString* reason)
{
    const bool truncate = m_rotationStrategy->openMode() & QIODevice::Truncate;
    const int fd = m_folder.openFile(
        m_fileName, truncate ? ryn::platform::OwnFileMode::Truncate : ryn::platform::OwnFileMode::Append, reason);
    if (fd < 0)
        return false;
    attach(fd);
    return true;
}

// Writes from now on to the file open on fd, in place of the one before.
void FileDestination::attach(int fd)
{
    m_outputStream.setDevice(nullptr);
    m_file.close();
    // Opening a valid descriptor does not fail; the mode only tells QFile how to use it.
    m_file.open(fd, kBaseMode | m_rotationStrategy->openMode(), QFileDevice::AutoCloseHandle);
    m_outputStream.setDevice(&m_file); // sets the codec back to the locale's
    m_outputStream.setCodec(QTextCodec::codecForName("UTF-8"));
}

void FileDestination::write(const QString& message, Level)
{
    if (!m_file.isOpen())
        return;
    m_rotationStrategy->addMessageSize(message);
    if (m_rotationStrategy->needsRotation())
        rotate();
    m_outputStream << message << '\n';
    m_outputStream.flush();
}

// The full file stays open until its name is moved away and a new file is made
// under the log's name: only then do the lines go to the new file.
void FileDestination::rotate()
{
    QString reason;
    int fd = -1;
    if (!m_rotationStrategy->rotate(m_folder))
        reportProblem(QStringLiteral("QsLog: the log goes on in %1").arg(m_filePath));
    else if ((fd = m_folder.openFile(m_fileName, ryn::platform::OwnFileMode::CreateNew, &reason)) < 0)
        reportProblem(QStringLiteral("QsLog: could not reopen log file %1: %2; the log goes on in its backup")
                          .arg(m_filePath, reason));
    else
        attach(fd);
    // Counted afresh: a rotation that failed is tried again after another maximum's worth.
    m_rotationStrategy->setInitialFile(m_fileName, 0);
}

} // namespace QsLogging
