#pragma once

// The reader's flash programming protocol on top of the framed transport: erase,
// write, read and CRC requests that each wait for one reply, the bootloader and
// firmware downloads on a worker thread, and the section data of the last
// new-style update that the status report reads.
//
// Threads: the download worker sends requests and waits (FlashReplySlots); the
// device layer's I/O thread hands replies to OnReadBriselMessage; the input thread
// calls flashReaderRemoved (through FWUpdateLib::onDeviceRemoved) so that a wait
// for a reader that has gone ends at once. One download runs at a time (the
// facade admits the next only after the previous one reported its end).
//
// A download addresses its reader by the device-layer id pinned when it starts,
// which names that one plug, as the caller's reader id does.

#include "CSerialHidMgr.h"
#include "FlashProtocol.h"
#include "FlashReplySlots.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ProgressCalculator;

// Per flash section (0 font, 1 bitmap, 2 strings, 3 header): write statistics.
struct stTransfer_info {
    unsigned long chunkCount = 0;
    int64_t totalMs = 0;
    int64_t longestMs = 0;
};

class CUpdateProdMgr;

// One download: the reader it is for and a private copy of the image. The copy
// carries kImagePad bytes of 0xFF behind the image, so lengths rounded up to a
// multiple of 4 never read past it.
struct DownloadData {
    static constexpr size_t kImagePad = 3;
    CUpdateProdMgr* manager = nullptr;
    int device = -1;       // reader id as the caller gave it (for callbacks)
    int handle = -1;       // device-layer id pinned at start
    int payloadMax = 0;    // of the pinned reader
    std::vector<unsigned char> image;
    size_t imageSize = 0;  // without the padding
    int lastProgress = -1; // the last percentage reported, so repeats are not sent
};

class CUpdateProdMgr : public CSerialHidMgr
{
public:
    CUpdateProdMgr();
    ~CUpdateProdMgr();

    // Reply dispatch (I/O thread): flash replies end here, the rest goes to the base.
    void OnReadBriselMessage(int reader, unsigned char* frame, int length) override;

    // Taken when the reader's lock is held; else why not: Held by another program
    // (after ten one-second tries; the try makes one attempt), Gone when the
    // reader is not attached (any more), Failed for anything else the device
    // layer met.
    LockResult lockFirmwareUpgradeLock(int reader) override;
    LockResult tryFirmwareUpgradeLock(int reader) override;
    void unlockFirmwareUpgradeLock(int reader) override;

    // Implemented by the facade; called on the download worker, with the reader
    // id the download was started for.
    virtual void onProgress(int percent, int reader) = 0;
    virtual void onFailure(int error, int reader) = 0;

    // Start a download worker on a copy of the image: 0 started, -2 refused
    // (null image, size below 1, no such reader, or the thread could not start).
    int WriteBootloader(const unsigned char* image, int size, int device);
    int WriteFirmware(const unsigned char* image, int size, int device);

    // Code 19 without payload, not waited for.
    void ResetReader(int reader);

    // FWUpdateLib::onDeviceRemoved calls this (input thread, entry still in the
    // table, after the detach callback): a download waiting on that reader fails
    // at once. Virtual so that tests see when it runs.
    virtual void flashReaderRemoved(int reader);
    // FWUpdateLib's destructor calls this first: ends a running worker and joins it.
    void stopDownloadWorker();

    // Section data for the status report.
    stTransfer_info* getSectionTransferInfo(int id);
    void setSectionInfo(int id, unsigned long chunkCount, int64_t totalMs, int64_t longestMs);
    const char* getSectionNames() const;                 // 3 x 128 bytes, or null
    const uint32_t* getImageSectionRecords() const;      // 3 x (location, CRC, size), or null
    const unsigned char* getReaderUiHeader() const;      // 116 bytes, or null
    const uint32_t* getReaderCrcs() const;               // font, bitmap, strings, or null
    int getSectionCount() const;

    // The flash dialogue (download worker thread). Each request fails at once when
    // it cannot be sent or the reader is gone; a failure whose reader left is
    // reported as ReaderGone, whichever request met it.
    bool SendBriselMessageAndWait(flash::Slot slot, unsigned long timeoutMs, DownloadData& dd,
                                  unsigned char code, const unsigned char* payload, int length,
                                  FlashReplySlots::Reply* reply = nullptr);
    bool EraseFlash(DownloadData& dd, unsigned long address, int sectors);
    // 0 written, -1 failed (time-out, bad write status, reader gone).
    int WriteFlash(DownloadData& dd, unsigned long address, const unsigned char* data, int length,
                   int step, ProgressCalculator* progress, stTransfer_info* counters);
    // The total number of bytes received (length when the whole read succeeded).
    int ReadFlash(DownloadData& dd, unsigned long address, unsigned char* buffer, int length);
    bool ReadFlashChunkCommand(DownloadData& dd, unsigned long address, unsigned char* dest, int length);
    bool RequestReaderCRCs(DownloadData& dd, flash::CrcReport& out);
    bool EraseAndWriteSection(DownloadData& dd, unsigned long address, unsigned long length,
                              const unsigned char* data, int step, ProgressCalculator* progress,
                              stTransfer_info* counters);

protected:
    // The one place a flash request leaves, to the pinned reader by device-layer
    // id; Gone when the reader has left. Tests replace it with a fake reader.
    virtual WriteResult sendFlashRequest(int handle, unsigned char code, const unsigned char* payload, int length);
    // The reader's device-layer id and payload maximum; false when it is not
    // attached (any more).
    virtual bool pinReader(int reader, int& handle, int& payloadMax);
    // Makes dd's reader the one whose replies are accepted (done when a worker starts).
    void pinDownload(const DownloadData& dd);
    // A download waiting on reader `handle` (device-layer id) fails at once.
    void flashReaderGone(int handle);
    // Stores a reply from reader `handle`; false when the code is not a flash reply.
    bool dispatchFlashReply(int handle, const unsigned char* frame, int length);

private:
    friend class FirmwareUpdate;
    friend class DownloadWorker;

    // Gone: the reader left (the send found it gone, or its removal ended the wait).
    enum class Sent { Answered, TimedOut, Failed, Gone };
    // Arms the slot, sends, waits and disarms on every path; logs why a request
    // found its reader gone or could not be sent.
    Sent exchange(flash::Slot slot, unsigned long timeoutMs, DownloadData& dd, unsigned char code,
                  const unsigned char* payload, int length, FlashReplySlots::Reply* reply);
    // One request out; one that finds the reader gone marks it gone in the slots.
    WriteResult sendRequest(const DownloadData& dd, unsigned char code, const unsigned char* payload, int length);
    int startWorker(const unsigned char* image, int size, int device, bool firmware);
    LockResult lockReader(int reader, int retries);
    void reportProgress(DownloadData& dd, int percent);
    // Reports the download's failure: ReaderGone once its reader is known to have
    // left, else `error`.
    void failDownload(const DownloadData& dd, int error);
    void keepSectionData(const unsigned char* readerHeader, const uint32_t* imageRecords,
                         const uint32_t* readerCrcs);
    void handleStatusReply(int code, uint8_t status);

    FlashReplySlots m_slots;
    // Replies of the location queries (download worker only).
    flash::BootloaderLocation m_bootLocation;
    flash::UiHeaderLocation m_uiLocation;

    // Section data of the last new-style update: written by the worker, read by the
    // status report after the download ended. Fixed storage, never freed early.
    mutable std::mutex m_sectionMutex;
    stTransfer_info m_transfer[4];
    bool m_haveSectionData = false;
    unsigned char m_readerUiHeader[116] = {};
    uint32_t m_imageSections[9] = {};
    uint32_t m_readerCrcs[3] = {};
    char m_sectionNames[3 * 128] = {};

    std::mutex m_workerMutex;
    std::thread m_worker;
};
