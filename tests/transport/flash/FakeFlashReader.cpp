/*
 * An in-process fake reader for the flash protocol: the manager under test sends requests to it
 * and a worker thread answers them. receive logs each request, applies the configured failure,
 * gone and silence rules by per-code counts, and queues the rest. responderLoop pops queued
 * requests, and respond updates the erased-at-start flash and the program and user buffers, then
 * sends 64-byte reply frames through the manager's deliver. TestFlashMgr turns progress and
 * failure callbacks into events and wakes waitEnd once a run ends.
 */
#include "FakeFlashReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace fakeflash {
namespace {

// Reads a little-endian value of up to 4 bytes; bytes past the end count as zero. For example,
// {0x34,0x12} read at 0 with 3 bytes gives 0x1234.
uint32_t le(const std::vector<uint8_t>& p, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes && at + i < p.size(); ++i)
        v |= uint32_t(p[at + i]) << (8 * i);
    return v;
}

// Appends v little-endian: put(out, 0x01020304) appends 04 03 02 01.
void put(std::vector<uint8_t>& p, uint32_t v, int bytes = 4)
{
    for (int i = 0; i < bytes; ++i)
        p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

// Flash starts fully erased (every byte 0xFF). The responder thread starts here and runs until
// stop.
FakeFlashReader::FakeFlashReader() : flash(kFlashSize, 0xFF), m_thread([this] { responderLoop(); }) {}

FakeFlashReader::~FakeFlashReader()
{
    stop();
}

// m_quit is set under the lock before the notify, so the waiting responder cannot miss it. After
// the join the thread is no longer joinable, so a later call (for example from the destructor)
// just returns.
void FakeFlashReader::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

CSerialHidMgr::WriteResult FakeFlashReader::receive(int handle, int code, const uint8_t* payload, int length)
{
    using WriteResult = CSerialHidMgr::WriteResult;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Once a gone rule has set m_seen[-1], every later send reports Gone without being logged.
    if (handle != kHandle || m_seen[-1] > 0) // -1 marks "gone"
        return WriteResult::Gone;
    // nth is this code's request count, starting at 1: the third code-31 request gets nth 3.
    const int nth = ++m_seen[code];
    Request r{code, std::vector<uint8_t>(payload, payload + length)};
    m_log.push_back(r);
    m_logged.notify_all();
    // hit matches from the configured count onward; exact matches only at that count. For example,
    // silentFromNth {31:5} silences the fifth code-31 request and every later one.
    auto hit = [&](const std::map<int, int>& m) {
        auto it = m.find(code);
        return it != m.end() && nth >= it->second;
    };
    auto exact = [&](const std::map<int, int>& m) {
        auto it = m.find(code);
        return it != m.end() && nth == it->second;
    };
    // The request is already logged. The rules are checked in this order: send failure, send gone,
    // gone after sending, then silence. The first rule that matches decides the result.
    if (exact(sendFailsAtNth))
        return WriteResult::Failed;
    if (exact(sendGoneAtNth)) {
        m_seen[-1] = 1;
        return WriteResult::Gone;
    }
    if (exact(goneAtNth)) {
        m_seen[-1] = 1;
        // The lock is released before calling the manager, so a call from there back into this
        // object does not block on the non-recursive m_mutex.
        lock.unlock();
        m_mgr->flashReaderGone(kHandle);
        return WriteResult::Sent;
    }
    // Silenced requests, and code 44 while answerUiLocation is false, are reported as sent but
    // never answered.
    if (hit(silentFromNth) || (code == 44 && !answerUiLocation))
        return WriteResult::Sent;
    m_queue.push_back(std::move(r));
    lock.unlock();
    m_wake.notify_one();
    return WriteResult::Sent;
}

void FakeFlashReader::responderLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The predicate protects against spurious wakeups. Quit is tested before the queue, so
        // requests still queued at stop get no answer.
        m_wake.wait(lock, [&] { return m_quit || !m_queue.empty(); });
        if (m_quit)
            return;
        const Request r = std::move(m_queue.front());
        m_queue.pop_front();
        // Responding runs without the lock, so receive can keep queueing requests meanwhile.
        lock.unlock();
        respond(r);
        lock.lock();
    }
}

void FakeFlashReader::reply(int code, const std::vector<uint8_t>& payload)
{
    // Reply frame layout: byte 0 is the code, byte 1 the payload length, and the payload starts at
    // byte 2, padded with zeros to 64 bytes.
    std::vector<uint8_t> frame(64, 0);
    frame[0] = static_cast<uint8_t>(code);
    frame[1] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    m_mgr->deliver(replyHandle, frame);
}

void FakeFlashReader::respond(const Request& r)
{
    const auto& p = r.payload;
    std::vector<uint8_t> out;
    switch (r.code) {
    case 42:
        put(out, bootLocation);
        put(out, 0);
        return reply(43, out);
    case 44:
        put(out, uiLocation);
        put(out, 0);
        put(out, uiFormat);
        return reply(45, out);
    case 46:
        return reply(47, crcReport());
    case 30: {
        // The address is rounded down to its 64 KiB sector (0x012345 gives 0x010000), and that
        // sector is set to 0xFF, clipped at the flash end. A statusFor entry for 62 replaces the
        // status 0.
        const uint32_t sector = le(p, 0, 3) & ~0xFFFFu;
        std::fill(flash.begin() + sector, flash.begin() + std::min<size_t>(sector + 0x10000, kFlashSize), 0xFF);
        out.push_back(statusFor.count(62) ? statusFor[62] : 0);
        return reply(62, out);
    }
    case 31: {
        const uint32_t address = le(p, 0, 3);
        // Writing ANDs the new bytes into the flash, so bits can only be cleared: 0x0F written
        // over 0xF0 leaves 0x00. The data follows the 3-byte address.
        for (size_t i = 3; i < p.size() && address + i - 3 < kFlashSize; ++i)
            flash[address + i - 3] &= p[i];
        int nth;
        {
            // Reads under the lock because receive updates m_seen concurrently. The value is the
            // number of code-31 requests received so far, which exceeds this request's own number
            // when more of them are queued.
            std::lock_guard<std::mutex> lock(m_mutex);
            nth = m_seen[31];
        }
        out.push_back(statusFor.count(63) ? statusFor[63] : (nth == badWriteAtNth ? 1 : 0));
        return reply(63, out);
    }
    case 29: {
        uint32_t address = le(p, 0, 3);
        uint32_t left = le(p, 3, 3);
        // Each read reply carries readReplyLength - 2 flash bytes after two zero bytes. With
        // readReplyLength 62, a 100-byte read sends replies of 60 and then 40 bytes. The do-while
        // sends at least one reply even when the length is 0.
        const uint32_t perReply = static_cast<uint32_t>(std::max(readReplyLength - 2, 0));
        do {
            const uint32_t n = std::min(left, perReply);
            std::vector<uint8_t> chunk{0, 0};
            chunk.insert(chunk.end(), flash.begin() + address, flash.begin() + address + n);
            std::vector<uint8_t> frame(64, 0);
            frame[0] = 61;
            // Byte 1 always holds readReplyLength, even when the last chunk is shorter.
            frame[1] = static_cast<uint8_t>(readReplyLength);
            std::copy(chunk.begin(), chunk.begin() + std::min<size_t>(chunk.size(), 62), frame.begin() + 2);
            m_mgr->deliver(replyHandle, frame);
            address += n;
            left -= n;
        } while (left > 0 && perReply > 0);
        return;
    }
    case 23:
        m_program.clear();
        return reply(55, out);
    case 24:
        m_program.insert(m_program.end(), p.begin(), p.end());
        return reply(56, out);
    case 25: {
        m_program.insert(m_program.end(), p.begin(), p.end());
        // The block is good when its size equals a 140-byte header plus the body length in bytes
        // 0-3, and the CRC of the body matches bytes 8-11. A body of 1000 bytes needs 1140 bytes
        // in total.
        const uint32_t body = le(m_program, 0, 4);
        const bool good = m_program.size() == body + 140
                          && testimg::crc(m_program.data() + 140, body) == le(m_program, 8, 4);
        out.push_back(good ? 0 : 1);
        return reply(57, out);
    }
    case 16:
        m_user.clear();
        return reply(35, out);
    case 17:
        m_user.insert(m_user.end(), p.begin(), p.end());
        return reply(36, out);
    case 19:
        return reply(38, out);
    default:
        return;
    }
}

// CRCs over this reader's flash, with the locations of the UI data header in it.
std::vector<uint8_t> FakeFlashReader::crcReport() const
{
    // The header words start at uiLocation. Section id keeps its offset in word 4+3*id and its
    // size in word 6+3*id, so section 1 uses words 7 and 9. Offsets are relative to uiLocation,
    // and a section running past the flash end gives CRC 0.
    const uint8_t* ui = flash.data() + uiLocation;
    auto word = [&](int i) { return le(flash, uiLocation + 4 * i, 4); };
    auto sectionCrc = [&](int id) -> uint32_t {
        const uint64_t loc = uint64_t(uiLocation) + word(4 + 3 * id);
        const uint64_t size = word(6 + 3 * id);
        if (loc + size > kFlashSize)
            return 0;
        return testimg::crc(flash.data() + loc, size);
    };
    // Word 25 gives the header length, clipped to the flash end. The header CRC is computed only
    // when that length is at least 116, otherwise it is 0.
    const uint32_t h = std::min<uint32_t>(word(25), kFlashSize - uiLocation);
    std::vector<uint8_t> out;
    // The report is a leading 3 and four zero words, then the CRCs of sections 0, 2 and 1 in that
    // order and of the header, each plus crcDelta with 32-bit wrap-around.
    put(out, 3);
    for (int i = 0; i < 4; ++i)
        put(out, 0);
    put(out, sectionCrc(0) + crcDelta);
    put(out, sectionCrc(2) + crcDelta);
    put(out, sectionCrc(1) + crcDelta);
    put(out, (h >= 116 ? testimg::headerSectionCrc(ui, h) : 0) + crcDelta);
    return out;
}

void FakeFlashReader::preload(const std::vector<uint8_t>& image)
{
    // n is read from bytes 6-7. The UI data starts after a 24-byte header, 16 bytes per entry, a
    // 140-byte block header and that block's body, whose length is read after the entries. For n=2
    // and a body of 1000 bytes, u = 24+32+140+1000 = 1196. Everything from u to the end of the
    // image goes into flash at uiLocation.
    const uint32_t n = le(image, 6, 2);
    const uint32_t u = 24 + 16 * n + 140 + le(image, 24 + 16 * n, 4);
    std::copy(image.begin() + u, image.end(), flash.begin() + uiLocation);
}

std::vector<Request> FakeFlashReader::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

int FakeFlashReader::count(int code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_log.begin(), m_log.end(), [&](const Request& r) { return r.code == code; }));
}

bool FakeFlashReader::waitForRequest(int code, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate scans the whole log, so a request logged before the wait began satisfies it at
    // once.
    return m_logged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::any_of(m_log.begin(), m_log.end(), [&](const Request& r) { return r.code == code; });
    });
}

std::vector<uint8_t> FakeFlashReader::programBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_program;
}

std::vector<uint8_t> FakeFlashReader::userData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_user;
}

// ---- TestFlashMgr -------------------------------------------------------------

void TestFlashMgr::onProgress(int percent, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running)
        return;
    // Progress of 100 or more ends the run as kind 1 with value 100; lower values are logged as
    // kind 2. Once m_running is false, later callbacks are ignored.
    if (percent >= 100) {
        m_events.push_back({100, 1});
        m_running = false;
        m_endKind = 1;
        m_endValue = 100;
        m_ended.notify_all();
    } else {
        m_events.push_back({percent, 2});
    }
}

void TestFlashMgr::onFailure(int error, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running)
        return;
    // A failure ends the run as kind 0, with the error code as its value.
    m_events.push_back({error, 0});
    m_running = false;
    m_endKind = 0;
    m_endValue = error;
    m_ended.notify_all();
}

int TestFlashMgr::start(const std::vector<uint8_t>& image, bool firmware)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // State is reset before the write call, so any callback it triggers finds m_running set
        // and the old events gone.
        m_running = true;
        m_endKind = -1;
        m_events.clear();
    }
    const int size = static_cast<int>(image.size());
    const int rc = firmware ? WriteFirmware(image.data(), size, 0) : WriteBootloader(image.data(), size, 0);
    // A nonzero rc means no run started. Clearing m_running lets waitEnd return at once, while
    // endKind stays -1.
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    return rc;
}

bool TestFlashMgr::waitEnd(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True once the run has ended; false if the time runs out first.
    return m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_running; });
}

std::vector<Event> TestFlashMgr::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int TestFlashMgr::endKind() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endKind;
}

int TestFlashMgr::endValue() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endValue;
}

} // namespace fakeflash
