// The manager: the start of an attempt and the identification steps of the dialogue.

#include "upgrade/FwUpdateMgrPrivate.h"

#include "upgrade/BrandnameRecord.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/LoadException.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeMatrix.h"

#include "base/QsLog.h"

using namespace fwmgr;
using LockResult = UpgradeTransport::LockResult;

QString FwUpdateMgr::lockProblem(LockResult result)
{
    // Only failures reach this function. Taken would also fall to the default text, but callers
    // map only results other than Taken.
    switch (result) {
    case LockResult::Held: return QStringLiteral("Reader in use by another program");
    case LockResult::Gone: return QStringLiteral("Reader no longer attached");
    default: return QStringLiteral("Reader lock could not be taken");
    }
}

// ---------------------------------------------------------------------------------
// Upgrade start

void FwUpdateMgr::startUpdate(std::shared_ptr<DeviceUpgradeInfo> device)
{
    DeferringLock e(this);
    // The attempt counter is set after a semaphore delay. The device record's state is set after
    // the start-update call, but the state field is set later, when pending start activities are
    // complete.
    m_startPending = false; // from here the state tells whether the attempt runs
    // A stopping manager or a null record ends the call silently, with no result given.
    if (m_stopping || !device)
        return;
    if (device != m_target) {
        // Its target stays from its acceptance on, so only an end (a stop, a reply of a
        // reader that left) can have come first; that end gave the attempt its result.
        QLOG_WARN() << "Upgrade ended before its thread started, nothing to do";
        return;
    }
    const int deviceId = device->deviceId;
    // An internal error recorded before the start turns into a configuration failure of this
    // attempt.
    if (m_state == UP_STATE_INTERNAL_ERROR) {
        QLOG_ERROR() << "Some kind of internal configuration error";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_CONFIG_ERROR, 0);
        return;
    }
    // Any state other than idle means another dialogue is running, so the attempt fails instead of
    // interleaving with it.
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
    // UP_STATE_SEMAPHORE_DELAY marks the start phase. The checks after each unlocked wait compare
    // against it to detect an end that came meanwhile.
    m_state = UP_STATE_SEMAPHORE_DELAY;
    QLOG_DEBUG() << "Locking device lock and waiting 4 seconds for others to notice";
    // The attempt number is kept so that logStartEnded can tell a stop of this attempt from other
    // ends.
    const std::uint64_t attempt = m_attempt;
    if (!takeDeviceLock(e.lock, device))
        return;
    // A service command sent before the start holds the reader's one command slot:
    // the first query waits for its end, so that its reply is never taken for ours.
    if (!waitUnlocked(e.lock, kStartDelayMs) || !waitForServiceCommand(e.lock) || m_target != device ||
        m_state != UP_STATE_SEMAPHORE_DELAY) {
        logStartEnded(attempt, deviceId);
        return;
    }
    // The first query of the dialogue. Its ok reply reaches processBrandName through the dialogue
    // table.
    m_state = UP_STATE_GET_BRAND_NAME;
    QLOG_DEBUG() << "Start update by requesting brandname";
    sendOrAbort(device->deviceId, QStringLiteral("$brandname?"), "Unable to send brandname request");
}

// The reader's lock, taken unlocked (it may wait ten seconds). A lock not taken
// ends the attempt at once, as nothing could reach the reader: a reader that left
// ends it as its detach would (whichever of the two the manager sees first); one
// that another program holds, or a lock that failed otherwise, ends it with that
// as the possible issue.
bool FwUpdateMgr::takeDeviceLock(std::unique_lock<std::mutex>& lock, const Record& device)
{
    const int deviceId = device->deviceId;
    const std::uint64_t attempt = m_attempt;
    // Deferred work runs while the mutex is still held. The mutex is then released, because taking
    // the reader's lock may block.
    runDeferred(lock);
    lock.unlock();
    const LockResult result = m_transport->lockFirmwareUpgradeLock(deviceId);
    lock.lock();
    // After relocking, any of these changes means the attempt ended while the lock was being
    // taken. A lock taken late is given back only if the device is still attached.
    if (m_stopping || m_attempt != attempt || m_target != device || m_state != UP_STATE_SEMAPHORE_DELAY) {
        // The attempt ended meanwhile and gave back what it held; this lock came late.
        if (result == LockResult::Taken && m_devices.contains(deviceId))
            releaseDeviceLock(deviceId);
        logStartEnded(attempt, deviceId);
        return false;
    }
    if (result == LockResult::Taken)
        return true;
    const QString problem = lockProblem(result);
    QLOG_ERROR() << qUtf8Printable("Unable to start update, " + problem.toLower() + " (lock of device " +
                                   num(deviceId) + " not taken)");
    // A reader that has gone is handled as its detach would be, through targetLeft, rather than by
    // a plain abort.
    if (result == LockResult::Gone) {
        targetLeft();
        return false;
    }
    // The lock problem is recorded as the possible issue before the attempt fails with SW_UNKNOWN.
    m_possibleIssue = problem;
    abortUpgrade(deviceId, RESULT_FAILURE, SW_UNKNOWN, 0);
    return false;
}

// The end came first: a stop (the program's or abortAttempt's), the reader's
// detach, or another end (a sender error, a reply of a reader that left).
void FwUpdateMgr::logStartEnded(std::uint64_t attempt, int deviceId) const
{
    // The checks run in order: a stop of the program or of this very attempt comes first, then a
    // detach, and anything else is a generic end.
    if (m_stopping || attempt == m_stoppedAttempt)
        QLOG_WARN() << "Upgrade stopped while waiting after locking semaphore, the program is stopping";
    else if (!m_devices.contains(deviceId))
        QLOG_WARN() << "Device detached while waiting after locking semaphore";
    else
        QLOG_WARN() << "Upgrade ended while waiting after locking semaphore";
}

// ---------------------------------------------------------------------------------
// Identification: the handlers of the dialogue's first replies (dialogueStep)

void FwUpdateMgr::processBrandName(const Record& device, const QString& reply)
{
    QLOG_DEBUG() << qUtf8Printable("Brandname response [" + reply + "]");
    // The brand name is stored because processUom may decode a resume record from it when the unit
    // is 255.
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
    // The unit is recorded three ways. initialUom is what updateOpAmpOrUom restores at the end,
    // and m_startUom keeps the unit the attempt began with.
    const int uom = reply.toInt();
    device->uom = uom;
    device->initialUom = uom;
    m_startUom = uom;
    QLOG_DEBUG() << qUtf8Printable("Check brand name for info [" + device->brandName + "]");

    // A unit of 255 means an earlier upgrade was interrupted and the brand name holds its resume
    // record. On failure, updateFromBrandname has already aborted, so this only returns.
    if (uom == 255) {
        if (!updateFromBrandname(device)) {
            QLOG_ERROR() << qUtf8Printable("Failed to extract info from brand name " + device->brandName);
            return;
        }
        // The firmware is already current but the interrupted attempt never configured the reader,
        // so the configuration script runs now.
        if (device->upToDate) {
            resumeUpToDate(lock, device);
            return;
        }
    } else if (device->upToDate) {
        // An up-to-date reader whose brand name carries no resume unit has nothing to do. One that
        // still carries a record gets the product brand written back and read back in
        // UP_STATE_FIX_BRANDNAME.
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
    // Only a unit of 0 or 1 that is not up to date, or a resume record that is not up to date,
    // continues to the market check.
    requestMarket(device);
}

void FwUpdateMgr::resumeUpToDate(std::unique_lock<std::mutex>& lock, const Record& device)
{
    const int id = device->deviceId;
    const QString version = device->version;
    // checkForUpgrade looks up a matrix row for the version decoded from the resume record.
    // Without one, the attempt ends with RESULT_NO_MATRIX_ROW.
    if (!checkForUpgrade(device, version)) {
        QLOG_ERROR() << qUtf8Printable("Failed to find info for  " + version);
        abortUpgrade(id, RESULT_NO_MATRIX_ROW, SW_NO_ERROR, 0);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Target is now " + device->destination);
    try {
        // Loading can throw LoadException, which ends the attempt as a configuration error before
        // any command is sent.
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
    // A row market of "*" accepts any reply. Otherwise, the reply must equal the row exactly. For
    // example, a row of "2" and a reply of "3" abort with SW_INVALID_MARKET.
    if (reply != device->rowMarkets && device->rowMarkets != QLatin1String("*")) {
        QLOG_ERROR() << qUtf8Printable("Markets don't match [" + device->rowMarkets + "] != [" + reply + "]");
        abortUpgrade(device->deviceId, RESULT_FAILURE, SW_INVALID_MARKET, 0);
        return;
    }
    m_state = UP_STATE_CHECK_LANGUAGE;
    QLOG_DEBUG() << "Market level OK, request language $lang?";
    sendOrAbort(device->deviceId, QStringLiteral("$lang?"), "Unable to send Language request");
}

void FwUpdateMgr::processLanguage(const Record& device, const QString& reply)
{
    device->language = reply;
    m_state = UP_STATE_CHECK_LANGUAGES;
    QLOG_DEBUG() << qUtf8Printable("Got current language [" + device->language + "], request language set");
    sendOrAbort(device->deviceId, QStringLiteral("$langset?"), "Unable to send Languages request");
}

void FwUpdateMgr::processLanguageSet(std::unique_lock<std::mutex>& lock, const Record& device, const QString& reply)
{
    m_startLanguage = reply;
    QLOG_DEBUG() << qUtf8Printable("respose [" + reply + "] table [" + device->rowLanguages + "] final [" +
                                   device->scriptLanguages + "]");
    // There are three accepted cases: the row's languages exactly; a resumed reader (uom 255)
    // whose set already equals the script's languages, since the earlier script may have set them;
    // or a row of "*".
    const bool match = reply == device->rowLanguages || (device->uom == 255 && reply == device->scriptLanguages) ||
                       device->rowLanguages == QLatin1String("*");
    if (!match) {
        QLOG_ERROR() << qUtf8Printable("Languages don't match [" + device->rowLanguages + "] != [" + reply + "]");
        abortUpgrade(device->deviceId, RESULT_FAILURE, SW_INVALID_LANGUAGE, 0);
        return;
    }
    // Only an optional upgrade asks about an active sensor, whose reply is handled by
    // processActiveSensor.
    if (!device->forced && !device->mandatory) {
        QLOG_DEBUG() << "Language level OK, check for active Sensor";
        m_state = UP_STATE_CHECK_ACTIVE_SENSOR;
        sendOrAbort(device->deviceId, QStringLiteral("$sensor?"), "Unable to active sensor request");
        return;
    }
    // A forced or mandatory upgrade skips the active-sensor check.
    if (device->upToDate && device->uom == 255) {
        QLOG_DEBUG() << "Firmware updated but config needed";
    }
    prepareReader(lock, device);
}

void FwUpdateMgr::processActiveSensor(std::unique_lock<std::mutex>& lock, const Record& device, const QString& reply)
{
    // The reply must begin with '0'. For example, "0" passes, while "1" ends the attempt with
    // RESULT_ACTIVE_SENSOR, leaving the choice to the user.
    if (!reply.startsWith(QLatin1Char('0'))) {
        QLOG_ERROR() << qUtf8Printable("Active sensor, query user [" + reply + "]");
        abortUpgrade(device->deviceId, RESULT_ACTIVE_SENSOR, SW_NO_ERROR, 0);
        return;
    }
    prepareReader(lock, device);
}

void FwUpdateMgr::prepareReader(std::unique_lock<std::mutex>& lock, const Record& device)
{
    const int id = device->deviceId;
    // There are four cases. A resumed, up-to-date reader is only configured. A reader that is up
    // to date but not resumed has nothing to do. A brand name containing '*' skips writing the
    // resume record. Any other reader first saves the resume record.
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
    // m_expectedUom is what the $uom? read-back must equal in UP_STATE_VALIDATE_INVALID_UOM.
    m_expectedUom = QStringLiteral("255");
    sendOrAbort(device->deviceId, QStringLiteral("$uom,255"), "Unable to send set UOM request");
}

void FwUpdateMgr::sendBrandName(const Record& device)
{
    // The record encodes version, unit and language: the same three values that
    // updateFromBrandname decodes when a later attempt finds the unit at 255.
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
    // knownVersion is cleared first, so each failure below leaves it false.
    device->knownVersion = false;
    const QString uom = brandnameUom(device->brandName);
    if (uom.isEmpty()) {
        QLOG_ERROR() << "Invalid UOM and it is not stored in brand name";
        abortUpgrade(id, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return false;
    }
    // The decoded unit replaces the 255 read from the reader, so the unit restored at the end is
    // the one from before the interrupted upgrade.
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
    // knownVersion later decides whether updateOpAmpOrUom sets the op-amp before the unit.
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
