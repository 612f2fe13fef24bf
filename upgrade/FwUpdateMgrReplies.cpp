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
    DeferringLock e(this);
    QLOG_DEBUG() << qUtf8Printable("Command callback response called, state = " + name(m_state));
    if (serviceReply(deviceId, status, text))
        return;
    if (!attemptRunning() || !m_target || deviceId != m_target->deviceId) {
        // Only the target's answers move an attempt; one that has ended stays ended.
        QLOG_WARN() << qUtf8Printable("Reply from reader " + num(deviceId) +
                                      " ignored, it answers no command of a running upgrade");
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
        handleFailure(e.lock, deviceId, text);
        break;
    case 1:
        handleSuccess(e.lock, deviceId, text);
        break;
    default:
        break;
    }
}

// While a service command waits, the reader's one command slot is its, so a
// reply of its reader is its reply, ok or failed: it goes to the service dialog only. It is no
// reply of an attempt, and a refused command is no failed attempt (an attempt
// accepted meanwhile holds its first query back until now).
bool FwUpdateMgr::serviceReply(int deviceId, int status, const unsigned char* text)
{
    if (m_serviceCommandDevice < 0 || deviceId != m_serviceCommandDevice)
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

void FwUpdateMgr::handleFailure(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text)
{
    if (text) {
        QLOG_DEBUG() << qUtf8Printable("Error resp [" + cleanedReply(text) + "]");
    }
    switch (m_state) {
    case UP_STATE_UPDATE_CONFIG:
        QLOG_DEBUG() << qUtf8Printable("Error response to command " + m_lastCommand);
        if (m_lastCommand == QLatin1String("$setadccal")) {
            // Tolerated: carry on exactly as after an ok reply.
            scriptStep(lock, deviceId, text);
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
        // The attempt ends here: the reply is nobody's command answer.
        abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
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
    takeOkReply(lock, deviceId, text);
}

void FwUpdateMgr::dropScript()
{
    m_scriptReader.reset();
}

void FwUpdateMgr::scriptStep(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text)
{
    if (sendNextCommand(deviceId))
        return;
    dropScript();
    scriptDone(lock, deviceId, text);
}

void FwUpdateMgr::restartAfterBootloader(int deviceId)
{
    QLOG_DEBUG() << "Finished save boot loader to internal storage";
    m_state = UP_STATE_BOOTLOADER_RESET;
    expectRestart();
    startReconnectWait();
    defer([this, deviceId] { m_transport->resetReader(deviceId); });
}

void FwUpdateMgr::confirmConfig(int deviceId, const unsigned char* text)
{
    QString reply = text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
    reply.chop(2);
    bool isNumber = false;
    const int uom = reply.toInt(&isNumber);
    if (!requireTarget(deviceId))
        return;
    // A reply that is no number confirms nothing (it would read as unit 0).
    if (!isNumber || uom != m_startUom) {
        QLOG_INFO() << qUtf8Printable("Invalid UOM " + reply + " != " + num(m_startUom));
        abortUpgrade(deviceId, RESULT_FAILURE, SW_INVALID_FINAL_UOM, 0);
        return;
    }
    QLOG_INFO() << qUtf8Printable("Validated UOM (" + reply + "), cycles " + num(m_upgradeCount));
    finishWithSuccess(m_target, QStringLiteral("Upgrade finished with validated UOM"));
}
