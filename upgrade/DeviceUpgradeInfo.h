#pragma once

// What the upgrade manager knows of one reader: identity, what the reader reported,
// the matrix row that applies to it and the files loaded for that row.
// A plain record: whoever holds it decides which thread touches it.

#include <QByteArray>
#include <QObject>
#include <QString>

class DeviceUpgradeInfo : public QObject
{
public:
    explicit DeviceUpgradeInfo(int deviceId = 0);
    // Copies every field but bootloaderName and bootloaderDigestName, which stay
    // empty; the bootloader pointer itself is copied.
    DeviceUpgradeInfo(const DeviceUpgradeInfo& other);
    DeviceUpgradeInfo& operator=(const DeviceUpgradeInfo&) = delete;
    ~DeviceUpgradeInfo() override;

    int deviceId = 0;
    int initialUom = -1;
    QString regExp;
    QString language;
    QString rowLanguages;
    QString scriptLanguages;
    QString rowMarkets;
    QString destination;
    QString imageName;
    QString scriptName;
    QString imageDigestName;
    QString bootloaderName;
    QString bootloaderDigestName;
    QString version;
    QString brandName;
    int uom = -1;             // 255: an interrupted upgrade
    bool mandatory = false;
    bool chained = false;
    bool upgradable = false;
    bool upToDate = false;
    bool forced = false;
    bool knownVersion = false;
    int steps = 0;
    // Bytes owned by the file caches (UpgradeFiles); they live as long as the caches.
    const QByteArray* image = nullptr;
    const QByteArray* bootloader = nullptr;
    QString scriptText;
    QString serialNumber;
    // The name of the reader's lock file (UpgradeTransport::lockName).
    QString lockName;
};

// True for the firmware versions that need the op-amp value at the end of the
// configuration: "2.1.2" and "2.2.9", compared exactly.
bool isKnownVersion(const QString& version);
