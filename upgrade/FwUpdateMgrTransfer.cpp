// The manager: bootloader and firmware downloads and their progress.

#include "upgrade/FwUpdateMgrPrivate.h"

#include "upgrade/DeviceUpgradeInfo.h"

#include "FlashProtocol.h"
#include "base/QsLog.h"

using namespace fwmgr;

// ---------------------------------------------------------------------------------
// Downloads

int FwUpdateMgr::bootloaderBarValue(int percent)
{
    // Maps the bootloader download's 0 to 100 percent onto bar values 0 to 10, truncating: 55
    // percent gives 5.5, shown as 5.
    return static_cast<int>(static_cast<float>(percent * 0.1));
}

// Maps the firmware download onto bar values 10 to 90, after the bootloader's share: 50 percent
// gives 40 + 10 = 50, and 33 percent gives 36.4, shown as 36.
int FwUpdateMgr::firmwareBarValue(int percent)
{
    return static_cast<int>(static_cast<float>(percent * 0.8) + 10.0f);
}

void FwUpdateMgr::updateTargetDeviceFirmware_part2(const Record& device)
{
    const int id = device->deviceId;
    QLOG_INFO() << qUtf8Printable("Ready for upgrade to [" + device->destination + "]");
    // The versions map holds what each reader last reported; a reader without an entry is logged
    // with the old version "Unknown".
    const QString version = m_versions.value(id);
    m_oldVersion = version.isEmpty() ? QStringLiteral("Unknown") : version;
    m_newVersion = device->destination;
    m_startTime = QDateTime::currentDateTimeUtc();
    // The bootloader goes first only when the record holds a bootloader image and its uom is not
    // 255; its 100 percent report then sends $bootrestore (see ProgressCallback).
    if (device->bootloader && device->uom != 255) {
        QLOG_DEBUG() << "We have a boot loader to update";
        startDownload(device, Image::Bootloader);
    } else {
        QLOG_DEBUG() << "No boot loader defined";
        startFirmwareDownload(device);
    }
}

void FwUpdateMgr::startDownload(const Record& device, Image kind)
{
    const bool bootloader = kind == Image::Bootloader;
    const int state = bootloader ? UP_STATE_UPDATE_BOOTLOADER : UP_STATE_UPDATE_FIRMWARE;
    // The state is set under the lock; the transport itself is called only later, when the
    // deferred work runs unlocked.
    m_state = state;
    const int id = device->deviceId;
    const QByteArray* image = bootloader ? device->bootloader : device->image;
    // The attempt number and state captured here let downloadRefused tell whether this attempt is
    // still the running one when the transport refuses.
    const std::uint64_t attempt = m_attempt;
    defer([this, id, image, bootloader, state, attempt] {
        if (image) {
            const auto progress = &FwUpdateMgr::progressCallbackThunk;
            const int result = bootloader ? m_transport->upgradeBootloader(*image, progress, id)
                                          : m_transport->upgradeFirmware(*image, progress, id);
            if (result == UpgradeTransport::kAccepted) {
                QLOG_INFO() << (bootloader ? "Bootloader update in progress" : "Firmware update in progress");
                return;
            }
        }
        // A missing image (null pointer) ends up here just like a transport refusal.
        downloadRefused(attempt, state);
    });
}

void FwUpdateMgr::downloadRefused(std::uint64_t attempt, int state)
{
    DeferringLock e(this);
    // This runs from deferred code outside the lock, so it takes the lock itself. A changed
    // attempt number or state means another path has already ended or advanced the attempt.
    if (attempt != m_attempt || m_state != state)
        return; // the attempt has ended meanwhile
    const int id = m_target ? m_target->deviceId : -1;
    m_endTime = QDateTime::currentDateTimeUtc();
    m_state = UP_STATE_IDLE;
    // A bootloader refusal ends with a bootloader error, and a firmware refusal with a command
    // logic error.
    if (state == UP_STATE_UPDATE_BOOTLOADER) {
        QLOG_ERROR() << "Unable to update boot loader";
        abortUpgrade(id, RESULT_FAILURE, SW_BOOTLOADER_ERROR, 0);
    } else {
        QLOG_ERROR() << "Unable to start the actual firmware upgrade";
        abortUpgrade(id, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
    }
}

void FwUpdateMgr::ProgressCallback(int value, int kind, int deviceId)
{
    DeferringLock e(this);
    if (m_state == UP_STATE_IDLE) {
        QLOG_WARN() << "Ignore progress callback when in idle state";
        return;
    }
    if (!m_target || deviceId != m_target->deviceId) {
        QLOG_WARN() << qUtf8Printable("Progress of reader " + num(deviceId) + " ignored, it is not the target");
        return;
    }
    // Chosen from the state before the 100 percent step changes it, so the final bootloader report
    // still shows bar value 10.
    const bool bootloader = m_state == UP_STATE_UPDATE_BOOTLOADER;
    if (bootloader && value == 100) {
        m_state = UP_STATE_BOOTLOADER_UPDATED;
        QLOG_DEBUG() << "Sending down command to save bootloader";
        m_lastCommand = QStringLiteral("$bootrestore");
        // If $bootrestore cannot be sent, the attempt ends here and no progress is emitted for
        // this report.
        if (!send(deviceId, m_lastCommand)) {
            QLOG_ERROR() << "Unable to send $bootrestore command";
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
            return;
        }
    } else if (!bootloader && value == 100) {
        QLOG_DEBUG() << "Progress complete";
        m_state = UP_STATE_FIRMWARE_UPDATED;
        expectRestart();
        if (!m_devices.contains(m_target->deviceId)) {
            // The reader's restart overtook this report: wait for its return now.
            QLOG_INFO() << "Firmware updated, waiting for reattach to download configuration";
            startReconnectWait();
        }
    }
    const int bar = bootloader ? bootloaderBarValue(value) : firmwareBarValue(value);
    // Kinds 1 and 2 are passed on as the progress kind, and kind 1 also resets the stored software
    // cause. Any other kind is an error report, whose value is either the flash layer's
    // reader-gone code or an error number.
    if (kind == 1) {
        m_swCause = SW_NO_ERROR;
        defer([this, bar] { emit deviceProgress(bar, 1); });
    } else if (kind == 2) {
        defer([this, bar] { emit deviceProgress(bar, 2); });
    } else if (value == flash::ReaderGone) {
        // The flash layer says so whether a send found the reader gone or its
        // removal ended a wait, before or after its detach reached us.
        QLOG_ERROR() << qUtf8Printable("Upgrade abort, the reader left during the " +
                                       QString::fromLatin1(bootloader ? "bootloader" : "firmware") + " download");
        targetLeft();
    } else {
        QLOG_ERROR() << qUtf8Printable("Upgrade abort on command status " + num(kind) +
                                       (bootloader ? " percent (" : " error (") + num(value) + ")");
        // The kind becomes the result code and the value its detail.
        abortUpgrade(deviceId, kind, SW_NO_ERROR, value);
    }
}
