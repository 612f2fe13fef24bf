// The facade's download entry points: one download at a time, admitted while no
// progress callback is set; the callback is the download's "running" mark and is
// cleared by whoever delivers its end (or here, when the worker cannot start).

#include "FWUpdateLib.h"

#include "base/QsLog.h"

#include <climits>

int FWUpdateLib::UpgradeBootloader(unsigned char* image, unsigned int size, UpgradeProgressCallback callback,
                                   int device)
{
    return startDownload(Image::Bootloader, image, size, callback, device);
}

int FWUpdateLib::UpgradeFirmware(unsigned char* image, unsigned int size, UpgradeProgressCallback callback,
                                 int device)
{
    return startDownload(Image::Firmware, image, size, callback, device);
}

int FWUpdateLib::startDownload(Image kind, unsigned char* image, unsigned int size, UpgradeProgressCallback callback,
                               int device)
{
    const bool bootloader = kind == Image::Bootloader;
    const char* const cannotStart =
        bootloader ? "Error: Unable to start writing bootloader to device" : "Error: Unable to write firmware to device";
    if (size == 0)
        return kRefused;
    if (!callback || size > INT_MAX) {
        QLOG_ERROR() << cannotStart;
        return kRefused;
    }
    UpgradeProgressCallback idle = nullptr;
    if (!m_progressCallback.compare_exchange_strong(idle, callback)) {
        QLOG_ERROR() << (bootloader ? "ERR: Bootloader upgrade is still in progress..."
                                    : "ERR: Firmware upgrade is still in progress...");
        return kRefused;
    }
    const int size32 = static_cast<int>(size);
    if ((bootloader ? WriteBootloader(image, size32, device) : WriteFirmware(image, size32, device)) != 0) {
        QLOG_ERROR() << cannotStart;
        m_progressCallback.store(nullptr);
        return kRefused;
    }
    return kStarted;
}
