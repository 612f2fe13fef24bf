#include "upgrade/FwUpdateMgrPrivate.h"

#include "upgrade/CommandSender.h"
#include "upgrade/DelayedStarter.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/Linereader.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeMatrix.h"

#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <QTimer>

#include <shared_mutex>
#include <thread>
#include <utility>

using namespace fwmgr;

namespace {

// The manager the transport's plain callbacks reach. A callback holds the shared
// side while it runs, so a manager is never destroyed under a running callback.
std::shared_mutex g_callbackMutex;
FwUpdateMgr* g_callbackTarget = nullptr;

} // namespace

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
    m_transport->setReaderTroubleCallback(&FwUpdateMgr::readerTroubleThunk);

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
    DeferringLock e(this);
    m_allowSequentialUpgrades = allow;
}

// ---------------------------------------------------------------------------------
// Locking helpers

// Released at once, under m_mutex, unlike the other transport calls: a deferred
// unlock could run after the lock of an attempt that started meanwhile and leave
// that attempt writing to an unlocked reader (whose writes the device layer refuses).
// An unlock never waits.
void FwUpdateMgr::releaseDeviceLock(int deviceId)
{
    m_transport->unlockFirmwareUpgradeLock(deviceId);
}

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

bool FwUpdateMgr::waitForServiceCommand(std::unique_lock<std::mutex>& lock)
{
    if (m_serviceCommandDevice < 0)
        return true;
    QLOG_INFO() << "The upgrade waits for the reply to the service command";
    const std::uint64_t attempt = m_attempt;
    runDeferred(lock);
    if (!m_wake.wait_for(lock, ryn::scaled(std::chrono::milliseconds(kServiceCommandWaitMs)),
                         [&] { return m_stopping || m_attempt != attempt || m_serviceCommandDevice < 0; })) {
        // Not seen to end: the transport refuses the first query if it still waits.
        QLOG_WARN() << "No end of the service command seen, the upgrade goes on";
        m_serviceCommandDevice = -1;
    }
    return !m_stopping && m_attempt == attempt;
}

void FwUpdateMgr::endAttempt()
{
    ++m_attempt;
    m_wake.notify_all();
    dropScript();
    defer([this] { emit timerstop(); });
}

void FwUpdateMgr::expectRestart()
{
    m_targetBack = false;
}

void FwUpdateMgr::startReconnectWait()
{
    ++m_restartWait;
    defer([this] { emit timerstart(); });
}

// ---------------------------------------------------------------------------------
// Ends of an attempt

void FwUpdateMgr::abortUpgrade(int deviceId, int result, int swCause, int fwCause)
{
    m_state = UP_STATE_IDLE;
    QLOG_ERROR() << qUtf8Printable("command upgradeFinished, abort " + num(result));
    if (result != RESULT_ACTIVE_SENSOR)
        releaseTargetDevice();
    m_swCause = swCause;
    m_fwCause = fwCause;
    m_endTime = QDateTime::currentDateTimeUtc();
    endAttempt();
    releaseDeviceLock(deviceId);
    defer([this, result] { emit upgradeFinished(result); });
}

void FwUpdateMgr::finishWithSuccess(const Record& target, const QString& logLine)
{
    QLOG_INFO() << qUtf8Printable(logLine);
    m_state = UP_STATE_IDLE;
    m_targetStage = TargetStage::Upgraded;
    ++m_upgradeCount;
    m_endTime = QDateTime::currentDateTimeUtc();
    const int deviceId = target->deviceId;
    endAttempt();
    releaseDeviceLock(deviceId);
    defer([this] { emit upgradeFinished(RESULT_SUCCESS); });
}

bool FwUpdateMgr::abortAttempt(const QString& reason)
{
    DeferringLock e(this);
    if (!attemptRunning() || !m_target)
        return false;
    QLOG_ERROR() << qUtf8Printable("Stopping the attempt in " + attemptStateName() + ": " + reason);
    m_stoppedAttempt = m_attempt; // a starting thread that wakes later logs the stop
    m_possibleIssue = reason;
    abortUpgrade(m_target->deviceId, RESULT_FAILURE, SW_UNKNOWN, 0);
    return true;
}

void FwUpdateMgr::targetLeft()
{
    releaseTargetDevice();
    m_state = UP_STATE_IDLE;
    m_swCause = SW_NO_TARGET_DEVICE;
    m_fwCause = 0;
    m_endTime = QDateTime::currentDateTimeUtc();
    endAttempt();
    defer([this] { emit upgradeFinished(RESULT_FAILURE); });
}

void FwUpdateMgr::releaseTargetDevice()
{
    if (m_target) {
        m_previousTarget = m_target;
        m_target.reset();
    }
}

// ---------------------------------------------------------------------------------
// Sending

bool FwUpdateMgr::sendCommand(int deviceId, const QString& cmd, bool force)
{
    DeferringLock e(this);
    return send(deviceId, cmd, force);
}

bool FwUpdateMgr::send(int deviceId, const QString& cmd, bool force)
{
    if (cmd.isEmpty() || !m_target || (m_state == UP_STATE_IDLE && !force)) {
        QLOG_DEBUG() << qUtf8Printable("Unable to send command, " + num(cmd.size()) + "(" + name(m_state) + ")");
        return false;
    }
    if (force && (attemptRunning() || m_serviceCommandDevice >= 0)) {
        // The reader has one command slot: a service command never goes between
        // the commands of an attempt, nor before the reply to the last one.
        QLOG_WARN() << qUtf8Printable("Service command refused, " +
                                      QString::fromLatin1(attemptRunning() ? "an upgrade is in progress"
                                                                           : "the last one has not ended"));
        return false;
    }
    if (CommandSender::formatLine(cmd).isEmpty()) {
        QLOG_ERROR() << qUtf8Printable("Unable to send command, longer than " + num(CommandSender::kMaxCommandBytes) +
                                       " bytes: " + num(cmd.toLocal8Bit().size()));
        return false;
    }
    m_lastCommand = cmd; // named by the log line of a failed reply
    if (force)
        m_serviceCommandDevice = deviceId;
    emit requestSendCommand(cmd, deviceId); // queued by the sender, written on its thread
    return true;
}

void FwUpdateMgr::endServiceCommand()
{
    m_serviceCommandDevice = -1;
    m_wake.notify_all(); // a starting attempt may wait for it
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
    DeferringLock e(this);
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
    m_targetStage = TargetStage::Chosen;
    QLOG_DEBUG() << qUtf8Printable("Target device version is now: " + m_target->version);
}

FwUpdateMgr::DeviceInfoPtr FwUpdateMgr::setTargetDeviceInfo()
{
    DeferringLock e(this);
    if (attemptRunning()) {
        // The running attempt keeps its target, also before its thread has begun.
        QLOG_WARN() << qUtf8Printable("Target kept while an upgrade is in progress " + attemptStateName());
    } else {
        chooseTarget();
    }
    return m_target ? std::make_shared<const DeviceUpgradeInfo>(*m_target) : nullptr;
}

bool FwUpdateMgr::updateTargetDeviceFirmware(bool force)
{
    DeferringLock e(this);
    QLOG_DEBUG() << "Starting upgrade" << force;
    if (m_devices.isEmpty()) {
        QLOG_ERROR() << "Update firmware request but no devices attached";
        return false;
    }
    if (attemptRunning()) {
        QLOG_ERROR() << qUtf8Printable("Attempt to start upgrade while one is in progress " + attemptStateName());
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
    m_startPending = true;
    m_targetStage = TargetStage::Started;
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
    DeferringLock e(this);
    m_finishFlag = 0;
}

int FwUpdateMgr::rebootDevice(int deviceId, UpgradeTransport::LockResult* refusal)
{
    if (!takeServiceLock(deviceId, refusal))
        return 0;
    m_transport->resetReader(deviceId);
    return UpgradeTransport::kAccepted;
}

bool FwUpdateMgr::attemptRunning() const
{
    return m_startPending || (m_state != UP_STATE_IDLE && m_state != UP_STATE_INTERNAL_ERROR);
}

QString FwUpdateMgr::attemptStateName() const
{
    return m_startPending ? name(m_state) + " (starting)" : name(m_state);
}

bool FwUpdateMgr::isUpgradeInProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return attemptRunning();
}

bool FwUpdateMgr::takeServiceLock(int deviceId, UpgradeTransport::LockResult* refusal)
{
    // Called on the GUI thread: one attempt, never the waiting take.
    const UpgradeTransport::LockResult result = m_transport->tryFirmwareUpgradeLock(deviceId);
    if (result == UpgradeTransport::LockResult::Taken)
        return true;
    if (refusal)
        *refusal = result;
    QLOG_WARN() << qUtf8Printable("Service request refused, " + lockProblem(result).toLower() + " (device " +
                                  num(deviceId) + ")");
    return false;
}

bool FwUpdateMgr::serviceCommandPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serviceCommandDevice >= 0;
}

bool FwUpdateMgr::releaseServiceLock(int deviceId)
{
    // Under the lock, so that no start slips in between the check and the release.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (attemptRunning())
        return false;
    releaseDeviceLock(deviceId);
    return true;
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
RYN_LOCKED_GETTER(int, getReadersWithoutAccess, m_readersWithoutAccess)
RYN_LOCKED_GETTER(int, getSilentReaders, m_silentReaders)
RYN_LOCKED_GETTER(int, getReadersHeldElsewhere, m_readersHeldElsewhere)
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

void FwUpdateMgr::deviceAttachThunk(int deviceId)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->DeviceAttach(deviceId);
}

void FwUpdateMgr::deviceDetachThunk(int deviceId)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->DeviceDetach(deviceId);
}

void FwUpdateMgr::commandCallbackThunk(int deviceId, int status, unsigned char* text)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->CommandCallback(deviceId, status, text);
}

void FwUpdateMgr::progressCallbackThunk(int value, int kind, int deviceId)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->ProgressCallback(value, kind, deviceId);
}

void FwUpdateMgr::readerTroubleThunk(int noAccess, int silent, int held)
{
    std::shared_lock<std::shared_mutex> guard(g_callbackMutex);
    if (g_callbackTarget)
        g_callbackTarget->ReaderTrouble(noAccess, silent, held);
}

// ---------------------------------------------------------------------------------
// Slots (GUI thread)

void FwUpdateMgr::senderError(int status, int deviceId)
{
    QLOG_ERROR() << qUtf8Printable("Error sending command " + num(status));
    std::this_thread::sleep_for(ryn::scaled(std::chrono::milliseconds(kSenderErrorPauseMs)));
    DeferringLock e(this);
    if (m_serviceCommandDevice >= 0 && deviceId == m_serviceCommandDevice) {
        // Nothing else is sent while a service command waits (a starting attempt
        // holds its first query back), so it was this one: no reply will come.
        endServiceCommand();
        defer([this] { emit commandResponse(0, QByteArray()); });
        return;
    }
    if (m_target && deviceId != m_target->deviceId) {
        // Meant for a reader that is not the target (any more): a reader that
        // left before its restart, or the target of an attempt that has ended.
        QLOG_INFO() << qUtf8Printable("The failed command was for reader " + num(deviceId) +
                                      ", not the target; nothing more to do");
        return;
    }
    if (m_state != UP_STATE_IDLE && m_target && status == UpgradeTransport::kReaderGone) {
        // Known at the write, whether or not the reader's detach reached us yet.
        QLOG_ERROR() << "Upgrade abort, the reader left before the command reached it";
        targetLeft();
        return;
    }
    if (m_state != UP_STATE_IDLE && m_target) {
        abortUpgrade(m_target->deviceId, status, SW_SEND_THREAD_ERROR, status);
        return;
    }
    QLOG_INFO() << "Device detached, issue reported by detach logic";
}

void FwUpdateMgr::reconnectTimeout()
{
    expireReconnectWait(m_timerWait);
}

void FwUpdateMgr::expireReconnectWait(quint64 wait)
{
    const QStringList heldLocks = m_transport->heldLockNames(); // transport calls run unlocked
    DeferringLock e(this);
    if (!isRestartState(m_state)) {
        QLOG_WARN() << qUtf8Printable("Reconnect timer expired outside a restart, ignored (" + name(m_state) + ")");
        return;
    }
    if (m_targetBack) {
        // Recognised at its attach; the timer's stop is still on its way.
        QLOG_INFO() << "Reconnect timer expired after the reader came back, ignored";
        return;
    }
    if (wait != m_restartWait) {
        QLOG_INFO() << "Reconnect timer of an earlier restart expired, ignored";
        return;
    }
    if (m_attachesInProgress > 0) {
        // A reader is attaching: if it is the target, it came back in time.
        QLOG_INFO() << "Reconnect timer expired while a reader attaches; decided once its attach is done";
        m_expiredWait = wait;
        return;
    }
    // A held reader with the target's lock name is the target: it came back, but
    // another program took its lock while it was away, and the attempt ends as a
    // start whose lock is held elsewhere does. Any other held reader is another
    // reader. A target whose lock name names only its plug (no serial or port
    // text) is never found so: it counts as not back.
    const bool held = m_target && !m_target->lockName.isEmpty() && heldLocks.contains(m_target->lockName);
    QLOG_ERROR() << (held ? "Reader back from its restart, but another program holds its lock"
                          : "Reader failed to reconnect");
    m_possibleIssue =
        held ? lockProblem(UpgradeTransport::LockResult::Held) : QStringLiteral("Reader failed to reconnect");
    if (m_target)
        abortUpgrade(m_target->deviceId, RESULT_FAILURE, held ? SW_UNKNOWN : SW_RECONNECT_TIMEOUT, 0);
}

void FwUpdateMgr::decideHeldExpiry()
{
    if (m_expiredWait == 0 || m_attachesInProgress > 0)
        return;
    const std::uint64_t wait = std::exchange(m_expiredWait, 0);
    if (m_targetBack || wait != m_restartWait || !isRestartState(m_state))
        return; // the target is back, or the attempt moved on
    // Decided on the GUI thread, as a timer's expiry is.
    defer([this, wait] {
        QMetaObject::invokeMethod(this, "expireReconnectWait", Qt::QueuedConnection, Q_ARG(quint64, wait));
    });
}

void FwUpdateMgr::startTimer()
{
    stopTimer(); // at most one timer: a second start restarts the wait
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timerWait = m_restartWait;
    }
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
