// The manager: configuration script replay and the final settings.

#include "upgrade/FwUpdateMgrPrivate.h"

#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/Linereader.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/ValidateCommands.h"

#include "base/QsLog.h"

using namespace fwmgr;

// ---------------------------------------------------------------------------------
// Configuration

void FwUpdateMgr::startConfigurationUpdate(std::unique_lock<std::mutex>& lock, int deviceId)
{
    dropScript();
    // The target is copied so that, after the unlocked wait below, comparing it with m_target
    // shows whether the attempt ended or changed meanwhile.
    const Record target = m_target;
    if (!target) {
        QLOG_ERROR() << "Aborting, unable to find configuration info";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_NO_TARGET_DEVICE, 0);
        return;
    }
    // An empty script is only logged here; the attempt goes on and the line reader's validation
    // decides whether the script can run.
    if (target->scriptText.isEmpty()) {
        QLOG_ERROR() << "Oops, no configuration commands to send";
    }
    QLOG_DEBUG() << qUtf8Printable("Validating commands with serial " + target->serialNumber + ", market " +
                                   target->rowMarkets);
    const ValidateCommands validator;
    // The script is parsed and validated before the delay, so a bad script ends the attempt at
    // once rather than after the wait.
    auto reader = std::make_unique<Linereader>(target->scriptText, validator);
    if (!reader->isValid()) {
        QLOG_ERROR() << qUtf8Printable("Invalid configuration command  " + reader->errorText());
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Loaded " + num(reader->lineCount()) + " configuration lines.");
    // waitUnlocked releases the mutex, so another thread may end the attempt during the wait. A
    // false result or a changed target means it has already ended, and this returns without a
    // second abort.
    if (!waitUnlocked(lock, kConfigDelayMs) || m_target != target) {
        QLOG_WARN() << "Upgrade ended while waiting for the reader to finish its reboot";
        return;
    }
    // The reader is stored only after the wait has survived, so an attempt that ended while
    // waiting never leaves a script behind.
    m_scriptReader = std::move(reader);
    QLOG_DEBUG() << "Slept 5 seconds to allow the reader finish reboot";
    m_state = UP_STATE_PING_CONFIG;
    sendOrAbort(target->deviceId, QStringLiteral("$sn?"), "Unable to send ping request");
}

bool FwUpdateMgr::sendNextCommand(int deviceId)
{
    // Without a script reader nothing is sent, and false tells the caller that no command went
    // out.
    if (!m_scriptReader)
        return false;
    // Both fields are cleared first so that, once the script is exhausted, no stale command or
    // expected reply remains.
    m_lastCommand.clear();
    m_expectedResponse.clear();
    const QString line = m_scriptReader->nextLine();
    const int taken = m_scriptReader->linesTaken();
    const int count = m_scriptReader->lineCount();
    // An empty line means the script has no more lines. The return of false makes the caller move
    // on to the steps after the script.
    if (line.isEmpty()) {
        QLOG_INFO() << qUtf8Printable("Config done, " + num(taken) + " of " + num(count) + " sent. State (" +
                                      name(m_state) + ")");
        return false;
    }
    if (m_state == UP_STATE_UPDATE_CONFIG) {
        // Progress during the script runs from 90 to 100. For example, with 5 of 10 lines taken,
        // 90 + 10 * 5 / 10 = 95. The emit is deferred rather than made here.
        const int progress = static_cast<int>(90.0f + 10.0f * static_cast<float>(taken) / static_cast<float>(count));
        defer([this, progress] { emit deviceProgress(progress, 1); });
    }
    QString expected;
    // checkForQuery returns the command to send and fills expected when the line carries a reply
    // to match. That reply is kept in m_expectedResponse.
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
    if (!requireTarget(deviceId))
        return;
    const QString language = m_target->language;
    // scriptLanguages is a comma list. For example, with "en,fr" and a reader language of "de",
    // the language is not set, and the reader keeps its own default.
    const QStringList set = m_target->scriptLanguages.split(QLatin1Char(','));
    if (!set.contains(language)) {
        QLOG_DEBUG() << qUtf8Printable("Language " + language + " not in set " + m_target->scriptLanguages +
                                       " let reader default");
        updateOpAmpOrUom(deviceId, false);
        return;
    }
    m_state = UP_STATE_SET_LANG;
    const QString cmd = "$lang," + language;
    // Kept for the read-back: the $lang? reply must equal it.
    m_expectedLanguage = language;
    QLOG_DEBUG() << qUtf8Printable("Set correct languate [" + cmd + "]");
    sendOrAbort(deviceId, cmd, "Unable to send set Language");
}

bool FwUpdateMgr::updateOpAmpOrUom(int deviceId, bool force)
{
    // A known version first sets the op-amp to 1. After the read-back, the dialogue calls this
    // again with force true, which falls through to restoring the unit of measure. An unknown
    // version goes straight to the unit.
    if (m_target->knownVersion && !force) {
        m_state = UP_STATE_SEND_OP_AMP;
        QLOG_DEBUG() << "OP-AMP required";
        m_expectedOpAmp = QStringLiteral("1");
        return sendOrAbort(deviceId, "$iopamp," + m_expectedOpAmp, "Unable to send set op-amp");
    }
    m_state = UP_STATE_SET_CORRECT_UOM;
    // initialUom is the unit read at identification or decoded from the resume record, so the
    // reader gets back its pre-upgrade unit.
    m_expectedUom = num(m_target->initialUom);
    const QString cmd = "$uom," + m_expectedUom;
    QLOG_DEBUG() << qUtf8Printable("No OP-amp, set UOM back [" + cmd + "]");
    return sendOrAbort(deviceId, cmd, "Unable to send set UOM");
}

void FwUpdateMgr::brandNameStep(int deviceId)
{
    m_state = UP_STATE_RESET_BRAND_NAME;
    QLOG_DEBUG() << "Set brand name to a constant";
    // m_lastBrandName is what the $brandname? read-back must equal.
    m_lastBrandName = kProductBrand;
    sendOrAbort(deviceId, "$brandname," + kProductBrand, "Unable to send set brand name");
}

void FwUpdateMgr::rebootStep(int deviceId)
{
    // UP_STATE_CONFIRM_CONFIG is one of the restart states. The restart is announced before the
    // deferred reset, so the reader's disconnect is taken as expected.
    m_state = UP_STATE_CONFIRM_CONFIG;
    expectRestart();
    defer([this, deviceId] { m_transport->resetReader(deviceId); });
    startReconnectWait();
}
