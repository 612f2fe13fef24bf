#include "upgrade/FwUpdateMgr.h"

#include "upgrade/BrandnameRecord.h"
#include "upgrade/CommandSender.h"
#include "upgrade/DelayedStarter.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/Linereader.h"
#include "upgrade/LoadException.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeMatrix.h"
#include "upgrade/ValidateCommands.h"

#include "QsLog.h"
#include "TimeScale.h"

#include <QTimer>

#include <shared_mutex>
#include <thread>

namespace {

const QString kProductBrand = QStringLiteral("Corvane Meridia");
constexpr int kAttachSettleMs = 100;
constexpr int kStartDelayMs = 4000;
constexpr int kConfigDelayMs = 5000;
constexpr int kReconnectMs = 30000;
constexpr int kSenderErrorPauseMs = 100;

// The manager the transport's plain callbacks reach. A callback holds the shared
// side while it runs, so a manager is never destroyed under a running callback.
std::shared_mutex g_callbackMutex;
FwUpdateMgr* g_callbackTarget = nullptr;

QString name(int state) { return QLatin1String(stateName(state)); }
QString num(qint64 n) { return QString::number(n); }

// The reply without its line end (the last two characters), as the checks use it.
QString trimmedReply(const unsigned char* text)
{
    QString reply = text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
    if (reply.size() > 2)
        reply.chop(2);
    return reply;
}

QString cleanedReply(const unsigned char* text)
{
    QString reply = QString::fromUtf8(reinterpret_cast<const char*>(text));
    reply.remove(QLatin1Char('\n'));
    reply.remove(QLatin1Char('\r'));
    return reply;
}

bool isRestartState(int state)
{
    return state == UP_STATE_BOOTLOADER_RESET || state == UP_STATE_FIRMWARE_UPDATED ||
           state == UP_STATE_CONFIRM_CONFIG;
}

// States whose ok reply goes to processResult.
bool isResultState(int state)
{
    switch (state) {
    case UP_STATE_CHECK_MARKET_LEVEL:
    case UP_STATE_CHECK_LANGUAGES:
    case UP_STATE_CHECK_LANGUAGE:
    case UP_STATE_CHECK_UOM:
    case UP_STATE_SET_INVALID_UOM:
    case UP_STATE_CHECK_ACTIVE_SENSOR:
    case UP_STATE_GET_BRAND_NAME:
    case UP_STATE_SET_BRAND_NAME:
    case UP_STATE_FIX_BRANDNAME:
    case UP_STATE_VALIDATE_INVALID_UOM:
    case UP_STATE_VALIDATE_CORRECT_UOM:
    case UP_STATE_VALIDATE_LANG:
    case UP_STATE_VALIDATE_IOPAMP:
    case UP_STATE_VALIDATE_ENCODED_BRANDNAME:
    case UP_STATE_VALIDATE_RESET_BRANDNAME:
    case UP_STATE_VALIDATE_FIX_BRANDNAME:
        return true;
    default:
        return false;
    }
}

} // namespace

// Holds m_mutex for one entry point; on the way out runs, unlocked, the transport
// calls and signals that the locked code queued.
class FwUpdateMgr::Entry
{
public:
    explicit Entry(FwUpdateMgr* manager) : m_manager(manager), lock(manager->m_mutex) {}
    ~Entry() { m_manager->runDeferred(lock); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    FwUpdateMgr* m_manager;

public:
    std::unique_lock<std::mutex> lock;
};

// ---------------------------------------------------------------------------------
// Construction

FwUpdateMgr::FwUpdateMgr(std::shared_ptr<UpgradeTransport> transport, const QString& matrixText)
    : m_transport(std::move(transport)),
      m_matrix(std::make_shared<const UpgradeMatrix>(matrixText)),
      m_files(std::make_unique<UpgradeFiles>())
{
    connect(this, &FwUpdateMgr::timerstart, this, &FwUpdateMgr::startTimer);
    connect(this, &FwUpdateMgr::timerstop, this, &FwUpdateMgr::stopTimer);

    // The sender queues on the emitting thread and writes on its own thread.
    m_sender = std::make_unique<CommandSender>(&FwUpdateMgr::commandCallbackThunk, m_transport);
    connect(this, &FwUpdateMgr::requestSendCommand, m_sender.get(), &CommandSender::sendCommand,
            Qt::DirectConnection);
    connect(m_sender.get(), &CommandSender::workError, this, &FwUpdateMgr::senderError, Qt::QueuedConnection);

    std::unique_lock<std::shared_mutex> guard(g_callbackMutex);
    g_callbackTarget = this;
}

FwUpdateMgr::~FwUpdateMgr()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    {
        std::unique_lock<std::shared_mutex> guard(g_callbackMutex);
        if (g_callbackTarget == this)
            g_callbackTarget = nullptr;
    }
    m_delayedStarter.reset();
    m_sender.reset();
}

void FwUpdateMgr::applySequentialUpgradesSetting(const QString& value)
{
    if (value.isEmpty())
        return;
    bool allow = true;
    if (value.contains(QLatin1String("True"), Qt::CaseInsensitive)) {
        QLOG_INFO() << "Config file allows multiple upgrades";
    } else if (value.contains(QLatin1String("False"), Qt::CaseInsensitive)) {
        QLOG_INFO() << "Config file disables multiple upgrades";
        allow = false;
    } else {
        QLOG_INFO() << "No match for allowing sequential upgrades";
    }
    Entry e(this);
    m_allowSequentialUpgrades = allow;
}

// ---------------------------------------------------------------------------------
// Locking helpers

void FwUpdateMgr::defer(std::function<void()> work)
{
    m_deferred.push_back(std::move(work));
}

void FwUpdateMgr::runDeferred(std::unique_lock<std::mutex>& lock)
{
    while (!m_deferred.empty()) {
        {
            std::vector<std::function<void()>> work;
            work.swap(m_deferred);
            lock.unlock();
            for (auto& w : work)
                w();
        } // the work (and what it captured) is gone before the lock is taken again
        lock.lock();
    }
}

bool FwUpdateMgr::waitUnlocked(std::unique_lock<std::mutex>& lock, int nominalMs)
{
    const std::uint64_t attempt = m_attempt;
    runDeferred(lock);
    m_wake.wait_for(lock, ryn::scaled(std::chrono::milliseconds(nominalMs)),
                    [&] { return m_stopping || m_attempt != attempt; });
    return !m_stopping && m_attempt == attempt;
}

void FwUpdateMgr::endAttempt()
{
    ++m_attempt;
    m_wake.notify_all();
    dropScript();
    defer([this] { emit timerstop(); });
}

// ---------------------------------------------------------------------------------
// Ends of an attempt

void FwUpdateMgr::abortUpgrade(int deviceId, int result, int swCause, int fwCause)
{
    m_state = UP_STATE_IDLE;
    QLOG_ERROR() << qUtf8Printable("command upgradeFinished, abort " + num(result));
    if (result != RESULT_ACTIVE_SENSOR && m_target) {
        m_previousTarget = m_target;
        m_target.reset();
    }
    m_swCause = swCause;
    m_fwCause = fwCause;
    m_endTime = QDateTime::currentDateTimeUtc();
    endAttempt();
    defer([this, deviceId] { m_transport->unlockFirmwareUpgradeLock(deviceId); });
    defer([this, result] { emit upgradeFinished(result); });
}

void FwUpdateMgr::finishWithSuccess(const Record& target, const QString& logLine)
{
    QLOG_INFO() << qUtf8Printable(logLine);
    m_state = UP_STATE_IDLE;
    ++m_upgradeCount;
    m_endTime = QDateTime::currentDateTimeUtc();
    const int deviceId = target->deviceId;
    endAttempt();
    defer([this, deviceId] { m_transport->unlockFirmwareUpgradeLock(deviceId); });
    defer([this] { emit upgradeFinished(RESULT_SUCCESS); });

    // The reader now runs its new version: look it up again so that a chained
    // matrix has the row of its next step.
    if (Record record = findDevice(deviceId)) {
        try {
            loadDeviceInfo(record, m_versions.value(deviceId));
        } catch (const LoadException& e) {
            QLOG_ERROR() << qUtf8Printable(QStringLiteral("Error loading resources ") + QString::fromUtf8(e.what()));
        }
    }
}

void FwUpdateMgr::releaseTargetDevice()
{
    Entry e(this);
    if (m_target) {
        m_previousTarget = m_target;
        m_target.reset();
    }
}

// ---------------------------------------------------------------------------------
// Sending

bool FwUpdateMgr::sendCommand(int deviceId, const QString& cmd, bool force)
{
    Entry e(this);
    return send(deviceId, cmd, force);
}

bool FwUpdateMgr::send(int deviceId, const QString& cmd, bool force)
{
    if (cmd.isEmpty() || !m_target || (m_state == UP_STATE_IDLE && !force)) {
        QLOG_DEBUG() << qUtf8Printable("Unable to send command, " + num(cmd.size()) + "(" + name(m_state) + ")");
        return false;
    }
    if (CommandSender::formatLine(cmd).isEmpty()) {
        QLOG_ERROR() << qUtf8Printable("Unable to send command, longer than " + num(CommandSender::kMaxCommandBytes) +
                                       " bytes: " + num(cmd.toLocal8Bit().size()));
        return false;
    }
    m_lastCommand = cmd; // named by the log line of a failed reply
    emit requestSendCommand(cmd, deviceId); // queued by the sender, written on its thread
    return true;
}

bool FwUpdateMgr::sendOrAbort(int deviceId, const QString& cmd, const char* failureText)
{
    if (send(deviceId, cmd))
        return true;
    QLOG_ERROR() << failureText;
    abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
    return false;
}

// ---------------------------------------------------------------------------------
// Pages

bool FwUpdateMgr::startHid()
{
    m_transport->startListening();
    QLOG_DEBUG() << "UpdateLib: Start called";
    Entry e(this);
    m_upgradeCount = 0;
    return true;
}

void FwUpdateMgr::stopHid()
{
    m_transport->stopListening();
}

FwUpdateMgr::Record FwUpdateMgr::findDevice(int deviceId) const
{
    return m_devices.value(deviceId);
}

void FwUpdateMgr::chooseTarget()
{
    if (m_devices.isEmpty())
        return;
    if (m_target)
        m_previousTarget = m_target;
    m_target = std::make_shared<DeviceUpgradeInfo>(*m_devices.first()); // lowest device id
    QLOG_DEBUG() << qUtf8Printable("Target device version is now: " + m_target->version);
}

FwUpdateMgr::DeviceInfoPtr FwUpdateMgr::setTargetDeviceInfo()
{
    Entry e(this);
    if (m_state != UP_STATE_IDLE && m_state != UP_STATE_INTERNAL_ERROR) {
        // The running attempt keeps its target.
        QLOG_WARN() << qUtf8Printable("Target kept while an upgrade is in progress " + name(m_state));
    } else {
        chooseTarget();
    }
    return m_target ? std::make_shared<const DeviceUpgradeInfo>(*m_target) : nullptr;
}

bool FwUpdateMgr::updateTargetDeviceFirmware(bool force)
{
    Entry e(this);
    QLOG_DEBUG() << "Starting upgrade" << force;
    if (m_devices.isEmpty()) {
        QLOG_ERROR() << "Update firmware request but no devices attached";
        return false;
    }
    if (m_state != UP_STATE_IDLE && m_state != UP_STATE_INTERNAL_ERROR) {
        QLOG_ERROR() << qUtf8Printable("Attempt to start upgrade while one is in progress " + name(m_state));
        return false;
    }
    chooseTarget();
    if (m_state == UP_STATE_INTERNAL_ERROR) {
        QLOG_ERROR() << qUtf8Printable("Configuration error " + name(m_state));
        abortUpgrade(m_target->deviceId, RESULT_FAILURE, SW_CONFIG_ERROR, 0);
        return false;
    }
    if (m_upgradeLimit >= 1 && m_upgradeCount >= m_upgradeLimit) {
        QLOG_WARN() << qUtf8Printable("Can't update again, reached limit of " + num(m_upgradeCount));
        return false;
    }
    if (force)
        m_target->forced = true;
    m_possibleIssue.clear();
    m_events.clear();

    std::shared_ptr<DelayedStarter> previous = std::move(m_delayedStarter);
    m_delayedStarter = std::make_shared<DelayedStarter>(this);
    m_delayedStarter->setDevice(m_target);
    std::shared_ptr<DelayedStarter> starter = m_delayedStarter;
    // Unlocked, on this (GUI) thread: the old starter is waited for, never deleted
    // while it runs; a held reconnect timer belongs to an earlier attempt.
    defer([this, previous, starter]() mutable {
        previous.reset();
        stopTimer();
        starter->start();
    });
    return true;
}

void FwUpdateMgr::clearFinishFlag()
{
    Entry e(this);
    m_finishFlag = 0;
}

int FwUpdateMgr::rebootDevice(int deviceId)
{
    m_transport->lockFirmwareUpgradeLock(deviceId);
    m_transport->resetReader(deviceId);
    return UpgradeTransport::kAccepted;
}

void FwUpdateMgr::evaluateVersion(const QString& version, QTextStream& out) const
{
    std::shared_ptr<const UpgradeMatrix> matrix;
    bool allowSequential = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        matrix = m_matrix;
        allowSequential = m_allowSequentialUpgrades;
    }
    matrix->evaluateVersion(version, allowSequential, out);
}

// ---------------------------------------------------------------------------------
// Read access

namespace {
FwUpdateMgr::DeviceInfoPtr copyOf(const std::shared_ptr<DeviceUpgradeInfo>& record)
{
    return record ? std::make_shared<const DeviceUpgradeInfo>(*record) : nullptr;
}
} // namespace

#define RYN_LOCKED_GETTER(type, getter, field)                                                                 \
    type FwUpdateMgr::getter() const                                                                          \
    {                                                                                                          \
        std::lock_guard<std::mutex> lock(m_mutex);                                                             \
        return field;                                                                                          \
    }

RYN_LOCKED_GETTER(FwUpdateMgr::DeviceInfoPtr, getTargetDevice, copyOf(m_target))
RYN_LOCKED_GETTER(FwUpdateMgr::DeviceInfoPtr, getPreviousTarget, copyOf(m_previousTarget))
RYN_LOCKED_GETTER(FwUpdateMgr::DeviceInfoPtr, getReportDevice, copyOf(m_target ? m_target : m_previousTarget))
RYN_LOCKED_GETTER(QList<int>, getDeviceIds, m_devices.keys())
RYN_LOCKED_GETTER(QString, getUpgradeMatrixText, m_matrix->text())
RYN_LOCKED_GETTER(int, getState, m_state)
RYN_LOCKED_GETTER(int, getSwCause, m_swCause)
RYN_LOCKED_GETTER(int, getFwCause, m_fwCause)
RYN_LOCKED_GETTER(QString, getEvents, m_events)
RYN_LOCKED_GETTER(QString, getPossibleIssue, m_possibleIssue)
RYN_LOCKED_GETTER(QDateTime, getStartTime, m_startTime)
RYN_LOCKED_GETTER(QDateTime, getEndTime, m_endTime)
RYN_LOCKED_GETTER(QString, getOldVersion, m_oldVersion)
RYN_LOCKED_GETTER(QString, getNewVersion, m_newVersion)
RYN_LOCKED_GETTER(int, getStartUom, m_startUom)
RYN_LOCKED_GETTER(QString, getStartMarket, m_startMarket)
RYN_LOCKED_GETTER(QString, getStartLanguage, m_startLanguage)
RYN_LOCKED_GETTER(int, getUpgradeCount, m_upgradeCount)
RYN_LOCKED_GETTER(int, getFinishFlag, m_finishFlag)
RYN_LOCKED_GETTER(int, getUpgradeLimit, m_upgradeLimit)
RYN_LOCKED_GETTER(bool, getAdvisoryLockHeld, m_advisoryLockHeld)
RYN_LOCKED_GETTER(int, getSequence, m_sequence)
RYN_LOCKED_GETTER(bool, getAllowSequentialUpgrades, m_allowSequentialUpgrades)

#undef RYN_LOCKED_GETTER

FwUpdateMgr::DeviceInfoPtr FwUpdateMgr::getDeviceInfo(int deviceId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return copyOf(m_devices.value(deviceId));
}

QString FwUpdateMgr::getDeviceVersion(int deviceId) const
{
    return m_transport->version(deviceId);
}

void FwUpdateMgr::setUpgradeLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upgradeLimit = limit;
}

void FwUpdateMgr::setAdvisoryLockHeld(bool held)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_advisoryLockHeld = held;
}

void FwUpdateMgr::setSequence(int sequence)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sequence = sequence;
}

// ---------------------------------------------------------------------------------
// Transport callbacks

void FwUpdateMgr::deviceAttachThunk(int deviceIndex)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->DeviceAttach(deviceIndex);
}

void FwUpdateMgr::deviceDetachThunk(int deviceIndex)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->DeviceDetach(deviceIndex);
}

void FwUpdateMgr::commandCallbackThunk(int deviceIndex, int status, unsigned char* text)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->CommandCallback(deviceIndex, status, text);
}

void FwUpdateMgr::progressCallbackThunk(int value, int kind, int deviceIndex)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->ProgressCallback(value, kind, deviceIndex);
}

// ---------------------------------------------------------------------------------
// Attach and detach

void FwUpdateMgr::DeviceAttach(int deviceId)
{
    {
        Entry e(this);
        QLOG_INFO() << qUtf8Printable("Device attached, id " + num(deviceId) + ", app state " + name(m_state));
    }
    std::this_thread::sleep_for(ryn::scaled(std::chrono::milliseconds(kAttachSettleMs)));
    QLOG_INFO() << "Slept for a short period to make sure the serial number arrives";
    const QString serial = m_transport->serialNumber(deviceId);
    const QString version = m_transport->version(deviceId);

    Entry e(this);
    if (m_stopping)
        return;
    auto record = std::make_shared<DeviceUpgradeInfo>(deviceId);
    record->serialNumber = serial;
    m_devices.insert(deviceId, record);
    m_versions.insert(deviceId, version);
    QLOG_INFO() << qUtf8Printable("Device attached ID: " + num(deviceId) + "Serial: " + serial + ", Version: " + version);
    completeDeviceAttach(e.lock, deviceId, version);
}

void FwUpdateMgr::completeDeviceAttach(std::unique_lock<std::mutex>& lock, int deviceId, const QString& version)
{
    Record record = findDevice(deviceId);
    if (!record) {
        QLOG_WARN() << "Device detached, ignoring response";
        defer([this, deviceId] { m_transport->unlockFirmwareUpgradeLock(deviceId); });
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Complete device attach, brand [" + record->brandName + "], uom " + num(record->uom));

    if (m_target && m_target->serialNumber == record->serialNumber && m_state != UP_STATE_IDLE) {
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
    // Stopped unconditionally: the timer belongs to the GUI thread.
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

void FwUpdateMgr::attachNewDevice(const Record& record, int deviceId)
{
    QLOG_DEBUG() << "New device that is not a target, search for info";
    try {
        loadDeviceInfo(record, m_versions.value(deviceId));
        QLOG_INFO() << qUtf8Printable(", Upgradable: " + QString(record->upgradable ? "Yes" : "No") +
                                      ", Devices : " + num(m_devices.size()) + ", state " + name(m_state));
        defer([this, deviceId] { m_transport->unlockFirmwareUpgradeLock(deviceId); });
        QLOG_INFO() << "Not in the middle of an upgrade.";
    } catch (const LoadException& e) {
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Error loading resources ") + QString::fromUtf8(e.what()));
        m_state = UP_STATE_INTERNAL_ERROR;
        defer([this] { emit upgradeFinished(RESULT_FAILURE); });
        defer([this, deviceId] { m_transport->unlockFirmwareUpgradeLock(deviceId); });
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
    Entry e(this);
    QLOG_INFO() << qUtf8Printable("Device detached app state " + name(m_state) + ", current count " +
                                  num(m_devices.size()));
    m_devices.remove(deviceId);
    m_versions.remove(deviceId);
    defer([this, deviceId] { emit deviceDetached(deviceId); });
    QLOG_DEBUG() << qUtf8Printable("Device deattached ID: " + num(deviceId) + ", Device count now: " +
                                   num(m_devices.size()));

    if (m_state == UP_STATE_FIRMWARE_UPDATED) {
        QLOG_INFO() << "Firmware updated, waiting for reattach to download configuration";
        defer([this] { emit timerstart(); });
        return;
    }
    if (!m_target) {
        QLOG_DEBUG() << "Disconnect with no target device";
        return;
    }
    if (deviceId != m_target->deviceId) {
        QLOG_DEBUG() << qUtf8Printable("Disconnect with target " + num(m_target->deviceId) + " " + m_target->version);
        return;
    }
    switch (m_state) {
    case UP_STATE_BOOTLOADER_RESET:
    case UP_STATE_CONFIRM_CONFIG:
        QLOG_DEBUG() << "Expected detach for device being upgraded";
        return;
    case UP_STATE_IDLE:
        QLOG_INFO() << "Device disconnected after update complete, ignore";
        return;
    default:
        break;
    }
    QLOG_ERROR() << "Detach from a device being upgraded";
    m_previousTarget = m_target;
    m_target.reset();
    if (m_state == UP_STATE_UPDATE_FIRMWARE || m_state == UP_STATE_UPDATE_BOOTLOADER) {
        QLOG_ERROR() << "Let lower levels report the error";
        return;
    }
    m_state = UP_STATE_IDLE;
    m_swCause = SW_NO_TARGET_DEVICE;
    m_fwCause = 0;
    m_endTime = QDateTime::currentDateTimeUtc();
    endAttempt();
    defer([this] { emit upgradeFinished(RESULT_FAILURE); });
}

// ---------------------------------------------------------------------------------
// Upgrade start

void FwUpdateMgr::startUpdate(std::shared_ptr<DeviceUpgradeInfo> device)
{
    Entry e(this);
    if (m_stopping || !device)
        return;
    if (device != m_target) {
        QLOG_WARN() << "Target changed before the upgrade started, nothing to do";
        return;
    }
    const int deviceId = device->deviceId;
    if (m_state == UP_STATE_INTERNAL_ERROR) {
        QLOG_ERROR() << "Some kind of internal configuration error";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_CONFIG_ERROR, 0);
        return;
    }
    if (m_state != UP_STATE_IDLE) {
        QLOG_ERROR() << "Some kind of state error";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_UNEXPECTED_STATE, 0);
        return;
    }
    if (device->serialNumber.isEmpty()) {
        QLOG_ERROR() << "Unable to start update, serial number is empty";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_CONFIG_ERROR, 0);
        return;
    }
    m_state = UP_STATE_SEMAPHORE_DELAY;
    QLOG_DEBUG() << "Locking device lock and waiting 4 seconds for others to notice";
    defer([this, deviceId] { m_transport->lockFirmwareUpgradeLock(deviceId); });
    if (!waitUnlocked(e.lock, kStartDelayMs) || m_target != device || m_state != UP_STATE_SEMAPHORE_DELAY) {
        QLOG_WARN() << "Device detached while waiting after locking semaphore";
        return;
    }
    m_state = UP_STATE_GET_BRAND_NAME;
    QLOG_DEBUG() << "Start update by requesting brandname";
    sendOrAbort(device->deviceId, QStringLiteral("$brandname?"), "Unable to send brandname request");
}

// ---------------------------------------------------------------------------------
// Command responses

void FwUpdateMgr::CommandCallback(int deviceId, int status, const unsigned char* text)
{
    Entry e(this);
    QLOG_DEBUG() << qUtf8Printable("Command callback response called, state = " + name(m_state));
    if (m_state == UP_STATE_SIMULATE_UPGRADE) {
        defer([this, deviceId] { m_transport->resetReader(deviceId); });
        abortUpgrade(deviceId, RESULT_FAILURE, SW_NO_ERROR, 0);
        return;
    }
    if (!findDevice(deviceId)) {
        QLOG_INFO() << "Device no longer attached when cmd response received";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_NO_ERROR, 0);
        return;
    }
    switch (status) {
    case 2:
        QLOG_WARN() << "Ignoring partial response";
        break;
    case 0:
        handleFailure(deviceId, text);
        break;
    case 1:
        handleSuccess(e.lock, deviceId, text);
        break;
    default:
        break;
    }
}

void FwUpdateMgr::handleFailure(int deviceId, const unsigned char* text)
{
    if (text) {
        QLOG_DEBUG() << qUtf8Printable("Error resp [" + cleanedReply(text) + "]");
    }
    switch (m_state) {
    case UP_STATE_UPDATE_CONFIG:
        QLOG_DEBUG() << qUtf8Printable("Error response to command " + m_lastCommand);
        if (m_lastCommand == QLatin1String("$setadccal")) {
            // Tolerated: carry on exactly as after an ok reply.
            scriptStep(deviceId, text);
            return;
        }
        QLOG_DEBUG() << "Retreive reader events because we had an error";
        m_state = UP_STATE_READ_EVENTS;
        if (!send(deviceId, QStringLiteral("$event?"))) {
            QLOG_ERROR() << "Unable to send UOM query";
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        }
        return;
    case UP_STATE_PING_CONFIG:
        QLOG_WARN() << "Reader ready for configuration commands, but ping command failed";
        m_state = UP_STATE_UPDATE_CONFIG;
        if (!sendNextCommand(deviceId))
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_ERROR, 0);
        return;
    default:
        QLOG_ERROR() << qUtf8Printable("Upgrade aborting, failed to send a command [" + m_lastCommand + "]");
        m_state = UP_STATE_IDLE;
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        dropScript();
        return;
    }
}

void FwUpdateMgr::handleSuccess(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text)
{
    if (m_state == UP_STATE_READ_EVENTS) {
        QLOG_INFO() << "Reader event log";
        if (text) {
            m_events = cleanedReply(text);
            QLOG_DEBUG() << qUtf8Printable("Reader events [" + m_events + "]");
        }
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        scriptStep(deviceId, text);
        return;
    }
    if (m_state == UP_STATE_PING_CONFIG) {
        QLOG_INFO() << qUtf8Printable("Reader responded to ping command, ready for configuration commands " +
                                      trimmedReply(text));
        m_state = UP_STATE_UPDATE_CONFIG;
        if (!sendNextCommand(deviceId))
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_ERROR, 0);
        return;
    }
    if (m_state == UP_STATE_UPDATE_CONFIG && !m_expectedResponse.isEmpty()) {
        const QString reply = trimmedReply(text);
        // A leading part of the expected reply passes; an empty reply never does.
        if (reply.isEmpty() || !m_expectedResponse.startsWith(reply)) {
            QLOG_ERROR() << qUtf8Printable("Reader query response [" + reply + "] does not match [" +
                                           m_expectedResponse + "]");
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_ERROR, 0);
            return;
        }
        QLOG_DEBUG() << qUtf8Printable("Found expected response [" + reply + "]");
    }
    if (isResultState(m_state)) {
        if (!m_target) {
            QLOG_ERROR() << "Could not retrieve device info when processing command response";
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
            return;
        }
        processResult(lock, m_target, text);
        return;
    }
    scriptStep(deviceId, text);
}

void FwUpdateMgr::dropScript()
{
    m_scriptReader.reset();
}

void FwUpdateMgr::scriptStep(int deviceId, const unsigned char* text)
{
    if (sendNextCommand(deviceId))
        return;
    dropScript();
    scriptDone(deviceId, text);
}

void FwUpdateMgr::scriptDone(int deviceId, const unsigned char* text)
{
    const int targetId = m_target ? m_target->deviceId : deviceId;
    switch (m_state) {
    case UP_STATE_BOOTLOADER_UPDATED:
        QLOG_DEBUG() << "Finished save boot loader to internal storage";
        m_state = UP_STATE_BOOTLOADER_RESET;
        defer([this] { emit timerstart(); });
        defer([this, deviceId] { m_transport->resetReader(deviceId); });
        return;
    case UP_STATE_UPDATE_CONFIG:
        languageStep(deviceId);
        return;
    case UP_STATE_SET_LANG:
        QLOG_DEBUG() << "Query lang set to see if it is right";
        m_state = UP_STATE_VALIDATE_LANG;
        sendOrAbort(deviceId, QStringLiteral("$lang?"), "Unable to send Language query");
        return;
    case UP_STATE_SEND_OP_AMP:
        QLOG_DEBUG() << "Query op_amp to see if it is right";
        m_state = UP_STATE_VALIDATE_IOPAMP;
        sendOrAbort(deviceId, QStringLiteral("$iopamp?"), "Unable to send Language query");
        return;
    case UP_STATE_SET_CORRECT_UOM:
        QLOG_DEBUG() << "Query correct UOM to see if it is right";
        m_state = UP_STATE_VALIDATE_CORRECT_UOM;
        sendOrAbort(targetId, QStringLiteral("$uom?"), "Unable to send UOM request");
        return;
    case UP_STATE_RESET_BRAND_NAME:
        m_state = UP_STATE_VALIDATE_RESET_BRANDNAME;
        QLOG_DEBUG() << "Start update by requesting brandname";
        sendOrAbort(targetId, QStringLiteral("$brandname?"), "Unable to send brandname request");
        return;
    case UP_STATE_CONFIRM_CONFIG:
        confirmConfig(deviceId, text);
        return;
    default: {
        const QByteArray raw = text ? QByteArray(reinterpret_cast<const char*>(text)) : QByteArray();
        defer([this, raw] { emit commandResponse(1, raw); });
        QLOG_ERROR() << qUtf8Printable("Unexpected command response from reader " + QString::fromUtf8(raw));
        return;
    }
    }
}

void FwUpdateMgr::confirmConfig(int deviceId, const unsigned char* text)
{
    QString reply = text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
    reply.chop(2);
    const int uom = reply.toInt();
    if (!m_target) {
        QLOG_ERROR() << "Could not retrieve device info when processing command response";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return;
    }
    if (uom != m_startUom) {
        QLOG_INFO() << qUtf8Printable("Invalid UOM " + reply + " != " + num(m_startUom));
        abortUpgrade(deviceId, RESULT_FAILURE, SW_INVALID_FINAL_UOM, 0);
        return;
    }
    QLOG_INFO() << qUtf8Printable("Validated UOM (" + reply + "), cycles " + num(m_upgradeCount));
    finishWithSuccess(m_target, QStringLiteral("Upgrade finished with validated UOM"));
}

// ---------------------------------------------------------------------------------
// Identification (processResult)

void FwUpdateMgr::processResult(std::unique_lock<std::mutex>& lock, Record device, const unsigned char* text)
{
    const QString reply = trimmedReply(text);
    const int id = device->deviceId;
    switch (m_state) {
    case UP_STATE_INTERNAL_ERROR:
        QLOG_ERROR() << "Some kind of internal configuration error";
        abortUpgrade(id, RESULT_FAILURE, SW_CONFIG_ERROR, 0);
        return;
    case UP_STATE_GET_BRAND_NAME:
        processBrandName(device, reply);
        return;
    case UP_STATE_CHECK_UOM:
        processUom(lock, device, reply);
        return;
    case UP_STATE_FIX_BRANDNAME:
        m_state = UP_STATE_VALIDATE_FIX_BRANDNAME;
        sendOrAbort(id, QStringLiteral("$brandname?"), "Unable to send brandname request");
        return;
    case UP_STATE_CHECK_MARKET_LEVEL:
        processMarket(device, reply);
        return;
    case UP_STATE_CHECK_LANGUAGE:
        device->language = reply;
        m_state = UP_STATE_CHECK_LANGUAGES;
        QLOG_DEBUG() << qUtf8Printable("Got current language [" + device->language + "], request language set");
        sendOrAbort(id, QStringLiteral("$langset?"), "Unable to send Languages request");
        return;
    case UP_STATE_CHECK_LANGUAGES:
        processLanguages(device, reply);
        if (m_state == UP_STATE_CHECK_LANGUAGES)
            prepareReader(lock, device);
        return;
    case UP_STATE_CHECK_ACTIVE_SENSOR:
        if (!reply.startsWith(QLatin1Char('0'))) {
            QLOG_ERROR() << qUtf8Printable("Active sensor, query user [" + reply + "]");
            abortUpgrade(id, RESULT_ACTIVE_SENSOR, SW_NO_ERROR, 0);
            return;
        }
        prepareReader(lock, device);
        return;
    case UP_STATE_SET_BRAND_NAME:
        m_state = UP_STATE_VALIDATE_ENCODED_BRANDNAME;
        sendOrAbort(id, QStringLiteral("$brandname?"), "Unable to send brandname request");
        return;
    case UP_STATE_SET_INVALID_UOM:
        QLOG_DEBUG() << "Set invalid UOM requesting UOM for validation";
        m_state = UP_STATE_VALIDATE_INVALID_UOM;
        sendOrAbort(id, QStringLiteral("$uom?"), "Unable to send UOM request");
        return;
    case UP_STATE_VALIDATE_IOPAMP:
        if (validate(reply, m_expectedOpAmp, "Invalid op amp after set ")) {
            QLOG_DEBUG() << qUtf8Printable("Valid op amp value " + reply);
            updateOpAmpOrUom(id, true);
        }
        return;
    case UP_STATE_VALIDATE_RESET_BRANDNAME:
        if (validate(reply, m_lastBrandName, "Invalid brandname after reset ")) {
            QLOG_DEBUG() << "Valid UOM reset, reboot and confirm UOM correct";
            rebootStep(id);
        }
        return;
    case UP_STATE_VALIDATE_ENCODED_BRANDNAME:
        if (validate(reply, m_lastBrandName, "Invalid brandname after encoded set ")) {
            QLOG_DEBUG() << qUtf8Printable("Valid encoded brandname " + reply);
            markUomInvalid(device);
        }
        return;
    case UP_STATE_VALIDATE_FIX_BRANDNAME:
        if (validate(reply, m_lastBrandName, "Invalid brandname after fix ")) {
            QLOG_DEBUG() << "Valid Fixed brand name, so reader is good to go";
            abortUpgrade(id, RESULT_SUCCESS, SW_NO_ERROR, 0);
        }
        return;
    case UP_STATE_VALIDATE_LANG:
        if (validate(reply, m_expectedLanguage, "Invalid language after set ")) {
            QLOG_DEBUG() << qUtf8Printable("Validated language as " + reply);
            updateOpAmpOrUom(id, false);
        }
        return;
    case UP_STATE_VALIDATE_INVALID_UOM:
        if (validate(reply, m_expectedUom, "Invalid UOM after invalid set ")) {
            QLOG_INFO() << "Validated that UOM is set to invalid, start update";
            updateTargetDeviceFirmware_part2(device);
        }
        return;
    case UP_STATE_VALIDATE_CORRECT_UOM:
        if (validate(reply, m_expectedUom, "Invalid UOM set ")) {
            QLOG_DEBUG() << qUtf8Printable("Validated that uom is now set " + reply);
            brandNameStep(id);
        }
        return;
    default:
        QLOG_ERROR() << qUtf8Printable("Invalid state for request " + num(m_state));
        abortUpgrade(id, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return;
    }
}

bool FwUpdateMgr::validate(const QString& reply, const QString& expected, const char* mismatchText)
{
    if (reply == expected)
        return true;
    QLOG_ERROR() << qUtf8Printable(QLatin1String(mismatchText) + reply + " != " + expected);
    abortUpgrade(m_target ? m_target->deviceId : -1, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
    return false;
}

void FwUpdateMgr::processBrandName(const Record& device, const QString& reply)
{
    QLOG_DEBUG() << qUtf8Printable("Brandname response [" + reply + "]");
    device->brandName = reply;
    m_state = UP_STATE_CHECK_UOM;
    QLOG_DEBUG() << "Requesting UOM";
    sendOrAbort(device->deviceId, QStringLiteral("$uom?"), "Unable to send UOM request");
}

void FwUpdateMgr::processUom(std::unique_lock<std::mutex>& lock, const Record& device, const QString& reply)
{
    const int id = device->deviceId;
    QLOG_DEBUG() << qUtf8Printable("Got UOM " + reply);
    // Only 0, 1 and 255 (an interrupted upgrade) are units this system can restore.
    if (reply != QLatin1String("0") && reply != QLatin1String("1") && reply != QLatin1String("255")) {
        QLOG_ERROR() << qUtf8Printable("Invalid initial UOM [" + reply + "]");
        abortUpgrade(id, RESULT_FAILURE, SW_INVALID_INITIAL_UOM, 0);
        return;
    }
    const int uom = reply.toInt();
    device->uom = uom;
    device->initialUom = uom;
    m_startUom = uom;
    QLOG_DEBUG() << qUtf8Printable("Check brand name for info [" + device->brandName + "]");

    if (uom == 255) {
        if (!updateFromBrandname(device)) {
            QLOG_ERROR() << qUtf8Printable("Failed to extract info from brand name " + device->brandName);
            return;
        }
        if (device->upToDate) {
            resumeUpToDate(lock, device);
            return;
        }
    } else if (device->upToDate) {
        if (brandnameUom(device->brandName).isEmpty()) {
            abortUpgrade(id, RESULT_NOTHING_TO_DO, SW_NO_ERROR, 0);
            return;
        }
        QLOG_INFO() << qUtf8Printable("Fixing brand name, otherwise reader is ready to go " + device->brandName);
        m_state = UP_STATE_FIX_BRANDNAME;
        m_lastBrandName = kProductBrand;
        sendOrAbort(id, "$brandname," + kProductBrand, "Unable to send set brand name");
        return;
    } else {
        QLOG_DEBUG() << "UOM is good so not in the middle of an upgrade";
    }
    requestMarket(device);
}

void FwUpdateMgr::resumeUpToDate(std::unique_lock<std::mutex>& lock, const Record& device)
{
    const int id = device->deviceId;
    const QString version = device->version;
    if (!checkForUpgrade(device, version)) {
        QLOG_ERROR() << qUtf8Printable("Failed to find info for  " + version);
        abortUpgrade(id, RESULT_NO_MATRIX_ROW, SW_NO_ERROR, 0);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Target is now " + device->destination);
    try {
        loadFiles(device);
    } catch (const LoadException& e) {
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Error loading resources ") + QString::fromUtf8(e.what()));
        abortUpgrade(id, RESULT_FAILURE, SW_CONFIG_ERROR, 0);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Found info for " + version);
    defer([this] { emit upgradeFinished(RESULT_NOTICE); });
    startConfigurationUpdate(lock, id);
}

void FwUpdateMgr::requestMarket(const Record& device)
{
    QLOG_DEBUG() << qUtf8Printable("Derived UOM " + num(device->initialUom) + " op-amp: " +
                                   num(device->knownVersion ? 1 : 0) + ", request market");
    m_state = UP_STATE_CHECK_MARKET_LEVEL;
    sendOrAbort(device->deviceId, QStringLiteral("$marketlev?"), "Unable to send Market level request");
}

void FwUpdateMgr::processMarket(const Record& device, const QString& reply)
{
    m_startMarket = reply;
    if (reply != device->rowMarkets && device->rowMarkets != QLatin1String("*")) {
        QLOG_ERROR() << qUtf8Printable("Markets don't match [" + device->rowMarkets + "] != [" + reply + "]");
        abortUpgrade(device->deviceId, RESULT_FAILURE, SW_INVALID_MARKET, 0);
        return;
    }
    m_state = UP_STATE_CHECK_LANGUAGE;
    QLOG_DEBUG() << "Market level OK, request language $lang?";
    sendOrAbort(device->deviceId, QStringLiteral("$lang?"), "Unable to send Language request");
}

// Leaves the state at UP_STATE_CHECK_LANGUAGES when the reader is to be prepared
// without the active-sensor check.
void FwUpdateMgr::processLanguages(const Record& device, const QString& reply)
{
    m_startLanguage = reply;
    QLOG_DEBUG() << qUtf8Printable("respose [" + reply + "] table [" + device->rowLanguages + "] final [" +
                                   device->scriptLanguages + "]");
    const bool match = reply == device->rowLanguages || (device->uom == 255 && reply == device->scriptLanguages) ||
                       device->rowLanguages == QLatin1String("*");
    if (!match) {
        QLOG_ERROR() << qUtf8Printable("Languages don't match [" + device->rowLanguages + "] != [" + reply + "]");
        abortUpgrade(device->deviceId, RESULT_FAILURE, SW_INVALID_LANGUAGE, 0);
        return;
    }
    if (!device->forced && !device->mandatory) {
        QLOG_DEBUG() << "Language level OK, check for active Sensor";
        m_state = UP_STATE_CHECK_ACTIVE_SENSOR;
        sendOrAbort(device->deviceId, QStringLiteral("$sensor?"), "Unable to active sensor request");
        return;
    }
    if (device->upToDate && device->uom == 255) {
        QLOG_DEBUG() << "Firmware updated but config needed";
    }
}

void FwUpdateMgr::prepareReader(std::unique_lock<std::mutex>& lock, const Record& device)
{
    const int id = device->deviceId;
    if (device->upToDate && device->uom == 255) {
        defer([this] { emit upgradeFinished(RESULT_NOTICE); });
        startConfigurationUpdate(lock, id);
    } else if (device->upToDate) {
        QLOG_ERROR() << "Attempt to update reader that is already up to date";
        abortUpgrade(id, RESULT_NOTHING_TO_DO, SW_CONFIG_ERROR, 0);
    } else if (device->brandName.contains(QLatin1Char('*'))) {
        QLOG_DEBUG() << "Skip active sensor check, go straight to setting UOM";
        markUomInvalid(device);
    } else {
        sendBrandName(device);
    }
}

void FwUpdateMgr::markUomInvalid(const Record& device)
{
    m_state = UP_STATE_SET_INVALID_UOM;
    m_expectedUom = QStringLiteral("255");
    sendOrAbort(device->deviceId, QStringLiteral("$uom,255"), "Unable to send set UOM request");
}

void FwUpdateMgr::sendBrandName(const Record& device)
{
    const QString record = makeBrandname(device->version, device->uom, device->language);
    m_lastBrandName = record;
    const QString cmd = "$brandname," + record;
    QLOG_DEBUG() << qUtf8Printable("Saving encoded brand name [" + cmd + "]");
    m_state = UP_STATE_SET_BRAND_NAME;
    sendOrAbort(device->deviceId, cmd, "Unable to send set brand name request");
}

bool FwUpdateMgr::updateFromBrandname(const Record& device)
{
    const int id = device->deviceId;
    device->knownVersion = false;
    const QString uom = brandnameUom(device->brandName);
    if (uom.isEmpty()) {
        QLOG_ERROR() << "Invalid UOM and it is not stored in brand name";
        abortUpgrade(id, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return false;
    }
    device->initialUom = uom.toInt();
    QLOG_DEBUG() << qUtf8Printable("Derived uom " + num(device->initialUom));
    const QString version = brandnameVersion(device->brandName);
    if (version.isEmpty()) {
        QLOG_ERROR() << qUtf8Printable("Unexpected brand name format [" + device->brandName + "]");
        abortUpgrade(id, RESULT_NO_MATRIX_ROW, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return false;
    }
    m_startUom = device->initialUom;
    device->version = version;
    device->knownVersion = isKnownVersion(version);
    const QString language = brandnameLanguage(device->brandName);
    if (language.isEmpty()) {
        QLOG_ERROR() << qUtf8Printable("Unexpected brand name format [" + device->brandName + "]");
        abortUpgrade(id, RESULT_NO_MATRIX_ROW, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return false;
    }
    device->language = language;
    QLOG_DEBUG() << qUtf8Printable("Derived language " + language);
    return true;
}

// ---------------------------------------------------------------------------------
// Downloads

int FwUpdateMgr::bootloaderBarValue(int percent)
{
    return static_cast<int>(static_cast<float>(percent * 0.1));
}

int FwUpdateMgr::firmwareBarValue(int percent)
{
    return static_cast<int>(static_cast<float>(percent * 0.8) + 10.0f);
}

void FwUpdateMgr::updateTargetDeviceFirmware_part2(const Record& device)
{
    const int id = device->deviceId;
    QLOG_INFO() << qUtf8Printable("Ready for upgrade to [" + device->destination + "]");
    const QString version = m_versions.value(id);
    m_oldVersion = version.isEmpty() ? QStringLiteral("Unknown") : version;
    m_newVersion = device->destination;
    m_startTime = QDateTime::currentDateTimeUtc();
    if (device->bootloader && device->uom != 255) {
        QLOG_DEBUG() << "We have a boot loader to update";
        startBootloaderDownload(device);
    } else {
        QLOG_DEBUG() << "No boot loader defined";
        startFirmwareDownload(device);
    }
}

void FwUpdateMgr::startBootloaderDownload(const Record& device)
{
    m_state = UP_STATE_UPDATE_BOOTLOADER;
    const int id = device->deviceId;
    const QByteArray* image = device->bootloader;
    const std::uint64_t attempt = m_attempt;
    defer([this, id, image, attempt] {
        if (m_transport->upgradeBootloader(*image, &FwUpdateMgr::progressCallbackThunk, id) ==
            UpgradeTransport::kAccepted) {
            QLOG_INFO() << "Bootloader update in progress";
            return;
        }
        downloadRefused(attempt, UP_STATE_UPDATE_BOOTLOADER, true);
    });
}

bool FwUpdateMgr::startFirmwareDownload(const Record& device)
{
    m_state = UP_STATE_UPDATE_FIRMWARE;
    const int id = device->deviceId;
    const QByteArray* image = device->image;
    const std::uint64_t attempt = m_attempt;
    defer([this, id, image, attempt] {
        if (image && m_transport->upgradeFirmware(*image, &FwUpdateMgr::progressCallbackThunk, id) ==
                         UpgradeTransport::kAccepted) {
            QLOG_INFO() << "Firmware update in progress";
            return;
        }
        downloadRefused(attempt, UP_STATE_UPDATE_FIRMWARE, false);
    });
    return true;
}

void FwUpdateMgr::downloadRefused(std::uint64_t attempt, int state, bool bootloader)
{
    Entry e(this);
    if (attempt != m_attempt || m_state != state)
        return; // the attempt has ended meanwhile
    const int id = m_target ? m_target->deviceId : -1;
    m_endTime = QDateTime::currentDateTimeUtc();
    m_state = UP_STATE_IDLE;
    if (bootloader) {
        QLOG_ERROR() << "Unable to update boot loader";
        abortUpgrade(id, RESULT_FAILURE, SW_BOOTLOADER_ERROR, 0);
    } else {
        QLOG_ERROR() << "Unable to start the actual firmware upgrade";
        abortUpgrade(id, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
    }
}

void FwUpdateMgr::ProgressCallback(int value, int kind, int deviceId)
{
    Entry e(this);
    if (m_state == UP_STATE_IDLE) {
        QLOG_WARN() << "Ignore progress callback when in idle state";
        return;
    }
    const bool bootloader = m_state == UP_STATE_UPDATE_BOOTLOADER;
    if (bootloader && value == 100) {
        m_state = UP_STATE_BOOTLOADER_UPDATED;
        QLOG_DEBUG() << "Sending down command to save bootloader";
        m_lastCommand = QStringLiteral("$bootrestore");
        if (!send(deviceId, m_lastCommand)) {
            QLOG_ERROR() << "Unable to send $bootrestore command";
            abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
            return;
        }
    } else if (!bootloader && value == 100) {
        QLOG_DEBUG() << "Progress complete";
        m_state = UP_STATE_FIRMWARE_UPDATED;
    }
    const int bar = bootloader ? bootloaderBarValue(value) : firmwareBarValue(value);
    if (kind == 1) {
        m_swCause = SW_NO_ERROR;
        defer([this, bar] { emit deviceProgress(bar, 1); });
    } else if (kind == 2) {
        defer([this, bar] { emit deviceProgress(bar, 2); });
    } else {
        QLOG_ERROR() << qUtf8Printable("Upgrade abort on command status " + num(kind) +
                                       (bootloader ? " percent (" : " error (") + num(value) + ")");
        abortUpgrade(deviceId, kind, SW_NO_ERROR, value);
    }
}

// ---------------------------------------------------------------------------------
// Configuration

void FwUpdateMgr::startConfigurationUpdate(std::unique_lock<std::mutex>& lock, int deviceId)
{
    dropScript();
    const Record target = m_target;
    if (!target) {
        QLOG_ERROR() << "Aborting, unable to find configuration info";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_NO_TARGET_DEVICE, 0);
        return;
    }
    if (target->scriptText.isEmpty()) {
        QLOG_ERROR() << "Oops, no configuration commands to send";
    }
    QLOG_DEBUG() << qUtf8Printable("Validating commands with serial " + target->serialNumber + ", market " +
                                   target->rowMarkets);
    const ValidateCommands validator;
    auto reader = std::make_unique<Linereader>(target->scriptText, validator);
    if (!reader->isValid()) {
        QLOG_ERROR() << qUtf8Printable("Invalid configuration command  " + reader->errorText());
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Loaded " + num(reader->lineCount()) + " configuration lines.");
    if (!waitUnlocked(lock, kConfigDelayMs) || m_target != target) {
        QLOG_WARN() << "Upgrade ended while waiting for the reader to finish its reboot";
        return;
    }
    m_scriptReader = std::move(reader);
    QLOG_DEBUG() << "Slept 5 seconds to allow the reader finish reboot";
    m_state = UP_STATE_PING_CONFIG;
    sendOrAbort(target->deviceId, QStringLiteral("$sn?"), "Unable to send ping request");
}

bool FwUpdateMgr::sendNextCommand(int deviceId)
{
    if (!m_scriptReader)
        return false;
    m_lastCommand.clear();
    m_expectedResponse.clear();
    const QString line = m_scriptReader->nextLine();
    const int taken = m_scriptReader->linesTaken();
    const int count = m_scriptReader->lineCount();
    if (line.isEmpty()) {
        QLOG_INFO() << qUtf8Printable("Config done, " + num(taken) + " of " + num(count) + " sent. State (" +
                                      name(m_state) + ")");
        return false;
    }
    if (m_state == UP_STATE_UPDATE_CONFIG) {
        const int progress = static_cast<int>(90.0f + 10.0f * static_cast<float>(taken) / static_cast<float>(count));
        defer([this, progress] { emit deviceProgress(progress, 1); });
    }
    QString expected;
    const QString cmd = UpgradeFiles::checkForQuery(line, &expected);
    m_expectedResponse = expected;
    if (expected.isEmpty()) {
        QLOG_DEBUG() << qUtf8Printable("Sending [" + cmd + "]");
    }
    m_lastCommand = cmd;
    return send(deviceId, cmd);
}

void FwUpdateMgr::languageStep(int deviceId)
{
    if (!m_target) {
        QLOG_ERROR() << "Could not retrieve device info when processing command response";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return;
    }
    const QString language = m_target->language;
    const QStringList set = m_target->scriptLanguages.split(QLatin1Char(','));
    if (!set.contains(language)) {
        QLOG_DEBUG() << qUtf8Printable("Language " + language + " not in set " + m_target->scriptLanguages +
                                       " let reader default");
        updateOpAmpOrUom(deviceId, false);
        return;
    }
    m_state = UP_STATE_SET_LANG;
    const QString cmd = "$lang," + language;
    m_expectedLanguage = language;
    QLOG_DEBUG() << qUtf8Printable("Set correct languate [" + cmd + "]");
    sendOrAbort(deviceId, cmd, "Unable to send set Language");
}

bool FwUpdateMgr::updateOpAmpOrUom(int deviceId, bool force)
{
    m_state = UP_STATE_SET_CORRECT_UOM;
    if (!m_target) {
        QLOG_ERROR() << "Could not retrieve device info when processing command response";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return false;
    }
    if (m_target->knownVersion && !force) {
        m_state = UP_STATE_SEND_OP_AMP;
        QLOG_DEBUG() << "OP-AMP required";
        m_expectedOpAmp = QStringLiteral("1");
        return sendOrAbort(deviceId, "$iopamp," + m_expectedOpAmp, "Unable to send set op-amp");
    }
    m_state = UP_STATE_SET_CORRECT_UOM;
    m_expectedUom = num(m_target->initialUom);
    const QString cmd = "$uom," + m_expectedUom;
    QLOG_DEBUG() << qUtf8Printable("No OP-amp, set UOM back [" + cmd + "]");
    return sendOrAbort(deviceId, cmd, "Unable to send set UOM");
}

void FwUpdateMgr::brandNameStep(int deviceId)
{
    m_state = UP_STATE_RESET_BRAND_NAME;
    if (!m_target) {
        QLOG_ERROR() << "Could not retrieve device info when processing command response";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return;
    }
    QLOG_DEBUG() << "Set brand name to a constant";
    m_lastBrandName = kProductBrand;
    sendOrAbort(deviceId, "$brandname," + kProductBrand, "Unable to send set brand name");
}

void FwUpdateMgr::rebootStep(int deviceId)
{
    m_state = UP_STATE_CONFIRM_CONFIG;
    defer([this, deviceId] { m_transport->resetReader(deviceId); });
    defer([this] { emit timerstart(); });
}

// ---------------------------------------------------------------------------------
// Slots (GUI thread)

void FwUpdateMgr::senderError(int status)
{
    QLOG_ERROR() << qUtf8Printable("Error sending command " + num(status));
    std::this_thread::sleep_for(ryn::scaled(std::chrono::milliseconds(kSenderErrorPauseMs)));
    Entry e(this);
    if (m_state != UP_STATE_IDLE && m_target) {
        abortUpgrade(m_target->deviceId, status, SW_SEND_THREAD_ERROR, status);
        return;
    }
    QLOG_INFO() << "Device detached, issue reported by detach logic";
}

void FwUpdateMgr::reconnectTimeout()
{
    Entry e(this);
    if (!isRestartState(m_state)) {
        QLOG_WARN() << qUtf8Printable("Reconnect timer expired outside a restart, ignored (" + name(m_state) + ")");
        return;
    }
    QLOG_ERROR() << "Reader failed to reconnect";
    m_possibleIssue = QStringLiteral("Reader failed to reconnect");
    if (m_target)
        abortUpgrade(m_target->deviceId, RESULT_FAILURE, SW_RECONNECT_TIMEOUT, 0);
}

void FwUpdateMgr::startTimer()
{
    stopTimer(); // at most one timer: a second start restarts the wait
    m_reconnectTimer = new QTimer(this);
    connect(m_reconnectTimer, &QTimer::timeout, this, &FwUpdateMgr::reconnectTimeout);
    m_reconnectTimer->setSingleShot(true);
    m_reconnectTimer->start(ryn::scaledMs(kReconnectMs));
}

void FwUpdateMgr::stopTimer()
{
    if (!m_reconnectTimer)
        return;
    m_reconnectTimer->stop();
    m_reconnectTimer->deleteLater(); // this may run inside the timer's own timeout
    m_reconnectTimer = nullptr;
}
