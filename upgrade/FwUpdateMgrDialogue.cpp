// The manager: the reader dialogue as one table (dialogueStep), read top to bottom in
// the order an attempt runs, and the two dispatchers that take an ok reply into it:
// takeOkReply and, once the script step has nothing left to send, scriptDone.

#include "upgrade/FwUpdateMgrPrivate.h"

#include "upgrade/DeviceUpgradeInfo.h"

#include "base/QsLog.h"

using namespace fwmgr;

namespace fwmgr {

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

} // namespace fwmgr

// An ok reply as a step of the dialogue sees it.
struct FwUpdateMgr::DialogueReply
{
    std::unique_lock<std::mutex>& lock;
    int deviceId;       // the reader that replied
    Record device;      // the attempt's record; after the script step null when the target is gone
    QString text;       // trimmedReply
    const unsigned char* raw; // as the transport gave it
};

// What the ok reply in `state` leads to, in this order: it must equal the field
// `expected` (else `failureText`, the reply, " != " and the field are logged and the
// attempt fails); `log` is written; `query` goes out in `nextState` (else
// `failureText` is logged and the attempt fails); `next` runs.
struct FwUpdateMgr::DialogueStep
{
    enum Via { Result, Script }; // takeOkReply, or scriptDone after the script step
    enum Note { Debug, DebugWithReply, Info };
    using Next = void (*)(FwUpdateMgr& manager, const DialogueReply& reply);

    Via via;
    int state;
    const QString FwUpdateMgr::*expected;
    const char* failureText;
    Note note;
    const char* log;
    int nextState;
    const char* query;
    Next next;

    static constexpr DialogueStep handle(Via via, int state, Next next)
    {
        return {via, state, nullptr, nullptr, Debug, nullptr, 0, nullptr, next};
    }
    static constexpr DialogueStep ask(Via via, int state, const char* log, int nextState, const char* query,
                                      const char* failureText)
    {
        return {via, state, nullptr, failureText, Debug, log, nextState, query, nullptr};
    }
    static constexpr DialogueStep check(int state, const QString FwUpdateMgr::*expected, const char* failureText,
                                        Note note, const char* log, Next next)
    {
        return {Result, state, expected, failureText, note, log, 0, nullptr, next};
    }
};

const FwUpdateMgr::DialogueStep* FwUpdateMgr::dialogueStep(int state)
{
    using S = DialogueStep;
    using M = FwUpdateMgr;
    using R = DialogueReply;
    static const DialogueStep kDialogue[] = {
        // Identification: one query each, compared with the reader's matrix row
        // (FwUpdateMgrIdentify.cpp).
        S::handle(S::Result, UP_STATE_GET_BRAND_NAME, [](M& m, const R& r) { m.processBrandName(r.device, r.text); }),
        S::handle(S::Result, UP_STATE_CHECK_UOM, [](M& m, const R& r) { m.processUom(r.lock, r.device, r.text); }),
        S::handle(S::Result, UP_STATE_CHECK_MARKET_LEVEL, [](M& m, const R& r) { m.processMarket(r.device, r.text); }),
        S::handle(S::Result, UP_STATE_CHECK_LANGUAGE, [](M& m, const R& r) { m.processLanguage(r.device, r.text); }),
        S::handle(S::Result, UP_STATE_CHECK_LANGUAGES,
                  [](M& m, const R& r) { m.processLanguageSet(r.lock, r.device, r.text); }),
        S::handle(S::Result, UP_STATE_CHECK_ACTIVE_SENSOR,
                  [](M& m, const R& r) { m.processActiveSensor(r.lock, r.device, r.text); }),

        // The resume record into the brand name, the unit of measure marked invalid,
        // each read back; then the transfers (FwUpdateMgrTransfer.cpp).
        S::ask(S::Result, UP_STATE_SET_BRAND_NAME, nullptr, UP_STATE_VALIDATE_ENCODED_BRANDNAME, "$brandname?",
               "Unable to send brandname request"),
        S::check(UP_STATE_VALIDATE_ENCODED_BRANDNAME, &M::m_lastBrandName, "Invalid brandname after encoded set ",
                 S::DebugWithReply, "Valid encoded brandname ", [](M& m, const R& r) { m.markUomInvalid(r.device); }),
        S::ask(S::Result, UP_STATE_SET_INVALID_UOM, "Set invalid UOM requesting UOM for validation",
               UP_STATE_VALIDATE_INVALID_UOM, "$uom?", "Unable to send UOM request"),
        S::check(UP_STATE_VALIDATE_INVALID_UOM, &M::m_expectedUom, "Invalid UOM after invalid set ", S::Info,
                 "Validated that UOM is set to invalid, start update",
                 [](M& m, const R& r) { m.updateTargetDeviceFirmware_part2(r.device); }),

        // The saved bootloader: the reader restarts and the firmware follows.
        S::handle(S::Script, UP_STATE_BOOTLOADER_UPDATED,
                  [](M& m, const R& r) { m.restartAfterBootloader(r.deviceId); }),

        // The configuration script has run (FwUpdateMgrConfig.cpp); the final
        // settings, each read back, and the reboot whose unit of measure ends it.
        S::handle(S::Script, UP_STATE_UPDATE_CONFIG, [](M& m, const R& r) { m.languageStep(r.deviceId); }),
        S::ask(S::Script, UP_STATE_SET_LANG, "Query lang set to see if it is right", UP_STATE_VALIDATE_LANG, "$lang?",
               "Unable to send Language query"),
        S::check(UP_STATE_VALIDATE_LANG, &M::m_expectedLanguage, "Invalid language after set ", S::DebugWithReply,
                 "Validated language as ", [](M& m, const R& r) { m.updateOpAmpOrUom(r.deviceId, false); }),
        S::ask(S::Script, UP_STATE_SEND_OP_AMP, "Query op_amp to see if it is right", UP_STATE_VALIDATE_IOPAMP,
               "$iopamp?", "Unable to send Language query"),
        S::check(UP_STATE_VALIDATE_IOPAMP, &M::m_expectedOpAmp, "Invalid op amp after set ", S::DebugWithReply,
                 "Valid op amp value ", [](M& m, const R& r) { m.updateOpAmpOrUom(r.deviceId, true); }),
        S::ask(S::Script, UP_STATE_SET_CORRECT_UOM, "Query correct UOM to see if it is right",
               UP_STATE_VALIDATE_CORRECT_UOM, "$uom?", "Unable to send UOM request"),
        S::check(UP_STATE_VALIDATE_CORRECT_UOM, &M::m_expectedUom, "Invalid UOM set ", S::DebugWithReply,
                 "Validated that uom is now set ", [](M& m, const R& r) { m.brandNameStep(r.deviceId); }),
        S::ask(S::Script, UP_STATE_RESET_BRAND_NAME, "Start update by requesting brandname",
               UP_STATE_VALIDATE_RESET_BRANDNAME, "$brandname?", "Unable to send brandname request"),
        S::check(UP_STATE_VALIDATE_RESET_BRANDNAME, &M::m_lastBrandName, "Invalid brandname after reset ", S::Debug,
                 "Valid UOM reset, reboot and confirm UOM correct", [](M& m, const R& r) { m.rebootStep(r.deviceId); }),
        S::handle(S::Script, UP_STATE_CONFIRM_CONFIG, [](M& m, const R& r) { m.confirmConfig(r.deviceId, r.raw); }),

        // An up-to-date reader that still holds a resume record gets the product brand.
        S::ask(S::Result, UP_STATE_FIX_BRANDNAME, nullptr, UP_STATE_VALIDATE_FIX_BRANDNAME, "$brandname?",
               "Unable to send brandname request"),
        S::check(UP_STATE_VALIDATE_FIX_BRANDNAME, &M::m_lastBrandName, "Invalid brandname after fix ", S::Debug,
                 "Valid Fixed brand name, so reader is good to go",
                 [](M& m, const R& r) { m.abortUpgrade(r.deviceId, RESULT_SUCCESS, SW_NO_ERROR, 0); }),
    };
    for (const DialogueStep& step : kDialogue) {
        if (step.state == state)
            return &step;
    }
    return nullptr;
}

void FwUpdateMgr::runDialogueStep(const DialogueStep& step, const DialogueReply& reply)
{
    if (step.expected && !validate(reply.text, this->*step.expected, step.failureText))
        return;
    if (step.log) {
        if (step.note == DialogueStep::Info) {
            QLOG_INFO() << step.log;
        } else if (step.note == DialogueStep::DebugWithReply) {
            QLOG_DEBUG() << qUtf8Printable(QLatin1String(step.log) + reply.text);
        } else {
            QLOG_DEBUG() << step.log;
        }
    }
    if (step.query) {
        m_state = step.nextState;
        // Queries go to the attempt's reader (the one that replied when it is gone).
        const int deviceId = reply.device ? reply.device->deviceId : reply.deviceId;
        if (!sendOrAbort(deviceId, QString::fromLatin1(step.query), step.failureText))
            return;
    }
    if (step.next)
        step.next(*this, reply);
}

bool FwUpdateMgr::validate(const QString& reply, const QString& expected, const char* mismatchText)
{
    if (reply == expected)
        return true;
    QLOG_ERROR() << qUtf8Printable(QLatin1String(mismatchText) + reply + " != " + expected);
    abortUpgrade(m_target ? m_target->deviceId : -1, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
    return false;
}

bool FwUpdateMgr::requireTarget(int deviceId)
{
    if (m_target)
        return true;
    QLOG_ERROR() << "Could not retrieve device info when processing command response";
    abortUpgrade(deviceId, RESULT_FAILURE, SW_SEND_COMMAND_LOGIC_ERROR, 0);
    return false;
}

void FwUpdateMgr::takeOkReply(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text)
{
    const DialogueStep* step = dialogueStep(m_state);
    if (!step || step->via != DialogueStep::Result) {
        scriptStep(lock, deviceId, text);
        return;
    }
    if (requireTarget(deviceId))
        runDialogueStep(*step, DialogueReply{lock, m_target->deviceId, m_target, trimmedReply(text), text});
}

void FwUpdateMgr::scriptDone(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text)
{
    const DialogueStep* step = dialogueStep(m_state);
    if (step && step->via == DialogueStep::Script) {
        runDialogueStep(*step, DialogueReply{lock, deviceId, m_target, trimmedReply(text), text});
        return;
    }
    const QByteArray raw = text ? QByteArray(reinterpret_cast<const char*>(text)) : QByteArray();
    defer([this, raw] { emit commandResponse(1, raw); });
    QLOG_ERROR() << qUtf8Printable("Unexpected command response from reader " + QString::fromUtf8(raw));
}
