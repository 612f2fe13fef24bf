/*
 * Carries out the reader's flash dialogue: the download worker sends one request at a time through
 * exchange, which arms a FlashReplySlots slot, sends over the base transport and waits, while the
 * I/O thread's OnReadBriselMessage passes each frame to dispatchFlashReply, which delivers
 * matching replies into that slot and wakes the waiter. Erase, write, read and CRC steps are built
 * on exchange or on the read slot, and EraseAndWriteSection chains erase then write for one
 * section. Reader removal and shutdown mark the slots gone, dropped or stopped so a pending wait
 * ends early, and failDownload then reports ReaderGone in place of the step's own error.
 * startWorker pins one reader before launching the worker, and the section getters return what
 * keepSectionData stored, read under m_sectionMutex.
 */
#include "CUpdateProdMgr.h"

#include "ChunkTimer.h"
#include "DownloadWorker.h"
#include "ProgressCalculator.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

using namespace std::chrono;
using flash::Slot;

namespace {

// Reply time-outs per request kind, each passed through ryn::scaled before waiting; a CRC
// computation gets the longest wait.
constexpr unsigned long kEraseTimeoutMs = 5000;
constexpr unsigned long kWriteTimeoutMs = 20000;
constexpr unsigned long kReadTimeoutMs = 5000;
constexpr unsigned long kCrcTimeoutMs = 60000;
// Pause before every single sector erase request, so a section of n sectors spends at least n
// times this in pauses alone.
constexpr int kEraseDelayMs = 100;
// startWorker sleeps this long after launching the worker before returning to its caller.
constexpr int kWorkerHeadStartMs = 1000;
// An unanswered read is asked again this many times in all, then given up.
constexpr int kReadAttempts = 3;

// Copied into m_sectionNames by keepSectionData, one 128-byte slot each, in section order 0 to 2.
const char* const kSectionNames[3] = {"Font", "Bmp", "Strings"};

// Another program holding a reader's lock gets this many one-second retries at
// attach, so the input thread never blocks for long; afterwards the transport
// offers the reader again with single attempts (tryFirmwareUpgradeLock).
constexpr int kLockRetries = 10;

} // namespace

CUpdateProdMgr::CUpdateProdMgr() = default;

// Stops and joins any worker, so none is left waiting on this object's slots once it is destroyed;
// after the facade's own call, the join part finds nothing joinable.
CUpdateProdMgr::~CUpdateProdMgr()
{
    stopDownloadWorker();
}

// ---- reply dispatch (I/O thread) ------------------------------------------------

void CUpdateProdMgr::OnReadBriselMessage(int reader, unsigned char* frame, int length)
{
    // The reader id is turned into its device-layer handle so the slots can tell whether the reply
    // comes from the pinned reader; frames dispatchFlashReply does not take go on to the base
    // class.
    if (!dispatchFlashReply(GetDeviceHandle(reader), frame, length))
        CSerialHidMgr::OnReadBriselMessage(reader, frame, length);
}

bool CUpdateProdMgr::dispatchFlashReply(int handle, const unsigned char* frame, int length)
{
    // Malformed frames are left to the base: for example length 5 with a payload length byte of 4
    // needs 6 bytes, so it is not a flash reply.
    if (!frame || length < 2 || frame[1] > flash::kMaxPayload || 2 + frame[1] > length)
        return false;
    // The low six bits of the first byte carry the reply code.
    const int code = frame[0] & 63;
    // This code is consumed here with nothing stored and nobody woken.
    if (code == 60)
        return true;
    const Slot slot = flash::slotForReply(code);
    if (slot == flash::NoSlot)
        return false;

    const unsigned char* payload = frame + 2;
    const int payloadLength = frame[1];
    // Logged before the waiting request is woken, so its own lines follow.
    if (payloadLength > 0 && flash::replyHasStatus(code)) {
        handleStatusReply(code, payload[0]);
    } else if (code == 38) {
        QLOG_INFO() << "Meter rebooting...";
    }
    // Every outcome below returns true, so once a code maps to a slot the frame never reaches the
    // base class, even when it is dropped.
    const auto delivery = m_slots.deliver(slot, handle, payload, payloadLength);
    switch (delivery) {
    case FlashReplySlots::Delivery::NoRequest:
        // Only slots that have a letter are logged; a stray reply for the others is consumed
        // silently.
        if (const char letter = flash::slotLetter(slot)) {
            QLOG_ERROR().nospace() << "No lock to release " << letter << " ";
        }
        return true;
    case FlashReplySlots::Delivery::OtherReader:
        QLOG_WARN().nospace() << "Reply " << code << " from reader " << handle
                              << " dropped: the request went to another reader";
        return true;
    case FlashReplySlots::Delivery::BadLength:
        QLOG_ERROR().nospace() << "Read reply with bad length " << payloadLength << " dropped";
        return true;
    // Partial leaves the waiter asleep until the rest of the reply arrives.
    case FlashReplySlots::Delivery::Partial:
        return true;
    case FlashReplySlots::Delivery::Completed:
        break;
    }
    return true;
}

void CUpdateProdMgr::handleStatusReply(int code, uint8_t status)
{
    // The record status is logged whether good or bad, while write and erase statuses are logged
    // only when non-zero.
    if (code == 57) {
        QLOG_INFO().nospace() << "LastFWRecord Rsp: " << int(status) << " (" << (status == 0 ? "good" : "bad") << ")";
    } else if (code == 63 && status != 0) {
        QLOG_ERROR().nospace() << "Bad write: " << int(status);
    } else if (code == 62 && status != 0) {
        QLOG_ERROR().nospace() << "Bad erase: " << int(status);
    }
}

// ---- requests (download worker) --------------------------------------------------

CSerialHidMgr::WriteResult CUpdateProdMgr::sendFlashRequest(int handle, unsigned char code,
                                                            const unsigned char* payload, int length)
{
    return SendToHandle(handle, code, payload, length);
}

bool CUpdateProdMgr::pinReader(int reader, int& handle, int& payloadMax)
{
    return GetReader(reader, handle, payloadMax);
}

CSerialHidMgr::WriteResult CUpdateProdMgr::sendRequest(const DownloadData& dd, unsigned char code,
                                                       const unsigned char* payload, int length)
{
    const WriteResult written = sendFlashRequest(dd.handle, code, payload, length);
    if (written == WriteResult::Gone) {
        QLOG_ERROR().nospace() << "Unable to send request " << code << " to reader " << dd.handle
                               << ": the reader has gone";
        // Marking the handle gone makes pinnedGone true, so later requests are refused before
        // sending and failDownload reports ReaderGone.
        m_slots.readerGone(dd.handle); // every later step of the download knows
    } else if (written != WriteResult::Sent) {
        QLOG_ERROR().nospace() << "Unable to send request " << code << " to reader " << dd.handle;
    }
    return written;
}

CUpdateProdMgr::Sent CUpdateProdMgr::exchange(Slot slot, unsigned long timeoutMs, DownloadData& dd,
                                              unsigned char code, const unsigned char* payload, int length,
                                              FlashReplySlots::Reply* reply)
{
    // Stop and a gone reader are checked before arming, so no slot is left armed for a request
    // that was never sent.
    if (m_slots.stopped())
        return Sent::Failed;
    if (m_slots.pinnedGone()) {
        QLOG_ERROR().nospace() << "Reader " << dd.handle << " gone, request " << code << " not sent";
        return Sent::Gone;
    }
    // Armed before sending so that a reply the I/O thread delivers before wait starts already
    // finds its request; disarming follows on every path after the arm.
    m_slots.arm(slot);
    const WriteResult written = sendRequest(dd, code, payload, length);
    if (written != WriteResult::Sent) {
        m_slots.disarm(slot);
        return written == WriteResult::Gone ? Sent::Gone : Sent::Failed;
    }
    const auto outcome = m_slots.wait(slot, ryn::scaled(milliseconds(timeoutMs)));
    // The reply is copied out before disarming, because disarm frees the slot for the next
    // request.
    if (outcome == FlashReplySlots::Outcome::Answered && reply)
        *reply = m_slots.reply(slot);
    m_slots.disarm(slot);
    switch (outcome) {
    case FlashReplySlots::Outcome::Answered:
        return Sent::Answered;
    case FlashReplySlots::Outcome::TimedOut:
        return Sent::TimedOut;
    case FlashReplySlots::Outcome::Gone:
        QLOG_ERROR().nospace() << "Reader " << dd.handle << " gone while waiting for response from " << code
                               << " command";
        return Sent::Gone;
    case FlashReplySlots::Outcome::Dropped:
        QLOG_ERROR().nospace() << "Reader " << dd.handle << " stopped taking reports while waiting for response from "
                               << code << " command";
        return Sent::Failed;
    case FlashReplySlots::Outcome::Stopped:
        return Sent::Failed;
    }
    return Sent::Failed;
}

bool CUpdateProdMgr::SendBriselMessageAndWait(Slot slot, unsigned long timeoutMs, DownloadData& dd, unsigned char code,
                                              const unsigned char* payload, int length, FlashReplySlots::Reply* reply)
{
    switch (exchange(slot, timeoutMs, dd, code, payload, length, reply)) {
    case Sent::Answered:
        return true;
    case Sent::TimedOut:
        // A timed-out UI header query returns false without reporting a failure, so the caller can
        // carry on with the old-style upgrade.
        if (slot == flash::SlotUiHeader) {
            QLOG_ERROR() << "Old style firmware upgrade because we timed out waitng for UIDataHeaderLocation";
            return false;
        }
        QLOG_ERROR().nospace() << "Timeout waiting for response from " << code << " command";
        logLastMessages();
        break;
    case Sent::Failed:
    case Sent::Gone:
        break;
    }
    // Time-outs, failures and a gone reader all report EventTimeout here; failDownload turns it
    // into ReaderGone when the reader has left.
    failDownload(dd, flash::EventTimeout);
    return false;
}

bool CUpdateProdMgr::EraseFlash(DownloadData& dd, unsigned long address, int sectors)
{
    QLOG_INFO().nospace() << "  Erasing flash sectors " << 0 << " through " << sectors;
    for (int sector = 0; sector < sectors; ++sector) {
        // The pause comes before each request, including the first.
        std::this_thread::sleep_for(ryn::scaled(milliseconds(kEraseDelayMs)));
        const flash::Payload p = flash::encodeErase(static_cast<uint32_t>(address));
        FlashReplySlots::Reply reply;
        const Sent sent = exchange(flash::SlotEraseSector, kEraseTimeoutMs, dd, flash::ReqEraseSector, p.bytes.data(),
                                   p.length, &reply);
        if (sent != Sent::Answered) {
            QLOG_ERROR().nospace() << "Error - sector erase timed out while working on " << sector;
            return false;
        }
        // A non-zero status means the reader could not erase the sector: writing
        // on top of it would leave corrupt flash, so the erase fails.
        if (reply.length > 0 && reply.status != 0) {
            QLOG_ERROR().nospace() << "Error - sector erase failed with status " << int(reply.status)
                                   << " while working on " << sector;
            return false;
        }
        // Each request erases one sector, so the address moves a sector at a time: three sectors
        // from A erase A, A plus one sector size and A plus two.
        address += flash::kSectorSize;
    }
    QLOG_INFO() << "  Finished flash erase ";
    return true;
}

int CUpdateProdMgr::WriteFlash(DownloadData& dd, unsigned long address, const unsigned char* data, int length,
                               int step, ProgressCalculator* progress, stTransfer_info* counters)
{
    QLOG_INFO().nospace() << "  Writing " << length << " bytes to flash at " << address;
    const auto start = steady_clock::now();
    ChunkTimer timer;
    unsigned long chunks = 0;
    // Each chunk carries three bytes less than the reader's payload maximum; with 64 a 150-byte
    // write goes as 61, 61 and 28 bytes.
    const int chunkSize = dd.payloadMax - 3;
    int written = 0;
    // Fills the counters on every return path, success or failure; a zero-length write leaves zero
    // chunks.
    auto finish = [&](int result) {
        if (counters) {
            counters->chunkCount = chunks;
            counters->totalMs = duration_cast<milliseconds>(steady_clock::now() - start).count();
            counters->longestMs = timer.longestMs();
        }
        return result;
    };
    // A payload maximum of 3 or less would give chunks of 0 bytes and the loop would never
    // advance, so such a write fails at once.
    if (chunkSize < 1 && length > 0) {
        QLOG_ERROR().nospace() << "Error - payload maximum " << dd.payloadMax << " too small for flash writes";
        return finish(-1);
    }
    while (written < length) {
        const int chunk = std::min(length - written, chunkSize);
        const flash::Payload p = flash::encodeWrite(static_cast<uint32_t>(address), data + written, chunk);
        FlashReplySlots::Reply reply;
        const Sent sent = exchange(flash::SlotWriteFlash, kWriteTimeoutMs, dd, flash::ReqWriteFlash, p.bytes.data(),
                                   p.length, &reply);
        // Counted before the check, so a failing chunk is included in the count logged and stored.
        ++chunks;
        // A non-zero status in a non-empty reply fails the write just as a missing reply does.
        if (sent != Sent::Answered || (reply.length > 0 && reply.status != 0)) {
            QLOG_ERROR().nospace() << "Error - flash write timed out (" << chunks << " cycles : " << length - written
                                   << " of " << length << ")";
            logLastMessages();
            return finish(-1);
        }
        // Only answered chunks are timed; the first gap runs from the timer's construction at the
        // start of this call.
        timer.chunkDone();
        address += static_cast<unsigned long>(chunk);
        written += chunk;
        // Progress is reported after every chunk, but reportProgress sends only changes of the
        // whole-number percentage.
        if (progress)
            reportProgress(dd, static_cast<int>(progress->progressAt(step, written, length)));
    }
    QLOG_INFO() << "Finished writing flash";
    return finish(0);
}

bool CUpdateProdMgr::ReadFlashChunkCommand(DownloadData& dd, unsigned long address, unsigned char* dest, int length)
{
    // Encoded once; every attempt sends the same request.
    const flash::Payload p = flash::encodeRead(static_cast<uint32_t>(address), static_cast<uint32_t>(length));
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // Checked again before each retry, so a stop or removal during a time-out ends the
        // retries.
        if (m_slots.stopped() || m_slots.pinnedGone())
            return false;
        QLOG_INFO().nospace() << "Requesting read of flash at " << address << " for " << length;
        // The read slot writes the reply straight into dest, up to length bytes.
        m_slots.armRead(dest, length);
        if (sendRequest(dd, flash::ReqReadFlash, p.bytes.data(), p.length) != WriteResult::Sent) {
            m_slots.disarm(flash::SlotReadFlash);
            return false;
        }
        const auto outcome = m_slots.wait(flash::SlotReadFlash, ryn::scaled(milliseconds(kReadTimeoutMs)));
        m_slots.disarm(flash::SlotReadFlash);
        if (outcome == FlashReplySlots::Outcome::Answered) {
            QLOG_INFO() << "Done reading flash";
            return true;
        }
        // Only a time-out is asked again; gone, dropped or stopped end the read at once.
        if (outcome != FlashReplySlots::Outcome::TimedOut)
            return false;
    }
    QLOG_ERROR().nospace() << "Read of flash at " << address << " not answered after " << kReadAttempts
                           << " requests";
    return false;
}

int CUpdateProdMgr::ReadFlash(DownloadData& dd, unsigned long address, unsigned char* buffer, int length)
{
    int done = 0;
    while (done < length) {
        // Reads in pieces of at most kReadPiece bytes: two and a half pieces take three requests,
        // the last one half-size.
        const int piece = std::min(length - done, flash::kReadPiece);
        if (!ReadFlashChunkCommand(dd, address, buffer + done, piece))
            return done;
        done += piece;
        address += static_cast<unsigned long>(piece);
        QLOG_INFO().nospace() << "ReadFlash...(" << done << " of " << length << ")";
    }
    return done;
}

bool CUpdateProdMgr::RequestReaderCRCs(DownloadData& dd, flash::CrcReport& out)
{
    FlashReplySlots::Reply reply;
    // A failed request has already been reported by SendBriselMessageAndWait.
    if (!SendBriselMessageAndWait(flash::SlotComputeCrcs, kCrcTimeoutMs, dd, flash::ReqComputeCrcs, nullptr, 0, &reply))
        return false;
    const auto report = flash::decodeCrcReport(reply.data.data(), reply.length);
    if (!report)
        return false;
    out = *report;
    return true;
}

bool CUpdateProdMgr::EraseAndWriteSection(DownloadData& dd, unsigned long address, unsigned long length,
                                          const unsigned char* data, int step, ProgressCalculator* progress,
                                          stTransfer_info* counters)
{
    // Rounded up to a multiple of 4, for example 10 bytes become 12; the image copy's 0xFF padding
    // covers the extra bytes.
    const uint64_t rounded = (uint64_t(length) + 3) / 4 * 4;
    // Computed in 64 bits, so an address near the top of the unsigned long range cannot wrap past
    // the check.
    if (uint64_t(address) + rounded > flash::kFlashSpace) {
        QLOG_ERROR().nospace() << "Section at " << address << " of " << length << " bytes does not fit in flash";
        failDownload(dd, flash::InvalidBuffer);
        return false;
    }
    // Sectors rounded up, so a section of one byte more than a sector erases two.
    const int sectors = static_cast<int>((rounded + flash::kSectorSize - 1) / flash::kSectorSize);
    if (!EraseFlash(dd, address, sectors)) {
        failDownload(dd, flash::EraseTimedOut);
        return false;
    }
    // The rounded length is written, not the caller's length.
    if (WriteFlash(dd, address, data, static_cast<int>(rounded), step, progress, counters) != 0) {
        QLOG_ERROR() << "Timeout writing flash";
        failDownload(dd, flash::EventTimeout);
        return false;
    }
    return true;
}

void CUpdateProdMgr::ResetReader(int reader)
{
    SendBriselMessage(reader, flash::ReqReset, nullptr, 0);
}

void CUpdateProdMgr::reportProgress(DownloadData& dd, int percent)
{
    // A repeated percentage is not sent again; lastProgress starts at -1, so the first report
    // always goes out.
    if (percent == dd.lastProgress)
        return;
    dd.lastProgress = percent;
    onProgress(percent, dd.device);
}

void CUpdateProdMgr::failDownload(const DownloadData& dd, int error)
{
    // Once the pinned reader is known to be gone, every failure is reported as ReaderGone,
    // whatever the caller passed.
    onFailure(m_slots.pinnedGone() ? flash::ReaderGone : error, dd.device);
}

// ---- reader removal and shutdown --------------------------------------------------

// A reader that stopped taking reports but stays plugged did not leave: its
// download fails as one whose request went unanswered, not as the reader's leaving.
void CUpdateProdMgr::flashReaderRemoved(int reader)
{
    const int handle = GetDeviceHandle(reader);
    // A reader with no device-layer handle has nothing to end.
    if (handle < 0)
        return;
    if (deviceStillPlugged(handle))
        m_slots.readerDropped(handle);
    else
        flashReaderGone(handle);
}

void CUpdateProdMgr::pinDownload(const DownloadData& dd)
{
    m_slots.pin(dd.handle);
}

void CUpdateProdMgr::flashReaderGone(int handle)
{
    m_slots.readerGone(handle);
}

void CUpdateProdMgr::stopDownloadWorker()
{
    // Stopping first wakes a worker blocked in a wait, so the join below does not wait out a long
    // reply time-out.
    m_slots.stop();
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_worker.joinable()) {
        // A thread cannot join itself, and std::thread::join would throw, so a call from the
        // worker's own callbacks detaches it instead.
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
}

// ---- download start -----------------------------------------------------------------

int CUpdateProdMgr::WriteBootloader(const unsigned char* image, int size, int device)
{
    return startWorker(image, size, device, false);
}

int CUpdateProdMgr::WriteFirmware(const unsigned char* image, int size, int device)
{
    return startWorker(image, size, device, true);
}

int CUpdateProdMgr::startWorker(const unsigned char* image, int size, int device, bool firmware)
{
    // Every refusal returns -2 before any thread is touched.
    if (!image || size < 1)
        return -2;
    if (m_slots.stopped())
        return -2;
    auto dd = std::make_unique<DownloadData>();
    dd->manager = this;
    dd->device = device;
    // The reader is resolved once here; the download keeps this handle and payload maximum even if
    // the reader id is reused later.
    if (!pinReader(device, dd->handle, dd->payloadMax)) {
        QLOG_ERROR().nospace() << "No reader " << device << " to download to";
        return -2;
    }
    try {
        // Reserved at the padded size so the assign and resize below need a single allocation,
        // which is where std::bad_alloc would show.
        dd->image.reserve(static_cast<size_t>(size) + DownloadData::kImagePad);
        dd->image.assign(image, image + size);
        dd->image.resize(static_cast<size_t>(size) + DownloadData::kImagePad, 0xFF);
    } catch (const std::bad_alloc&) {
        QLOG_ERROR() << (firmware ? "Could not allocate dd!" : "Could not allocate dd during WriteBootloader");
        return -2;
    }
    // The unpadded size, which the workers use as the image length.
    dd->imageSize = static_cast<size_t>(size);

    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        // Under m_workerMutex the previous worker is joined, or detached when this call comes from
        // its own thread, before m_worker is reassigned, since assigning to a joinable std::thread
        // terminates.
        if (m_worker.joinable()) {
            if (m_worker.get_id() == std::this_thread::get_id())
                m_worker.detach(); // a new download started from the last one's callback
            else
                m_worker.join();
        }
        // Pinned before the thread starts, so replies to its first request are already accepted
        // from this reader.
        pinDownload(*dd);
        try {
            // The worker takes ownership of dd; it is freed when the run function returns.
            m_worker = std::thread(firmware ? &DownloadWorker::runFirmware : &DownloadWorker::runBootloader,
                                   std::move(dd));
        } catch (const std::system_error& e) {
            QLOG_ERROR() << "Unable to start the download worker:" << e.what();
            return -2;
        }
    }
    std::this_thread::sleep_for(ryn::scaled(milliseconds(kWorkerHeadStartMs)));
    return 0;
}

// ---- device lock --------------------------------------------------------------------

CSerialHidMgr::LockResult CUpdateProdMgr::lockFirmwareUpgradeLock(int reader)
{
    // Ten retries are given at attach; tryFirmwareUpgradeLock makes one attempt with none.
    return lockReader(reader, kLockRetries);
}

CSerialHidMgr::LockResult CUpdateProdMgr::tryFirmwareUpgradeLock(int reader)
{
    return lockReader(reader, 0);
}

// A reader that is not attached any more has left: gone.
CSerialHidMgr::LockResult CUpdateProdMgr::lockReader(int reader, int retries)
{
    const int handle = GetDeviceHandle(reader);
    if (handle < 0) {
        QLOG_ERROR() << "Unable to translate to device ID" << reader;
        return LockResult::Gone;
    }
    return lockHandle(handle, retries);
}

// A reader that left took its lock with it: nothing to give back.
void CUpdateProdMgr::unlockFirmwareUpgradeLock(int reader)
{
    const int handle = GetDeviceHandle(reader);
    if (handle < 0) {
        QLOG_DEBUG() << "No reader" << reader << ", no lock to release";
        return;
    }
    unlockHandle(handle);
}

// ---- section data for the status report -------------------------------------------

stTransfer_info* CUpdateProdMgr::getSectionTransferInfo(int id)
{
    // Four sections, 0 to 3, as m_transfer holds; other ids yield null.
    if (id < 0 || id > 3) {
        QLOG_ERROR().nospace() << "Unknown section, ignored " << id;
        return nullptr;
    }
    return &m_transfer[id];
}

void CUpdateProdMgr::setSectionInfo(int id, unsigned long chunkCount, int64_t totalMs, int64_t longestMs)
{
    if (id < 0 || id > 3) {
        QLOG_ERROR().nospace() << "Unknown section, ignored " << id;
        return;
    }
    std::lock_guard<std::mutex> lock(m_sectionMutex);
    m_transfer[id] = stTransfer_info{chunkCount, totalMs, longestMs};
}

void CUpdateProdMgr::keepSectionData(const unsigned char* readerHeader, const uint32_t* imageRecords,
                                     const uint32_t* readerCrcs)
{
    std::lock_guard<std::mutex> lock(m_sectionMutex);
    std::memcpy(m_readerUiHeader, readerHeader, sizeof m_readerUiHeader);
    std::memcpy(m_imageSections, imageRecords, sizeof m_imageSections);
    std::memcpy(m_readerCrcs, readerCrcs, sizeof m_readerCrcs);
    std::memset(m_sectionNames, 0, sizeof m_sectionNames);
    // strncpy copies at most 127 characters into a slot that memset has just zeroed, so each name
    // stays terminated.
    for (int i = 0; i < 3; ++i)
        std::strncpy(m_sectionNames + 128 * i, kSectionNames[i], 127);
    // Set after all copies so the getters report the data only once it is complete; it is never
    // cleared afterwards.
    m_haveSectionData = true;
}

const char* CUpdateProdMgr::getSectionNames() const
{
    std::lock_guard<std::mutex> lock(m_sectionMutex);
    // Null until a new-style update has stored section data; the pointer is to fixed member
    // storage.
    return m_haveSectionData ? m_sectionNames : nullptr;
}

const uint32_t* CUpdateProdMgr::getImageSectionRecords() const
{
    std::lock_guard<std::mutex> lock(m_sectionMutex);
    return m_haveSectionData ? m_imageSections : nullptr;
}

const unsigned char* CUpdateProdMgr::getReaderUiHeader() const
{
    std::lock_guard<std::mutex> lock(m_sectionMutex);
    return m_haveSectionData ? m_readerUiHeader : nullptr;
}

const uint32_t* CUpdateProdMgr::getReaderCrcs() const
{
    std::lock_guard<std::mutex> lock(m_sectionMutex);
    return m_haveSectionData ? m_readerCrcs : nullptr;
}

int CUpdateProdMgr::getSectionCount() const
{
    std::lock_guard<std::mutex> lock(m_sectionMutex);
    // Three sections once data is stored, else 0.
    return m_haveSectionData ? 3 : 0;
}
