/*
 * Runs on the download worker thread started by startWorker, which owns the DownloadData until the
 * run function returns. The bootloader run asks the reader where the bootloader lives, stores the
 * decoded location in m_bootLocation and erases and writes the image there. The firmware run first
 * parses the image, then asks for the UI header location through exchange, so that a time-out
 * selects the old-style update instead of failing. A decoded format version of 3 or more selects
 * the new-style update. Each run reports 1 percent at the start.
 */
#include "DownloadWorker.h"

#include "CUpdateProdMgr.h"
#include "FirmwareImage.h"
#include "FirmwareUpdate.h"
#include "ProgressCalculator.h"
#include "base/QsLog.h"

namespace {
constexpr unsigned long kLocationTimeoutMs = 5000;
constexpr unsigned long kSerialFlashSize = 16777216;
constexpr uint32_t kNewStyleFormat = 3;
} // namespace

void DownloadWorker::runBootloader(std::unique_ptr<DownloadData> dd)
{
    CUpdateProdMgr& mgr = *dd->manager;
    ProgressCalculator progress(1, progress::kBootloaderWeights);
    mgr.reportProgress(*dd, 1);

    FlashReplySlots::Reply reply;
    if (!mgr.SendBriselMessageAndWait(flash::SlotBootLoc, kLocationTimeoutMs, *dd, flash::ReqBootloaderLocation,
                                      nullptr, 0, &reply)) {
        QLOG_ERROR() << "Unable to retreive bootloader location";
        return;
    }
    const auto location = flash::decodeBootloaderLocation(reply.data.data(), reply.length);
    if (!location) {
        QLOG_ERROR() << "Unable to retreive bootloader location";
        // A reply that does not decode has not been reported yet, so it is reported here.
        mgr.failDownload(*dd, flash::EventTimeout);
        return;
    }
    mgr.m_bootLocation = *location;
    updateBootloader(*dd, progress);
}

bool DownloadWorker::updateBootloader(DownloadData& dd, ProgressCalculator& progress)
{
    CUpdateProdMgr& mgr = *dd.manager;
    const unsigned long address = mgr.m_bootLocation.location;
    unsigned long size = static_cast<unsigned long>(dd.imageSize);
    QLOG_INFO().nospace() << "WriteFile bootloader to " << address << ", length " << size;
    // Images of at least 16777216 bytes are cut to that size, and only that much is written.
    if (size >= kSerialFlashSize) {
        QLOG_INFO().nospace() << "Warning - file is larger than serial flash size...only writing " << kSerialFlashSize;
        size = kSerialFlashSize;
    }
    // Same rounded fit check as EraseAndWriteSection, made before any erase so nothing is touched.
    if (uint64_t(address) + (uint64_t(size) + 3) / 4 * 4 > flash::kFlashSpace) {
        QLOG_ERROR().nospace() << "Bootloader of " << size << " bytes at " << address << " does not fit in flash";
        mgr.failDownload(dd, flash::InvalidBuffer);
        return false;
    }
    QLOG_INFO() << "Sending down bootloader";
    if (!mgr.EraseAndWriteSection(dd, address, size, dd.image.data(), 0, &progress, nullptr)) {
        QLOG_ERROR() << "Bootloader erase and write failed";
        mgr.failDownload(dd, flash::EventTimeout);
        return false;
    }
    mgr.reportProgress(dd, 100);
    QLOG_INFO() << "Write bootloader done";
    return true;
}

void DownloadWorker::runFirmware(std::unique_ptr<DownloadData> dd)
{
    CUpdateProdMgr& mgr = *dd->manager;
    ProgressCalculator progress(7, progress::kFirmwareWeights);
    mgr.reportProgress(*dd, 1);

    FirmwareImage image;
    // An image that does not parse fails before anything is sent to the reader.
    if (!image.parse(dd->image.data(), dd->imageSize)) {
        QLOG_ERROR().nospace() << "Invalid firmware image: " << image.problem().c_str();
        mgr.failDownload(*dd, flash::InvalidBuffer);
        return;
    }

    FlashReplySlots::Reply reply;
    const auto sent = mgr.exchange(flash::SlotUiHeader, kLocationTimeoutMs, *dd, flash::ReqUiHeaderLocation,
                                   nullptr, 0, &reply);
    // Only Answered and TimedOut go on; failDownload turns a gone reader into ReaderGone.
    if (sent == CUpdateProdMgr::Sent::Failed || sent == CUpdateProdMgr::Sent::Gone) {
        mgr.failDownload(*dd, flash::EventTimeout);
        return;
    }
    FirmwareUpdate update(*dd, progress, image);
    if (sent == CUpdateProdMgr::Sent::TimedOut) {
        QLOG_ERROR() << "Old style firmware upgrade because we timed out waitng for UIDataHeaderLocation";
        update.runOldStyle();
        return;
    }
    mgr.m_uiLocation = flash::decodeUiHeaderLocation(reply.data.data(), reply.length);
    // Older or undecodable header versions fall back to the old-style update.
    if (mgr.m_uiLocation.formatVersion >= kNewStyleFormat)
        update.runNewStyle();
    else
        update.runOldStyle();
}
