/*
 * Loads a matrix row's script, image and optional bootloader, checks each image's SHA-1 against
 * its digest file, and caches the results by file name. loadFiles first tries takeCached, which
 * needs both image and script in the cache; otherwise it reads every file into a Loaded and runs
 * the checks. Only then does commit move the objects into the caches and point the record at them.
 * All of this runs under one mutex, so the second of two concurrent loads of one row finds it
 * cached.
 */
#include "UpgradeFiles.h"

#include "DeviceUpgradeInfo.h"
#include "Linereader.h"
#include "LoadException.h"

#include "base/QsLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

namespace {

const QString kNone = QStringLiteral("none");

// The log keeps the full text, while the exception keeps at most 127 bytes of it.
[[noreturn]] void fail(const QString& message)
{
    QLOG_ERROR().noquote() << message;
    throw LoadException(message);
}

QByteArray readResource(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open file [") + name + QStringLiteral("] for reading: ") + file.errorString());
    return file.readAll();
}

QString decodeScript(const QByteArray& base64)
{
    // The file bytes are base64-decoded and read as UTF-8, and CRs are dropped so script lines end
    // in LF only.
    QString script = QString::fromUtf8(QByteArray::fromBase64(base64));
    script.remove(QLatin1Char('\r'));
    return script;
}

// Returns the digest text; throws when the image does not match it. The comparison
// is exact: upper-case digits in the digest file do not match.
QString checkDigest(const QByteArray& image, const QByteArray& digestFile, const char* what)
{
    // toHex gives the 20-byte SHA-1 as 40 lower-case characters; whitespace around the digest
    // file's text, such as a trailing line feed, is trimmed before the comparison.
    const QString computed = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex());
    const QString expected = QString::fromUtf8(digestFile).trimmed();
    if (computed != expected)
        fail(QStringLiteral("Invalid %1hash [").arg(QLatin1String(what)) + computed + QStringLiteral("] != [") + expected
             + QStringLiteral("]"));
    return expected;
}

template <typename T>
const T* cached(const std::map<QString, std::unique_ptr<const T>>& cache, const QString& name)
{
    const auto it = cache.find(name);
    return it == cache.end() ? nullptr : it->second.get();
}

// Keeps the first object stored under a name, so all records share it.
template <typename T>
const T* store(std::map<QString, std::unique_ptr<const T>>& cache, const QString& name, std::unique_ptr<const T>& value)
{
    // operator[] creates an empty slot for a new name. When the name already holds an object, the
    // caller's value stays with the caller and is freed with it, and the cached object is
    // returned.
    auto& slot = cache[name];
    if (!slot)
        slot = std::move(value);
    return slot.get();
}

} // namespace

// What one load read, held apart until every check has passed.
struct UpgradeFiles::Loaded {
    // These are owned here until commit moves them into the caches; if a check throws first, they
    // are freed on unwinding and the caches stay untouched.
    std::unique_ptr<const QByteArray> image;
    std::unique_ptr<const QString> script;
    std::unique_ptr<const QByteArray> bootloader;
};

UpgradeFiles::UpgradeFiles() = default;
UpgradeFiles::~UpgradeFiles() = default;

bool UpgradeFiles::loadFiles(DeviceUpgradeInfo* record)
{
    QLOG_DEBUG() << "Device serial found in table, read associated files";
    if (!record)
        return false;
    if (record->destination == QLatin1String("uptodate")) {
        QLOG_INFO() << "Device is uptodate so no associated files to load";
        return true;
    }
    // The lock covers the cache lookup and all file reads, so another load waits until this one
    // has finished.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (takeCached(record))
        return true;

    // All three files are read before any check, so a missing file throws before anything is
    // decoded or stored.
    const QByteArray scriptFile = readResource(record->scriptName);
    const QByteArray imageBytes = readResource(record->imageName);
    const QByteArray digest = readResource(record->imageDigestName);
    Loaded loaded;
    loaded.script = std::make_unique<const QString>(decodeScript(scriptFile));
    const QString valid = checkDigest(imageBytes, digest, "image ");
    QLOG_DEBUG().noquote() << QStringLiteral("  Loaded contents of ") + record->imageName + QStringLiteral(" and ")
                                  + record->scriptName;
    QLOG_DEBUG().noquote() << QStringLiteral("  Valid sha1: ") + valid;
    loaded.image = std::make_unique<const QByteArray>(imageBytes);
    if (record->bootloaderName == kNone) {
        QLOG_DEBUG() << "  No bootloader defined for this upgrade";
    } else {
        loadBootloader(*record, &loaded);
    }
    commit(record, loaded);
    QLOG_INFO() << "Reading configuration information complete";
    return true;
}

bool UpgradeFiles::takeCached(DeviceUpgradeInfo* record)
{
    const QByteArray* image = cached(m_imageCache, record->imageName);
    const QString* script = cached(m_scriptCache, record->scriptName);
    // A hit needs both the image and the script. With either one missing, everything is read
    // again, and commit keeps whichever objects were already cached.
    if (!image || !script)
        return false;
    QLOG_INFO().noquote() << QStringLiteral("Already loaded ") + record->imageName + QStringLiteral(" and ")
                                 + record->scriptName;
    const QByteArray* bootloader = cached(m_bootloaderCache, record->bootloaderName);
    // A row may share image and script with an earlier row but name another
    // bootloader: load that one rather than upgrade without it.
    if (!bootloader && !record->bootloaderName.isEmpty() && record->bootloaderName != kNone) {
        Loaded loaded;
        loadBootloader(*record, &loaded);
        // Stored at once, so the next row naming this bootloader finds it; a failing load throws
        // before the record is changed.
        bootloader = store(m_bootloaderCache, record->bootloaderName, loaded.bootloader);
    }
    if (!bootloader) {
        QLOG_DEBUG() << "No bootloader for this version";
    }
    record->image = image;
    record->scriptText = *script;
    record->scriptLanguages = findSetLanguages(*script);
    record->bootloader = bootloader;
    return true;
}

void UpgradeFiles::loadBootloader(const DeviceUpgradeInfo& record, Loaded* loaded)
{
    const QByteArray bytes = readResource(record.bootloaderName);
    QLOG_DEBUG().noquote() << QStringLiteral("  Loaded image ") + record.bootloaderName;
    const QByteArray digest = readResource(record.bootloaderDigestName);
    QLOG_DEBUG().noquote() << QStringLiteral("  Loaded hash ") + record.bootloaderDigestName;
    const QString valid = checkDigest(bytes, digest, "bootloader image ");
    QLOG_DEBUG().noquote() << QStringLiteral("  Loaded contents of ") + record.bootloaderName;
    QLOG_DEBUG().noquote() << QStringLiteral("  Valid sha1: ") + valid;
    loaded->bootloader = std::make_unique<const QByteArray>(bytes);
}

void UpgradeFiles::commit(DeviceUpgradeInfo* record, Loaded& loaded)
{
    const QByteArray* bootloader = nullptr;
    // The bootloader cache changes only when a bootloader was loaded; a record without one gets a
    // null bootloader.
    if (loaded.bootloader)
        bootloader = store(m_bootloaderCache, record->bootloaderName, loaded.bootloader);
    record->image = store(m_imageCache, record->imageName, loaded.image);
    const QString* script = store(m_scriptCache, record->scriptName, loaded.script);
    record->scriptText = *script;
    record->scriptLanguages = findSetLanguages(*script);
    record->bootloader = bootloader;
}

QString UpgradeFiles::findSetLanguages(const QString& script)
{
    Linereader lines(script);
    if (lines.lineCount() == 0) {
        QLOG_WARN() << "Empty configuration file";
        return QStringLiteral("***");
    }
    // Linereader has already skipped blank lines, so an empty string appears only after the last
    // line. Only the first setting line counts: "$langset,3" gives "3".
    for (QString line = lines.nextLine(); !line.isEmpty(); line = lines.nextLine()) {
        // "$langset?" checks the set; only the setting line programs it.
        if (!line.startsWith(QLatin1String("$langset")) || line.startsWith(QLatin1String("$langset?")))
            continue;
        QStringList items = line.split(QLatin1Char(','));
        // A bare "$langset", or one whose values are not separated by commas such as "$langset 5",
        // splits into a single item.
        if (items.size() < 2)
            return QStringLiteral("no langset command");
        items.removeFirst();
        return items.join(QLatin1Char(','));
    }
    return QStringLiteral("***");
}

QString UpgradeFiles::checkForQuery(const QString& line, QString* expected)
{
    // Empty parts are kept, so exactly one blank is needed: "$ver? 2.1" gives "$ver?" and expects
    // "2.1". Two blanks in a row give three items and the line comes back whole, and a trailing
    // blank gives an empty expected reply.
    const QStringList items = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (items.size() != 2)
        return line;
    if (expected)
        *expected = items.at(1);
    QLOG_DEBUG().noquote() << QStringLiteral("Found query [") + items.at(0) + QStringLiteral("] expects [") + items.at(1)
                                  + QStringLiteral("]");
    return items.at(0);
}
