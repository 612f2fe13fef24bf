// The manager: every reply of the reader, dispatched by state.

#include "upgrade/FwUpdateMgrPrivate.h"

#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/Linereader.h"

#include "base/QsLog.h"

using namespace fwmgr;

// ---------------------------------------------------------------------------------
// Command responses

void FwUpdateMgr::CommandCallback(int deviceId, int status, const unsigned char* text)
{
    Entry e(this);
    QLOG_DEBUG() << qUtf8Printable("Command callback response called, state = " + name(m_state));
    if (serviceReply(status, text))
        return;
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

// While a service command waits, the reader's one command slot is its, so this
// reply is its reply, ok or failed: it goes to the service dialog only. It is no
// reply of an attempt, and a refused command is no failed attempt (an attempt
// accepted meanwhile holds its first query back until now).
bool FwUpdateMgr::serviceReply(int status, const unsigned char* text)
{
    if (m_serviceCommandDevice < 0)
        return false;
    if (status == 2) {
        QLOG_WARN() << "Ignoring partial response";
        return true;
    }
    endServiceCommand();
    const QByteArray raw = text ? QByteArray(reinterpret_cast<const char*>(text)) : QByteArray();
    if (attemptRunning()) {
        QLOG_INFO() << qUtf8Printable("Reply to the service command, passed on while the upgrade starts (" +
                                      name(m_state) + ")");
    } else {
        QLOG_INFO() << qUtf8Printable(QStringLiteral("Reply to the service command ") + m_lastCommand +
                                      (status != 0 ? QStringLiteral(": ok") : QStringLiteral(": failed")));
    }
    defer([this, status, raw] { emit commandResponse(status, raw); });
    return true;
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
    bool isNumber = false;
    const int uom = reply.toInt(&isNumber);
    if (!m_target) {
        QLOG_ERROR() << "Could not retrieve device info when processing command response";
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
        return;
    }
    // A reply that is no number confirms nothing (it would read as unit 0).
    if (!isNumber || uom != m_startUom) {
        QLOG_INFO() << qUtf8Printable("Invalid UOM " + reply + " != " + num(m_startUom));
        abortUpgrade(deviceId, RESULT_FAILURE, SW_INVALID_FINAL_UOM, 0);
        return;
    }
    QLOG_INFO() << qUtf8Printable("Validated UOM (" + reply + "), cycles " + num(m_upgradeCount));
    finishWithSuccess(m_target, QStringLiteral("Upgrade finished with validated UOM"));
}
