// The facade's download entry points: one download at a time, admitted while no
// progress callback is set; the callback is the download's "running" mark and is
// cleared by whoever delivers its end (or here, when the worker cannot start).

#include "FWUpdateLib.h"

#include "base/QsLog.h"

#include <climits>

int FWUpdateLib::UpgradeBootloader(unsigned char* image, unsigned int size, UpgradeProgressCallback callback,
                                   int device)
{
    if (size == 0)
        return kRefused;
    if (!callback || size > INT_MAX) {
        QLOG_ERROR() << "Error: Unable to start writing bootloader to device";
        return kRefused;
    }
    UpgradeProgressCallback idle = nullptr;
    if (!m_progressCallback.compare_exchange_strong(idle, callback)) {
        QLOG_ERROR() << "ERR: Bootloader upgrade is still in progress...";
        return kRefused;
    }
    if (WriteBootloader(image, static_cast<int>(size), device) != 0) {
        QLOG_ERROR() << "Error: Unable to start writing bootloader to device";
        m_progressCallback.store(nullptr);
        return kRefused;
    }
    return kStarted;
}

int FWUpdateLib::UpgradeFirmware(unsigned char* image, unsigned int size, UpgradeProgressCallback callback,
                                 int device)
{
    if (size == 0)
        return kRefused;
    if (!callback || size > INT_MAX) {
        QLOG_ERROR() << "Error: Unable to write firmware to device";
        return kRefused;
    }
    UpgradeProgressCallback idle = nullptr;
    if (!m_progressCallback.compare_exchange_strong(idle, callback)) {
        QLOG_ERROR() << "ERR: Firmware upgrade is still in progress...";
        return kRefused;
    }
    if (WriteFirmware(image, static_cast<int>(size), device) != 0) {
        QLOG_ERROR() << "Error: Unable to write firmware to device";
        m_progressCallback.store(nullptr);
        return kRefused;
    }
    return kStarted;
}
