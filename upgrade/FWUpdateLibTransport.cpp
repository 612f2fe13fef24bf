// The manager's transport interface over the process-wide transport facade, and
// the process-wide manager built on it.

#include "upgrade/FWUpdateLibTransport.h"
#include "upgrade/FwUpdateMgr.h"
#include "upgrade/UpgradeMatrix.h"

#include "FWUpdateLib.h"

#include "base/ConfigFile.h"

#include "resources/upgrade/UpgradeResources.h"

namespace {

// Forwards each UpgradeTransport call to the shared facade, turning its optional strings into
// QString and its byte arrays into pointer and size pairs.
class FWUpdateLibTransport : public UpgradeTransport
{
public:
    explicit FWUpdateLibTransport(std::shared_ptr<FWUpdateLib> lib) : m_lib(std::move(lib)) {}

    void startListening() override { m_lib->StartListening(); }
    void stopListening() override { m_lib->StopListening(); }

    int sendCommand(const char* text, ResponseCallback callback, int device) override
    {
        // The assert ties the facade's start and reader-gone codes to the interface's own, so
        // results pass through unchanged and the manager can compare them with kAccepted and
        // kReaderGone.
        static_assert(FWUpdateLib::kStarted == kAccepted && FWUpdateLib::kReaderGone == kReaderGone);
        return m_lib->sendCommand(text, callback, device);
    }

    int upgradeBootloader(const QByteArray& image, ProgressCallback callback, int device) override
    {
        // The facade copies the image before it returns.
        return m_lib->UpgradeBootloader(bytes(image), static_cast<unsigned int>(image.size()), callback, device);
    }

    int upgradeFirmware(const QByteArray& image, ProgressCallback callback, int device) override
    {
        return m_lib->UpgradeFirmware(bytes(image), static_cast<unsigned int>(image.size()), callback, device);
    }

    QString serialNumber(int device) override { return text(m_lib->getSerialNumber(device)); }
    QString version(int device) override { return text(m_lib->getVersion(device)); }
    QString lockName(int device) override { return text(m_lib->GetLockName(device)); }
    // Copies the facade's names into a fresh list; the reconnect check looks for the target's lock
    // name in it.
    QStringList heldLockNames() override
    {
        QStringList names;
        for (const std::string& name : m_lib->HeldLockNames())
            names << QString::fromStdString(name);
        return names;
    }
    void resetReader(int device) override { m_lib->resetReader(device); }
    LockResult lockFirmwareUpgradeLock(int device) override { return m_lib->lockFirmwareUpgradeLock(device); }
    LockResult tryFirmwareUpgradeLock(int device) override { return m_lib->tryFirmwareUpgradeLock(device); }
    void unlockFirmwareUpgradeLock(int device) override { m_lib->unlockFirmwareUpgradeLock(device); }
    void setReaderTroubleCallback(ReaderTroubleCallback callback) override
    {
        m_lib->setReaderTroubleCallback(callback);
    }

private:
    static unsigned char* bytes(const QByteArray& image)
    {
        // The facade's signature wants a non-const pointer; the bytes still belong to the caller's
        // QByteArray.
        return reinterpret_cast<unsigned char*>(const_cast<char*>(image.constData()));
    }

    static QString text(const std::optional<std::string>& value)
    {
        // An absent value becomes a null, and so empty, QString. The reconnect check therefore
        // treats a missing lock name as empty and never finds it among held locks.
        return value ? QString::fromStdString(*value) : QString();
    }

    std::shared_ptr<FWUpdateLib> m_lib;
};

// Set by the first successful instance() call and never deleted in this file.
FwUpdateMgr* g_manager = nullptr;

} // namespace

std::shared_ptr<UpgradeTransport> makeFWUpdateLibTransport(std::shared_ptr<FWUpdateLib> lib)
{
    return std::make_shared<FWUpdateLibTransport>(std::move(lib));
}

std::shared_ptr<UpgradeTransport> FwUpdateMgr::facadeTransport()
{
    // The process-wide facade lives until the process ends.
    FWUpdateLib* lib = CreateFWUpdateLib(&FwUpdateMgr::deviceAttachThunk, &FwUpdateMgr::deviceDetachThunk);
    // The empty deleter means the last transport to go never deletes the facade. Attach and detach
    // reach the manager through its static thunks, which do nothing until the manager's
    // constructor registers it.
    return makeFWUpdateLibTransport(std::shared_ptr<FWUpdateLib>(lib, [](FWUpdateLib*) {}));
}

FwUpdateMgr* FwUpdateMgr::instance()
{
    // Built on first use: resources, then the matrix text, then the manager. If readFile throws,
    // g_manager stays null and the next call tries again.
    if (!g_manager) {
        ryn::initUpgradeResources();
        const QString matrix = UpgradeMatrix::readFile(); // throws LoadException
        g_manager = new FwUpdateMgr(facadeTransport(), matrix);
        // An empty setting leaves the manager's default of allowing sequential upgrades.
        g_manager->applySequentialUpgradesSetting(
            ConfigFile::instance()->value(QStringLiteral("AllowSequentialUpgrades")));
    }
    return g_manager;
}
