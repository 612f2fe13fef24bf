#include "QsLogDestFile.h"

#include "UserFiles.h"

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

void SizeRotationStrategy::rotate()
{
    if (m_backupsCount <= 0) {
        if (!removeFile(m_fileName))
            reportProblem(QStringLiteral("QsLog: backup delete failed ") + m_fileName);
        return;
    }

    // Shift the existing backups up by one, dropping the oldest.
    int lastExisting = 0;
    for (int i = 1; i <= m_backupsCount && fileExists(backupName(i)); ++i)
        lastExisting = std::min(i, m_backupsCount - 1);
    for (int i = lastExisting; i > 0; --i) {
        const QString from = backupName(i);
        const QString to = backupName(i + 1);
        removeFile(to);
        if (!renameFile(from, to))
            reportProblem(QStringLiteral("QsLog: could not rename backup ") + from + QStringLiteral(" to ") + to);
    }

    const QString newest = backupName(1);
    if (fileExists(newest))
        removeFile(newest);
    if (!renameFile(m_fileName, newest))
        reportProblem(QStringLiteral("QsLog: could not rename log ") + m_fileName + QStringLiteral(" to ") + newest);
}

bool SizeRotationStrategy::removeFile(const QString& path) { return QFile::remove(path); }
bool SizeRotationStrategy::fileExists(const QString& path) { return QFile::exists(path); }
bool SizeRotationStrategy::renameFile(const QString& from, const QString& to) { return QFile::rename(from, to); }

FileDestination::FileDestination(const QString& filePath, RotationStrategyPtr rotationStrategy)
    : m_filePath(filePath), m_rotationStrategy(std::move(rotationStrategy))
{
    QString reason;
    if (!open(&reason))
        reportProblem(QStringLiteral("QsLog: could not open log file %1: %2").arg(m_filePath, reason));
    m_outputStream.setDevice(&m_file);
    m_outputStream.setCodec(QTextCodec::codecForName("UTF-8"));
    m_rotationStrategy->setInitialFile(m_filePath, m_file.isOpen() ? m_file.size() : 0);
}

// Opens the log only when it is this user's own regular file; *reason says why not
// otherwise, for the caller's one line on standard error.
bool FileDestination::open(QString* reason)
{
    const QIODevice::OpenMode mode = kBaseMode | m_rotationStrategy->openMode();
    const int fd = ryn::platform::openOwnFile(
        m_filePath, mode & QIODevice::Truncate ? ryn::platform::OwnFileMode::Truncate : ryn::platform::OwnFileMode::Append,
        reason);
    if (fd < 0)
        return false;
    if (!m_file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        *reason = m_file.errorString();
        return false;
    }
    return true;
}

void FileDestination::write(const QString& message, Level)
{
    m_rotationStrategy->addMessageSize(message);
    if (m_rotationStrategy->needsRotation())
        reopenAfterRotation();
    m_outputStream << message << '\n';
    m_outputStream.flush();
}

void FileDestination::reopenAfterRotation()
{
    m_outputStream.setDevice(nullptr);
    m_file.close();
    m_rotationStrategy->rotate();
    QString reason;
    if (!open(&reason))
        reportProblem(QStringLiteral("QsLog: could not reopen log file %1: %2").arg(m_filePath, reason));
    m_rotationStrategy->setInitialFile(m_filePath, m_file.isOpen() ? m_file.size() : 0);
    m_outputStream.setDevice(&m_file);
    m_outputStream.setCodec(QTextCodec::codecForName("UTF-8"));
}

} // namespace QsLogging
