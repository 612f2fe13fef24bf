// The manager: readers attaching and leaving, the returning target, matrix lookup.

#include "upgrade/FwUpdateMgrPrivate.h"

#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/LoadException.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeMatrix.h"

#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <thread>

using namespace fwmgr;

// ---------------------------------------------------------------------------------
// Attach and detach

void FwUpdateMgr::DeviceAttach(int deviceId)
{
    {
        DeferringLock e(this);
        ++m_attachesInProgress; // until it is known whether this is the returning target
        QLOG_INFO() << qUtf8Printable("Device attached, id " + num(deviceId) + ", app state " + name(m_state));
    }
    std::this_thread::sleep_for(ryn::scaled(std::chrono::milliseconds(kAttachSettleMs)));
    QLOG_INFO() << "Slept for a short period to make sure the serial number arrives";
    const QString serial = m_transport->serialNumber(deviceId);
    const QString version = m_transport->version(deviceId);
    const QString lockName = m_transport->lockName(deviceId);

    DeferringLock e(this);
    --m_attachesInProgress;
    if (m_stopping)
        return;
    auto record = std::make_shared<DeviceUpgradeInfo>(deviceId);
    record->serialNumber = serial;
    record->lockName = lockName;
    m_devices.insert(deviceId, record);
    m_versions.insert(deviceId, version);
    QLOG_INFO() << qUtf8Printable("Device attached ID: " + num(deviceId) + "Serial: " + serial + ", Version: " + version);
    completeDeviceAttach(e.lock, deviceId, version);
    decideHeldExpiry();
}

void FwUpdateMgr::completeDeviceAttach(std::unique_lock<std::mutex>& lock, int deviceId, const QString& version)
{
    Record record = findDevice(deviceId);
    if (!record) {
        QLOG_WARN() << "Device detached, ignoring response";
        releaseDeviceLock(deviceId);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Complete device attach, brand [" + record->brandName + "], uom " + num(record->uom));

    if (m_target && m_target->serialNumber == record->serialNumber && m_state != UP_STATE_IDLE) {
        // Its record is looked up as a new reader's is: should the attempt fail
        // from here on, the reader stays attached and a new start must find it
        // upgradable (the resume) or up to date, not unknown.
        lookUpReturningTarget(record, version);
        attachReturningTarget(lock, record, version);
        defer([this, deviceId] { emit deviceAttached(deviceId); });
        return;
    }
    if (m_target && m_target->serialNumber == record->serialNumber) {
        QLOG_DEBUG() << "Device reattached after failed update attempt, start over";
    }
    attachNewDevice(record, deviceId);
}

void FwUpdateMgr::attachReturningTarget(std::unique_lock<std::mutex>& lock, const Record& record,
                                        const QString& version)
{
    const int deviceId = record->deviceId;
    m_target->deviceId = deviceId;
    QLOG_DEBUG() << qUtf8Printable("Target device, state " + name(m_state));
    // The reconnect wait ends here, whenever the GUI thread stops the timer.
    m_targetBack = true;
    defer([this] { emit timerstop(); });

    switch (m_state) {
    case UP_STATE_FIRMWARE_UPDATED:
        QLOG_INFO() << qUtf8Printable("Serial # [" + record->serialNumber + "] expecting [" + m_target->serialNumber +
                                      "] config size " + num(m_target->scriptText.size()));
        QLOG_INFO() << qUtf8Printable("device firmware [" + version + "] expected [" + m_target->destination + "]");
        if (version == m_target->destination) {
            QLOG_INFO() << "Correct version, start updating configuration";
            startConfigurationUpdate(lock, deviceId);
        } else {
            QLOG_ERROR() << "Firmware not the expected version, aborting update";
            abortUpgrade(deviceId, RESULT_FAILURE, SW_UNEXPECTED_FIRMWARE, 0);
        }
        break;
    case UP_STATE_BOOTLOADER_RESET:
        QLOG_INFO() << "Expected attach while update in progress (bootloader updated) ";
        QLOG_DEBUG() << "Device rebooted after installing boot loader";
        QLOG_DEBUG() << qUtf8Printable("Start firmware upgrade for device" + num(m_target->deviceId));
        startFirmwareDownload(Record(m_target));
        break;
    case UP_STATE_CONFIRM_CONFIG:
        QLOG_DEBUG() << "We need to confirm UOM set correctly";
        QLOG_DEBUG() << qUtf8Printable("Serial # [" + record->serialNumber + "] expecting [" + m_target->serialNumber +
                                       "]");
        if (!send(deviceId, QStringLiteral("$uom?"))) {
            QLOG_ERROR() << "Unable to send UOM query";
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        }
        break;
    default:
        QLOG_ERROR() << "Oops, in an unexpected state, aborting";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        break;
    }
}

// Back for the final check the reader runs its new version: the look-up gives a
// chained matrix the row of its next step once the attempt succeeds.
void FwUpdateMgr::lookUpReturningTarget(const Record& record, const QString& version)
{
    try {
        loadDeviceInfo(record, version);
    } catch (const LoadException& e) {
        // The attempt goes on with the target's own files; only the record stays unknown.
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Error loading resources ") + QString::fromUtf8(e.what()));
    }
}

void FwUpdateMgr::attachNewDevice(const Record& record, int deviceId)
{
    QLOG_DEBUG() << "New device that is not a target, search for info";
    try {
        loadDeviceInfo(record, m_versions.value(deviceId));
        QLOG_INFO() << qUtf8Printable(", Upgradable: " + QString(record->upgradable ? "Yes" : "No") +
                                      ", Devices : " + num(m_devices.size()) + ", state " + name(m_state));
        releaseDeviceLock(deviceId);
        QLOG_INFO() << "Not in the middle of an upgrade.";
    } catch (const LoadException& e) {
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Error loading resources ") + QString::fromUtf8(e.what()));
        m_state = UP_STATE_INTERNAL_ERROR;
        defer([this] { emit upgradeFinished(RESULT_FAILURE); });
        releaseDeviceLock(deviceId);
    }
    defer([this, deviceId] { emit deviceAttached(deviceId); });
}

void FwUpdateMgr::loadDeviceInfo(const Record& record, const QString& version)
{
    if (version.isEmpty()) {
        QLOG_ERROR() << "Checking if device upgradable, version is missing";
        return;
    }
    if (checkForUpgrade(record, version)) {
        QLOG_INFO() << qUtf8Printable("Load images for target " + record->destination);
        loadFiles(record);
    } else {
        QLOG_INFO() << "Device is not upgradable";
    }
}

bool FwUpdateMgr::checkForUpgrade(const Record& record, const QString& version)
{
    return m_matrix->checkForUpgrade(*record, version, m_allowSequentialUpgrades);
}

void FwUpdateMgr::loadFiles(const Record& record)
{
    m_files->loadFiles(record.get());
}

void FwUpdateMgr::DeviceDetach(int deviceId)
{
    DeferringLock e(this);
    QLOG_INFO() << qUtf8Printable("Device detached app state " + name(m_state) + ", current count " +
                                  num(m_devices.size()));
    m_devices.remove(deviceId);
    m_versions.remove(deviceId);
    if (deviceId == m_serviceCommandDevice)
        endServiceCommand(); // the transport drops a command with its reader
    defer([this, deviceId] { emit deviceDetached(deviceId); });
    QLOG_DEBUG() << qUtf8Printable("Device deattached ID: " + num(deviceId) + ", Device count now: " +
                                   num(m_devices.size()));

    if (!m_target) {
        QLOG_DEBUG() << "Disconnect with no target device";
        return;
    }
    if (deviceId != m_target->deviceId) {
        QLOG_DEBUG() << qUtf8Printable("Disconnect with target " + num(m_target->deviceId) + " " + m_target->version);
        return;
    }
    switch (m_state) {
    case UP_STATE_FIRMWARE_UPDATED:
        if (m_targetBack)
            break; // back from its restart, waiting to be configured: it left
        QLOG_INFO() << "Firmware updated, waiting for reattach to download configuration";
        startReconnectWait();
        return;
    case UP_STATE_CONFIRM_CONFIG:
        if (m_targetBack)
            break; // back from its restart, its check runs: it left
        [[fallthrough]];
    case UP_STATE_BOOTLOADER_RESET:
        QLOG_DEBUG() << "Expected detach for device being upgraded";
        return;
    case UP_STATE_IDLE:
        if (m_startPending) {
            // The accepted start runs already: it ends here, and its thread finds
            // nothing to do (it never takes the lock of another reader at that id).
            QLOG_ERROR() << "Device detached before its upgrade began";
            targetLeft();
            return;
        }
        QLOG_INFO() << idleTargetLeftText();
        return;
    default:
        break;
    }
    QLOG_ERROR() << "Detach from a device being upgraded";
    if (m_state == UP_STATE_UPDATE_FIRMWARE || m_state == UP_STATE_UPDATE_BOOTLOADER) {
        // The transfer ends the attempt. It may also report completion: the reader
        // restarts at the end of a firmware download, and its detach can overtake
        // the report. The target therefore stays until the transfer's end.
        QLOG_ERROR() << "Let lower levels report the error";
        return;
    }
    targetLeft();
}

// The target's reader left while no attempt runs: the target stays, and the log
// says how far it had got.
const char* FwUpdateMgr::idleTargetLeftText() const
{
    switch (m_targetStage) {
    case TargetStage::Chosen: return "Device disconnected before an upgrade started, ignore";
    case TargetStage::Upgraded: return "Device disconnected after update complete, ignore";
    case TargetStage::Started: break;
    }
    return "Device disconnected after its upgrade attempt ended, ignore";
}

// Readers the pages cannot offer: the Connect page says why it waits.
void FwUpdateMgr::ReaderTrouble(int noAccess, int silent, int held)
{
    DeferringLock e(this);
    m_readersWithoutAccess = noAccess;
    m_silentReaders = silent;
    m_readersHeldElsewhere = held;
    QLOG_INFO() << "Readers that cannot be used:" << noAccess << "without access," << silent << "not answering,"
                << held << "held by another program";
    defer([this, noAccess, silent, held] { emit readerTroubleChanged(noAccess, silent, held); });
}
