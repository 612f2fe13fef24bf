#pragma once

// An in-process reader for the flash dialogue: a 16 MiB flash, the location
// queries, the CRC report (CRC definitions as tools/imagebuilder documents) and
// the firmware download messages. Requests are answered on a responder thread of
// its own, as the device layer's I/O thread would; knobs make it stay silent,
// report bad statuses or wrong CRCs, or answer as another reader.
//
// TestFlashMgr is a CUpdateProdMgr whose flash requests go to the fake and whose
// facade callbacks are recorded the way FWUpdateLib delivers them.

#include "CUpdateProdMgr.h"
#include "TestImages.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace fakeflash {

struct Request {
    int code = 0;
    std::vector<uint8_t> payload;
};

class TestFlashMgr;

class FakeFlashReader
{
public:
    static constexpr int kHandle = 7;
    static constexpr uint32_t kFlashSize = 1u << 24;

    FakeFlashReader();
    ~FakeFlashReader();
    // Ends the responder thread; no reply is delivered afterwards.
    void stop();
    void attach(TestFlashMgr* mgr) { m_mgr = mgr; }

    // Called by the manager's send (worker thread): Failed models a write that
    // failed on a reader still there, Gone one that found the reader gone.
    CSerialHidMgr::WriteResult receive(int handle, int code, const uint8_t* payload, int length);

    // Knobs (set before the download starts).
    uint32_t uiLocation = 0x100000;
    uint32_t uiFormat = 3;
    uint32_t bootLocation = 0x20000;
    bool answerUiLocation = true;
    int replyHandle = kHandle;              // replies claim to come from this reader
    std::map<int, int> silentFromNth;       // code -> first unanswered occurrence (1-based)
    std::map<int, int> sendFailsAtNth;      // code -> occurrence whose send fails (the reader stays)
    std::map<int, int> goneAtNth;           // code -> occurrence at which the reader vanishes (its wait ends)
    std::map<int, int> sendGoneAtNth;       // code -> occurrence whose send finds the reader gone
    std::map<int, uint8_t> statusFor;       // reply status for 62 / 63 (every occurrence)
    int badWriteAtNth = 0;                  // 63 with status 1 at this write
    uint32_t crcDelta = 0;                  // added to every reported CRC
    int readReplyLength = 62;               // length byte of read replies (62 = up to 60 data bytes)

    std::vector<uint8_t> flash;
    std::vector<Request> requests() const;
    int count(int code) const;
    // Waits until a request with this code has arrived; false after timeoutMs.
    bool waitForRequest(int code, int timeoutMs = 5000) const;
    std::vector<uint8_t> programBlock() const;
    std::vector<uint8_t> userData() const;
    // The UI data area of an image, placed in flash as if its sections were written.
    void preload(const std::vector<uint8_t>& image);

private:
    void respond(const Request& r);
    void reply(int code, const std::vector<uint8_t>& payload);
    std::vector<uint8_t> crcReport() const;
    void responderLoop();

    TestFlashMgr* m_mgr = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    mutable std::condition_variable m_logged; // a request was added to m_log
    std::deque<Request> m_queue;
    bool m_quit = false;
    std::vector<Request> m_log;
    std::map<int, int> m_seen;
    std::vector<uint8_t> m_program;
    std::vector<uint8_t> m_user;
    std::thread m_thread;
};

// A facade callback as FWUpdateLib delivers it: (value, kind), ended once.
struct Event {
    int value;
    int kind; // 2 progress, 1 complete, 0 failure
};

class TestFlashMgr : public CUpdateProdMgr
{
public:
    explicit TestFlashMgr(FakeFlashReader& reader) : m_reader(reader) { reader.attach(this); }
    ~TestFlashMgr() override
    {
        stopDownloadWorker();
        m_reader.stop();
    }

    void onDeviceReady(int) override {}
    void onDeviceRemoved(int) override {}
    void CheckResponse(int) override {}
    void OnTextMessage(unsigned char*) override {}
    LockResult lockFirmwareUpgradeLock(int) override { return LockResult::Taken; }
    void unlockFirmwareUpgradeLock(int) override {}
    void onProgress(int percent, int index) override;
    void onFailure(int error, int index) override;

    // Starts a download the way the facade does (admits it, clears on a failed start).
    int start(const std::vector<uint8_t>& image, bool firmware);
    // Waits for the end (completion or failure) of the running download.
    bool waitEnd(int timeoutMs = 20000);
    std::vector<Event> events() const;
    int endKind() const;  // 1 complete, 0 failure, -1 none
    int endValue() const;

    void deliver(int handle, const std::vector<uint8_t>& frame)
    {
        dispatchFlashReply(handle, frame.data(), static_cast<int>(frame.size()));
    }
    using CUpdateProdMgr::flashReaderGone;
    // One ReadFlash on the calling thread, as a download would run it.
    int readFlash(uint32_t address, uint8_t* buffer, int length)
    {
        DownloadData dd;
        dd.manager = this;
        dd.device = 0;
        dd.handle = FakeFlashReader::kHandle;
        dd.payloadMax = 62;
        pinDownload(dd);
        return ReadFlash(dd, address, buffer, length);
    }
    bool pinnable = true;

protected:
    WriteResult sendFlashRequest(int handle, unsigned char code, const unsigned char* payload, int length) override
    {
        return m_reader.receive(handle, code, payload, length);
    }
    bool pinReader(int, int& handle, int& payloadMax) override
    {
        handle = FakeFlashReader::kHandle;
        payloadMax = 62;
        return pinnable;
    }

private:
    FakeFlashReader& m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<Event> m_events;
    bool m_running = false;
    int m_endKind = -1;
    int m_endValue = 0;
};

} // namespace fakeflash
