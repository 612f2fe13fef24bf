#pragma once

// Loads the files of a matrix row from the embedded resources: firmware image,
// configuration script and optional bootloader, each image checked against its
// SHA-1 text. Loaded files stay in per-name caches for the life of this object, so
// every later reader with the same row shares the same bytes.
//
// Threads: loadFiles may be called from any thread; m_mutex guards the caches.
// Records get pointers into the caches, valid until this object is destroyed.

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

class DeviceUpgradeInfo;

class UpgradeFiles
{
public:
    UpgradeFiles();
    ~UpgradeFiles();
    UpgradeFiles(const UpgradeFiles&) = delete;
    UpgradeFiles& operator=(const UpgradeFiles&) = delete;

    // Fills image, bootloader, scriptText and scriptLanguages of the record from its
    // row's files. False only for a null record. Throws LoadException when a file
    // cannot be opened or an image does not match its digest; the record is then
    // left as it was.
    bool loadFiles(DeviceUpgradeInfo* record);

    // The language set that the script's "$langset" line programs, e.g. "16,17,18,6";
    // "***" when there is none, "no langset command" for a "$langset" without values.
    static QString findSetLanguages(const QString& script);

    // Splits a script line "command expected" at its one blank: returns the command
    // and stores the expected reply; any other line comes back whole, and
    // *expected is left unchanged.
    static QString checkForQuery(const QString& line, QString* expected);

private:
    struct Loaded;

    bool takeCached(DeviceUpgradeInfo* record);
    void loadBootloader(const DeviceUpgradeInfo& record, Loaded* loaded);
    void commit(DeviceUpgradeInfo* record, Loaded& loaded);

    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<const QByteArray>> m_imageCache;
    std::map<QString, std::unique_ptr<const QByteArray>> m_bootloaderCache;
    std::map<QString, std::unique_ptr<const QString>> m_scriptCache;
};
