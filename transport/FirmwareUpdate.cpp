/*
 * Carries out one firmware update on one reader, using the manager's flash messages, reads and
 * progress reports. The new style first checks the UI layout and its fit in flash and reads the
 * reader's UI header. It then rewrites each display section whose triple or CRC differs and the
 * header area when needed, and only then sends the program block and resets. The old style sends
 * the program block, then any user data, then resets. Both share streamRecords, sendLastRecord and
 * resetReader, which pass m_lastRecord, m_lastRecordLength, m_offsetReached and m_badLastRecord
 * from one step to the next. Every failure returns false; some also call failDownload here, others
 * return with no report from this file.
 */
#include "FirmwareUpdate.h"

#include "CUpdateProdMgr.h"
#include "ProgressCalculator.h"
#include "base/QsLog.h"

#include <algorithm>

namespace {

constexpr unsigned long kMessageTimeoutMs = 120000;
constexpr unsigned long kUserDataTimeoutMs = 120000;
// A reader answers a reset at once. After a refused last record the update fails
// whatever the answer, so the user is not kept waiting long for one.
constexpr unsigned long kResetAfterRefusalTimeoutMs = 5000;
const char* const kSectionNames[3] = {"Font", "Bmp", "Strings"};

uint32_t computedCrc(const flash::CrcReport& crcs, int id)
{
    // Id 0 is font, 1 bitmap, anything else strings, matching the section-id order.
    return id == 0 ? crcs.font() : id == 1 ? crcs.bitmap() : crcs.strings();
}

} // namespace

FirmwareUpdate::FirmwareUpdate(DownloadData& dd, ProgressCalculator& progress, const FirmwareImage& image)
    : m_dd(dd), m_mgr(*dd.manager), m_progress(progress), m_image(image)
{
}

const uint8_t* FirmwareUpdate::at(uint64_t offset) const
{
    // No bounds check here: callers pass offsets that parse() or checkUiLayout() already placed
    // inside the image.
    return m_dd.image.data() + offset;
}

void FirmwareUpdate::reportStep(int step, uint64_t done, uint64_t total)
{
    // The 64-bit counts are passed as long long, and the step's result is cast to int for the
    // manager.
    m_mgr.reportProgress(m_dd, static_cast<int>(m_progress.progressAt(step, static_cast<long long>(done),
                                                                       static_cast<long long>(total))));
}

// ---- new style ----------------------------------------------------------------------

bool FirmwareUpdate::runNewStyle()
{
    QLOG_INFO() << "Starting new style firmware update";
    // The UI layout is checked only on this path, so the old style never refuses an image for its
    // UI part.
    if (!m_image.checkUiLayout()) {
        QLOG_ERROR().nospace() << "Invalid firmware image: " << m_image.problem().c_str();
        m_mgr.failDownload(m_dd, flash::InvalidBuffer);
        return false;
    }
    // Every section address in flash is this reader-side location plus the section's location from
    // the image.
    const uint32_t uiLocation = m_mgr.m_uiLocation.location;
    if (!sectionsFitInFlash(uiLocation)) {
        m_mgr.failDownload(m_dd, flash::InvalidBuffer);
        return false;
    }
    uint8_t readerHeader[FirmwareImage::kUiHeaderSize] = {};
    if (!readReaderHeader(readerHeader)) {
        QLOG_ERROR() << "Failed to read UI data header from flash";
        m_mgr.failDownload(m_dd, flash::ReadFlashFailed);
        return false;
    }
    // An image without a UI header skips the section work, yet the header step is still reported
    // complete so the program step's progress starts from the same point.
    if (m_image.hasUiHeader() && !updateSections(readerHeader))
        return false;
    m_mgr.reportProgress(m_dd, static_cast<int>(m_progress.progressAtPercent(progress::StepHeader, 100)));

    if (!startDownload())
        return false;
    QLOG_INFO().nospace() << "Writing firmware file..." << m_image.bodyLength() << " bytes";
    if (!streamRecords(flash::ReqFirmwareRecord, flash::SlotFirmwareRecord, m_image.programBlockOffset(),
                       m_image.programBlockSize(), progress::StepProgram, false))
        return false;
    return resetReader();
}

bool FirmwareUpdate::sectionsFitInFlash(uint32_t uiLocation) const
{
    auto fits = [&](uint64_t location, uint64_t size) {
        // Each size is rounded up to a multiple of 4. For example, uiLocation 0x1000, location
        // 0x20 and size 5 need 0x1000 + 0x20 + 8 = 0x1028 to be at most kFlashSpace.
        return uint64_t(uiLocation) + location + (size + 3) / 4 * 4 <= flash::kFlashSpace;
    };
    // The UI header itself must fit even when the image has none, because the reader's header is
    // read from that address.
    bool ok = fits(0, FirmwareImage::kUiHeaderSize);
    if (m_image.hasUiHeader()) {
        for (int id = 0; id < 3; ++id)
            ok = ok && fits(m_image.section(id).location, m_image.section(id).size);
        ok = ok && fits(0, m_image.headerAreaLength());
    }
    if (!ok) {
        QLOG_ERROR().nospace() << "Invalid firmware image: UI data at " << uiLocation << " does not fit in flash";
    }
    return ok;
}

bool FirmwareUpdate::readReaderHeader(uint8_t* out)
{
    const int length = static_cast<int>(FirmwareImage::kUiHeaderSize);
    // Only a read of exactly 116 bytes counts; a short read fails the update.
    return m_mgr.ReadFlash(m_dd, m_mgr.m_uiLocation.location, out, length) == length;
}

bool FirmwareUpdate::updateSections(const uint8_t* readerHeaderBytes)
{
    const Words reader = FirmwareImage::uiWords(readerHeaderBytes);
    QLOG_INFO() << "Request reader compute CRC's";
    flash::CrcReport crcs;
    if (!m_mgr.RequestReaderCRCs(m_dd, crcs)) {
        QLOG_ERROR() << "Unable to fetch CRC";
        m_mgr.failDownload(m_dd, flash::FailedCrc);
        return false;
    }
    QLOG_INFO() << "CRC's returned from the reader";
    m_mgr.reportProgress(m_dd, static_cast<int>(m_progress.progressAtPercent(progress::StepCrcReport, 100)));

    QLOG_INFO() << "Working on the sections";
    bool anyWritten = false;
    for (int id = 0; id < 3; ++id) {
        bool written = false;
        if (!writeSection(id, reader, crcs, written))
            return false;
        anyWritten = anyWritten || written;
    }

    // The header is rewritten when any section was rewritten. It is also rewritten when the
    // reader's header CRC word (u32 28) differs from the image's or from the CRC the reader
    // computed, or when the catalog words differ.
    const bool writeHeader = anyWritten || headerNeedsWrite(reader, crcs);
    stTransfer_info header;
    if (writeHeader) {
        QLOG_INFO() << "Writing header section...";
        if (!m_mgr.EraseAndWriteSection(m_dd, m_mgr.m_uiLocation.location, m_image.headerAreaLength(),
                                        at(m_image.uiHeaderOffset()), progress::StepHeader, &m_progress, &header)) {
            QLOG_ERROR() << "Erase and write of header failed";
            return false;
        }
        QLOG_INFO() << "Header section written";
    }
    // Recorded as section 3 whether or not the header was written.
    m_mgr.setSectionInfo(3, header.chunkCount, header.totalMs, header.longestMs);

    // u32 4 to 12 of the image header: the three section triples.
    uint32_t imageRecords[9];
    for (int i = 0; i < 9; ++i)
        imageRecords[i] = m_image.uiWord(4 + i);
    const uint32_t readerCrcs[3] = {crcs.font(), crcs.bitmap(), crcs.strings()};
    m_mgr.keepSectionData(readerHeaderBytes, imageRecords, readerCrcs);

    // Nothing was written, so no second CRC request is made.
    if (!anyWritten && !writeHeader)
        return true;
    QLOG_INFO() << "Getting header section CRCs";
    return verifyCrcs();
}

bool FirmwareUpdate::writeSection(int id, const Words& reader, const flash::CrcReport& crcs, bool& written)
{
    const FirmwareImage::Section r = FirmwareImage::sectionOf(reader, id);
    const FirmwareImage::Section b = m_image.section(id);
    const uint32_t computed = computedCrc(crcs, id);
    QLOG_INFO().noquote() << QString::asprintf("CRCs [%s], reader 0x%x loc 0x%x crc 0x%x size, ca 0x%lx",
                                               kSectionNames[id], r.location, r.crc, r.size,
                                               static_cast<unsigned long>(computed));
    QLOG_INFO().noquote() << QString::asprintf("           bin    0x%x loc 0x%x crc 0x%x size, ca 0x%lx", b.location,
                                               b.crc, b.size, static_cast<unsigned long>(computed));

    // Corrupted means the reader's recorded triple matches the image's but the CRC the reader
    // computed does not. Either a changed triple or corruption rewrites the section using the
    // image's location and size.
    const bool corrupted = r == b && r.crc != computed;
    stTransfer_info counters;
    if (r != b || corrupted) {
        QLOG_INFO().nospace() << "CRC indicates write section " << kSectionNames[id] << "(" << id << ") "
                              << (corrupted ? "corrupted" : "");
        // Written at the reader's UI location plus the image's section location, and reported as
        // progress step id + 1.
        if (!m_mgr.EraseAndWriteSection(m_dd, m_mgr.m_uiLocation.location + b.location, b.size,
                                        at(m_image.uiHeaderOffset() + b.location), id + 1, &m_progress, &counters)) {
            QLOG_ERROR() << "Erase and write failed";
            return false;
        }
        QLOG_INFO() << "Section erased and written ";
        written = true;
    }
    // Counters and step completion are recorded for every section, skipped or written.
    m_mgr.setSectionInfo(id, counters.chunkCount, counters.totalMs, counters.longestMs);
    m_mgr.reportProgress(m_dd, static_cast<int>(m_progress.progressAtPercent(id + 1, 100)));
    return true;
}

bool FirmwareUpdate::headerNeedsWrite(const Words& reader, const flash::CrcReport& crcs) const
{
    return reader[28] != m_image.headerSectionCrc() || reader[28] != crcs.header()
           || !FirmwareImage::catalogsEqual(reader, m_image.uiHeaderWords());
}

bool FirmwareUpdate::verifyCrcs()
{
    flash::CrcReport crcs;
    if (!m_mgr.RequestReaderCRCs(m_dd, crcs)) {
        QLOG_ERROR() << "Unable to fetch CRC";
        m_mgr.failDownload(m_dd, flash::FailedCrc);
        return false;
    }
    // u32 5, 8 and 11 are the crc words of the font, bitmap and strings triples.
    const bool fontOk = crcs.font() == m_image.uiWord(5);
    const bool bmpOk = crcs.bitmap() == m_image.uiWord(8);
    const bool stringOk = crcs.strings() == m_image.uiWord(11);
    const bool headerOk = crcs.header() == m_image.headerSectionCrc();
    if (fontOk && bmpOk && stringOk && headerOk) {
        QLOG_INFO() << "Header section CRCs good";
        return true;
    }
    QLOG_ERROR().noquote() << QString::asprintf(
        " font 0x%x 0x%x, bmp 0x%x 0x%x, string 0x%x 0x%x, header 0x%x 0x%x", crcs.font(), m_image.uiWord(5),
        crcs.bitmap(), m_image.uiWord(8), crcs.strings(), m_image.uiWord(11), crcs.header(),
        m_image.headerSectionCrc());
    QLOG_ERROR().nospace() << (fontOk ? "" : "font ") << (bmpOk ? "" : " bmp ") << (stringOk ? "" : " string ")
                           << (headerOk ? "" : " header ") << " CRC error";
    m_mgr.failDownload(m_dd, flash::FailedCrc);
    return false;
}

// ---- program block, user data, reset ------------------------------------------------

bool FirmwareUpdate::startDownload()
{
    QLOG_INFO() << "Starting download";
    // The start message carries the body length and the block word read from the block head.
    const flash::Payload p = flash::encodeStartFirmware(m_image.bodyLength(), m_image.blockWord());
    if (!m_mgr.SendBriselMessageAndWait(flash::SlotStartFirmware, kMessageTimeoutMs, m_dd, flash::ReqStartFirmware,
                                        p.bytes.data(), p.length)) {
        QLOG_ERROR() << "Unable to send start write firmware message";
        return false;
    }
    return true;
}

// Full records while a whole one remains, then the rest (0 to 61 bytes) as the
// last record, each waited for.
bool FirmwareUpdate::streamRecords(uint8_t code, flash::Slot slot, uint64_t offset, uint64_t length, int step,
                                   bool oldStyle)
{
    uint64_t sent = 0;
    m_recordTimer.restart();
    // sent grows only while a whole record remains, so length - sent never wraps. A block of two
    // and a half records goes as two full records, then half a record as the last one.
    while (length - sent >= static_cast<uint64_t>(flash::kRecordSize)) {
        const uint8_t* record = at(offset + sent);
        if (!m_mgr.SendBriselMessageAndWait(slot, kMessageTimeoutMs, m_dd, code, record, flash::kRecordSize)) {
            // The old style only logs here; the new style also reports an event timeout.
            if (oldStyle) {
                QLOG_ERROR() << "Firmware write failed";
            } else {
                QLOG_ERROR() << " Firmware write tmeout";
                m_mgr.failDownload(m_dd, flash::EventTimeout);
            }
            return false;
        }
        // Kept because the reset message carries the last record sent.
        m_lastRecord = record;
        m_lastRecordLength = flash::kRecordSize;
        sent += flash::kRecordSize;
        m_recordTimer.chunkDone();
        if (oldStyle) {
            m_offsetReached += flash::kRecordSize;
            // For the old style, the total passed is m_offsetReached. It began at
            // programBlockOffset() and grows by each record, so it is the image offset reached so
            // far rather than the block length.
            reportStep(step, sent, m_offsetReached);
        } else {
            // For the new style, progress is the fraction of the program block sent.
            reportStep(step, sent, length);
        }
    }
    if (!oldStyle) {
        QLOG_INFO() << " Body of firmware written, writing last chunk";
    }
    // The last record is always sent, with length 0 when the block is a whole number of records.
    return sendLastRecord(offset + sent, length - sent);
}

bool FirmwareUpdate::sendLastRecord(uint64_t offset, uint64_t length)
{
    const uint8_t* record = at(offset);
    const int n = static_cast<int>(length);
    FlashReplySlots::Reply reply;
    if (!m_mgr.SendBriselMessageAndWait(flash::SlotLastFirmwareRecord, kMessageTimeoutMs, m_dd,
                                        flash::ReqLastFirmwareRecord, record, n, &reply)) {
        QLOG_ERROR() << "Unable to send last chunk of firmware";
        return false;
    }
    m_lastRecord = record;
    m_lastRecordLength = n;
    m_offsetReached += length;
    QLOG_INFO() << "Last block written, reset reader";
    // Only a reply with payload and a non-zero status counts as a refusal; a reply without payload
    // is taken as accepted.
    if (reply.length > 0 && reply.status != 0) {
        // The update goes on to the reset; the failure is reported after it.
        QLOG_ERROR() << "firmware CRC error";
        m_badLastRecord = true;
    }
    return true;
}

bool FirmwareUpdate::resetReader()
{
    if (m_badLastRecord) {
        // The failure report ends the attempt above, which then lets go of the
        // reader: the reset has to be on the wire (and answered, or given up on)
        // before it.
        if (m_mgr.exchange(flash::SlotReset, kResetAfterRefusalTimeoutMs, m_dd, flash::ReqReset, m_lastRecord,
                           m_lastRecordLength, nullptr) != CUpdateProdMgr::Sent::Answered) {
            QLOG_ERROR() << "Unable to reset firmware";
        }
        // The refused record is the cause, whatever the reset met.
        m_mgr.onFailure(flash::FailedCrc, m_dd.device);
        return false;
    }
    if (!m_mgr.SendBriselMessageAndWait(flash::SlotReset, kMessageTimeoutMs, m_dd, flash::ReqReset, m_lastRecord,
                                        m_lastRecordLength)) {
        QLOG_ERROR() << "Unable to reset firmware";
        return false;
    }
    // Reporting 100 is how a successful download reaches its end through the manager.
    m_mgr.reportProgress(m_dd, 100);
    QLOG_INFO() << "Firmware upgrade complete";
    return true;
}

// ---- old style --------------------------------------------------------------------

bool FirmwareUpdate::runOldStyle()
{
    // parse() accepts a count of zero; the old style refuses it.
    if (m_image.tocCount() == 0) {
        QLOG_ERROR() << "Invalid firmware image: empty table of contents";
        m_mgr.failDownload(m_dd, flash::InvalidTocCount);
        return false;
    }
    const flash::Payload p = flash::encodeStartFirmware(m_image.bodyLength(), m_image.blockWord());
    if (!m_mgr.SendBriselMessageAndWait(flash::SlotStartFirmware, kMessageTimeoutMs, m_dd, flash::ReqStartFirmware,
                                        p.bytes.data(), p.length))
        return false;
    QLOG_INFO().nospace() << "Writing firmware file..." << m_image.bodyLength() << " bytes";
    // Seeds the running offset, which counts on through the program block and the user data.
    m_offsetReached = m_image.programBlockOffset();
    if (!streamRecords(flash::ReqFirmwareRecord, flash::SlotFirmwareRecord, m_image.programBlockOffset(),
                       m_image.programBlockSize(), progress::StepOldStyle, true))
        return false;
    if (!sendUserData())
        return false;
    return resetReader();
}

bool FirmwareUpdate::sendUserData()
{
    const uint64_t start = m_image.programBlockEnd();
    // User data is sent only when the table of contents flags it and bytes remain after the
    // program block; otherwise the step succeeds with nothing sent.
    if (!m_image.hasUserData() || start >= m_dd.imageSize)
        return true;
    const uint64_t total = m_dd.imageSize - start;
    QLOG_INFO() << "Starting user data download..";
    const flash::Payload p = flash::encodeU32(static_cast<uint32_t>(total));
    if (!m_mgr.SendBriselMessageAndWait(flash::SlotStartUserData, kUserDataTimeoutMs, m_dd, flash::ReqStartUserData,
                                        p.bytes.data(), p.length))
        return false;
    QLOG_INFO() << "Writing user data";
    uint64_t sent = 0;
    while (sent < total) {
        // The final user data record may be short, and unlike the program block it uses the same
        // message as the others.
        const int n = static_cast<int>(std::min<uint64_t>(total - sent, flash::kRecordSize));
        const uint8_t* record = at(start + sent);
        if (!m_mgr.SendBriselMessageAndWait(flash::SlotUserDataRecord, kMessageTimeoutMs, m_dd,
                                            flash::ReqUserDataRecord, record, n))
            return false;
        m_lastRecord = record;
        m_lastRecordLength = n;
        sent += static_cast<uint64_t>(n);
        m_offsetReached += static_cast<uint64_t>(n);
        // Uses the same running-offset total as the old-style program records.
        reportStep(progress::StepOldStyle, sent, m_offsetReached);
    }
    return true;
}
