#pragma once

// The upgrade manager's state values, its results and the cause codes of a
// failed attempt, with the texts that the log and the status report print.

#include <QString>

enum UpgradeState : int {
    UP_STATE_IDLE = 0,
    UP_STATE_READING_SETTINGS = 1,
    UP_STATE_CHECK_UOM = 2,
    UP_STATE_CHECK_MARKET_LEVEL = 3,
    UP_STATE_CHECK_LANGUAGES = 4,
    UP_STATE_CHECK_LANGUAGE = 5,
    UP_STATE_CHECK_ACTIVE_SENSOR = 6,
    UP_STATE_UPDATE_BOOTLOADER = 7,
    UP_STATE_BOOTLOADER_UPDATED = 8,
    UP_STATE_BOOTLOADER_RESET = 9,
    UP_STATE_UPDATE_FIRMWARE = 10,
    UP_STATE_FIRMWARE_UPDATED = 11,
    UP_STATE_UPDATE_CONFIG = 12,
    UP_STATE_CONFIRM_CONFIG = 13,
    UP_STATE_READ_EVENTS = 14,
    UP_STATE_FINISHED = 15,
    UP_STATE_SIMULATE_UPGRADE = 16,
    UP_STATE_INTERNAL_ERROR = 17,
    UP_STATE_SET_INVALID_UOM = 18,
    UP_STATE_SET_CORRECT_UOM = 19,
    UP_STATE_GET_BRAND_NAME = 20,
    UP_STATE_SET_BRAND_NAME = 21,
    UP_STATE_SEND_OP_AMP = 22,
    UP_STATE_SET_LANG = 23,
    UP_STATE_RESET_BRAND_NAME = 24,
    UP_STATE_GET_UOM = 25,
    UP_STATE_SEMAPHORE_DELAY = 26,
    UP_STATE_FIX_BRANDNAME = 27,
    UP_STATE_PING_CONFIG = 28,
    UP_STATE_VALIDATE_INVALID_UOM = 29,
    UP_STATE_VALIDATE_CORRECT_UOM = 30,
    UP_STATE_VALIDATE_LANG = 31,
    UP_STATE_VALIDATE_IOPAMP = 32,
    UP_STATE_VALIDATE_ENCODED_BRANDNAME = 33,
    UP_STATE_VALIDATE_RESET_BRANDNAME = 34,
    UP_STATE_VALIDATE_FIX_BRANDNAME = 35,
};

constexpr int kUpgradeStateCount = 36;

// Value of upgradeFinished(int).
enum UpgradeResult : int {
    RESULT_FAILURE = 0,
    RESULT_SUCCESS = 1,
    RESULT_ACTIVE_SENSOR = 4,
    RESULT_NOTHING_TO_DO = 7,
    RESULT_NOTICE = 8,
    RESULT_NO_MATRIX_ROW = 9,
};

enum SwCause : int {
    SW_NO_ERROR = 0,
    SW_UNKNOWN = 1,
    SW_UNEXPECTED_DEVICE = 2,
    SW_UNEXPECTED_FIRMWARE = 3,
    SW_NO_TARGET_DEVICE = 4,
    SW_SEND_COMMAND_ERROR = 5,
    SW_RECONNECT_TIMEOUT = 6,
    SW_SEND_THREAD_ERROR = 7,
    SW_SEND_COMMAND_LOGIC_ERROR = 8,
    SW_INVALID_SERIAL_NUMBER = 9,
    SW_INVALID_MARKET = 10,
    SW_INVALID_LANGUAGE = 11,
    SW_INVALID_FINAL_UOM = 12,
    SW_INVALID_INITIAL_UOM = 13,
    SW_CONFIG_ERROR = 14,
    SW_BOOTLOADER_ERROR = 15,
    SW_UNEXPECTED_STATE = 16,
    SW_CORRUPT_BRANDNAME = 17,
};

constexpr int kSwCauseCount = 18;
constexpr int kFwCauseCount = 9;

// Name printed for a state; value 35 shares the text of 34, as the logs always had it.
// A value outside the table gives "UP_STATE_UNKNOWN".
const char* stateName(int state);

// "SW_...: message"; a code outside 0..17 (taken as unsigned) gives the text of SW_UNKNOWN.
QString swCauseText(int code);

// Flash-layer cause text; a code outside 0..8 gives "Unknown FW cause code".
QString fwCauseText(int code);
