/*
 * Builds the logger's destinations. For a rotating file the size strategy gets its limits before
 * FileDestination is constructed, because that constructor opens the file and hands the strategy
 * the file's starting size.
 */
#include "QsLogDest.h"

#include "QsLogDestConsole.h"
#include "QsLogDestFile.h"

namespace QsLogging {

DestinationPtr makeFileDestination(const QString& filePath, bool enableRotation,
                                   qint64 maxSizeInBytes, int backupCount)
{
    if (!enableRotation)
        return std::make_shared<FileDestination>(filePath, std::make_shared<NullRotationStrategy>());
    auto strategy = std::make_shared<SizeRotationStrategy>();
    strategy->setMaxSize(maxSizeInBytes);
    strategy->setMaxBackups(backupCount);
    return std::make_shared<FileDestination>(filePath, strategy);
}

DestinationPtr makeDebugOutputDestination()
{
    return std::make_shared<DebugOutputDestination>();
}

} // namespace QsLogging
