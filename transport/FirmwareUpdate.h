#pragma once

// The two ways a firmware image reaches the reader, run on the download worker:
//
// New style (readers with a UI data header of format 3 or later): compare the
// reader's UI data header and section CRCs with the image's, erase and rewrite
// only the display sections that differ and then the header area, check the
// CRCs again, then stream the program block and reset.
// Old style: stream the program block, then any user data, then reset.
//
// Progress goes through the firmware step table; failures through failDownload
// with the flash-layer codes (ReaderGone once the reader has left). A failure is reported only once nothing further will be
// sent, since its report ends the attempt and the reader's lock goes with it: a
// bad last-record status lets the update go on to the reset (and, old style, the
// user data) and is reported after the reset, whose answer is then awaited for a
// few seconds only (the update has failed either way).

#include "ChunkTimer.h"
#include "FirmwareImage.h"
#include "FlashProtocol.h"

#include <array>
#include <cstdint>

struct DownloadData;
class CUpdateProdMgr;
class ProgressCalculator;
struct stTransfer_info;

class FirmwareUpdate
{
public:
    FirmwareUpdate(DownloadData& dd, ProgressCalculator& progress, const FirmwareImage& image);

    bool runNewStyle();
    bool runOldStyle();

private:
    using Words = std::array<uint32_t, 29>;

    bool readReaderHeader(uint8_t* out);
    bool sectionsFitInFlash(uint32_t uiLocation) const;
    bool updateSections(const uint8_t* readerHeader);
    bool writeSection(int id, const Words& reader, const flash::CrcReport& crcs, bool& written);
    bool headerNeedsWrite(const Words& reader, const flash::CrcReport& crcs) const;
    bool verifyCrcs();
    // Start message, the program block as records, the last record.
    bool startDownload();
    bool streamRecords(uint8_t code, flash::Slot slot, uint64_t offset, uint64_t length, int step,
                       bool oldStyle);
    bool sendLastRecord(uint64_t offset, uint64_t length);
    bool sendUserData();
    bool resetReader();
    void reportStep(int step, uint64_t done, uint64_t total);
    const uint8_t* at(uint64_t offset) const;

    DownloadData& m_dd;
    CUpdateProdMgr& m_mgr;
    ProgressCalculator& m_progress;
    const FirmwareImage& m_image;
    // The last record sent; the reset request carries the same bytes.
    const uint8_t* m_lastRecord = nullptr;
    int m_lastRecordLength = 0;
    bool m_badLastRecord = false; // reported after the reset
    uint64_t m_offsetReached = 0; // old style: image offset of the next byte to send
    ChunkTimer m_recordTimer; // the gaps between program-block records
};
