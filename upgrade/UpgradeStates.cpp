/*
 * Maps upgrade state values and cause codes to the texts that logs and status reports print. State
 * names and software cause texts come from two fixed tables indexed by the enum value, each behind
 * a range check. Firmware cause texts come from the flash layer once the code is in range.
 */
#include "upgrade/UpgradeStates.h"

#include "FlashProtocol.h"

namespace {

// Indexed by UpgradeState value, so its order must follow the enum. The declared size rejects a
// longer list at compile time, but a shorter one would leave trailing entries null.
const char* const kStateNames[kUpgradeStateCount] = {
    "UP_STATE_IDLE",
    "UP_STATE_READING_SETTINGS",
    "UP_STATE_CHECK_UOM",
    "UP_STATE_CHECK_MARKET_LEVEL",
    "UP_STATE_CHECK_LANGUAGES",
    "UP_STATE_CHECK_LANGUAGE",
    "UP_STATE_CHECK_ACTIVE_SENSOR",
    "UP_STATE_UPDATE_BOOTLOADER",
    "UP_STATE_BOOTLOADER_UPDATED",
    "UP_STATE_BOOTLOADER_RESET",
    "UP_STATE_UPDATE_FIRMWARE",
    "UP_STATE_FIRMWARE_UPDATED",
    "UP_STATE_UPDATE_CONFIG",
    "UP_STATE_CONFIRM_CONFIG",
    "UP_STATE_READ_EVENTS",
    "UP_STATE_FINISHED",
    "UP_STATE_SIMULATE_UPGRADE",
    "UP_STATE_INTERNAL_ERROR",
    "UP_STATE_SET_INVALID_UOM",
    "UP_STATE_SET_CORRECT_UOM",
    "UP_STATE_GET_BRAND_NAME",
    "UP_STATE_SET_BRAND_NAME",
    "UP_STATE_SEND_OP_AMP",
    "UP_STATE_SET_LANG",
    "UP_STATE_RESET_BRAND_NAME",
    "UP_STATE_GET_UOM",
    "UP_STATE_SEMAPHORE_DELAY",
    "UP_STATE_FIX_BRANDNAME",
    "UP_STATE_PING_CONFIG",
    "UP_STATE_VALIDATE_INVALID_UOM",
    "UP_STATE_VALIDATE_CORRECT_UOM",
    "UP_STATE_VALIDATE_LANG",
    "UP_STATE_VALIDATE_IOPAMP",
    "UP_STATE_VALIDATE_ENCODED_BRANDNAME",
    "UP_STATE_VALIDATE_RESET_BRANDNAME",
    "UP_STATE_VALIDATE_RESET_BRANDNAME", // 35 is printed with the text of 34
};

// Indexed by SwCause value, one "NAME: message" text per code, in enum order.
const char* const kSwCauseTexts[kSwCauseCount] = {
    "SW_NO_ERROR: No error",
    "SW_UNKNOWN: Unknown cause code",
    "SW_UNEXPECTED_DEVICE: Unexpected device connected after restarting",
    "SW_UNEXPECTED_FIRMWARE: Not the expected firmware version after restarting",
    "SW_NO_TARGET_DEVICE: No target device set",
    "SW_SEND_COMMAND_ERROR: Error sending configuration command",
    "SW_RECONNECT_TIMEOUT: Device failed to reconnect after restart",
    "SW_SEND_THREAD_ERROR: Send command thread error",
    "SW_SEND_COMMAND_LOGIC_ERROR: Send command log error, check log for 'sendCommand' errors",
    "SW_INVALID_SERIAL_NUMBER: Reader has an invalid serial number",
    "SW_INVALID_MARKET: Reader has an incompatable Market level",
    "SW_INVALID_LANGUAGE: Reader has an incompatable Language",
    "SW_INVALID_FINAL_UOM: Reader has invalid UOM on final reboot",
    "SW_INVALID_INITIAL_UOM: Reader has an invalid UOM in initial settings",
    "SW_CONFIG_ERROR: Configuration error (bad sha1)",
    "SW_BOOTLOADER_ERROR: Unable to update bootloader",
    "SW_UNEXPECTED_STATE: Unexpected state for action",
    "SW_CORRUPT_BRANDNAME: Invalid brandname string",
};


} // namespace

const char* stateName(int state)
{
    // Checked as a signed int so that a negative state takes the fallback instead of indexing
    // before the array.
    if (state < 0 || state >= kUpgradeStateCount)
        return "UP_STATE_UNKNOWN";
    return kStateNames[state];
}

QString swCauseText(int code)
{
    // The cast lets one comparison also catch negative codes: with a 32-bit unsigned, -1 becomes
    // 4294967295, which is not below 18, so SW_UNKNOWN's text is used.
    const unsigned index = static_cast<unsigned>(code);
    return QString::fromLatin1(kSwCauseTexts[index < kSwCauseCount ? index : unsigned(SW_UNKNOWN)]);
}

QString fwCauseText(int code)
{
    // Only codes 0 to 8 reach flash::errorText.
    if (code < 0 || code >= kFwCauseCount)
        return QStringLiteral("Unknown FW cause code");
    return QString::fromLatin1(flash::errorText(code)); // the flash layer owns its error codes
}
