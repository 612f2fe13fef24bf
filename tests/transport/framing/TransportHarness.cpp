/*
 * Lets tests drive a CSerialHidMgr with no hardware. FakeDevice gives the transport a DevicePort
 * whose callbacks record starts, stops, writes and lock requests under one mutex. Harness
 * subclasses the transport, feeds reader reports in through the device layer's read callback, and
 * records what its virtual hooks receive. Every recorder notifies a condition variable, so the
 * wait methods block until a predicate holds or the deadline passes. attach chains these steps:
 * connect, wait for code 21 to be written to the reader, answer with a version frame, then wait
 * for a new ready index. ReplyLog keeps command callbacks in file-level statics that persist until
 * clear is called.
 */
#include "TransportHarness.h"

#include <cstdlib>

namespace framingtest {

Bytes frame(unsigned char code, const Bytes& payload)
{
    // The report is always 64 zero-filled bytes: byte 0 holds the code, byte 1 the payload length,
    // and bytes 2 to 63 the payload. A longer payload is cut to 62 bytes, but byte 1 still holds
    // its full size modulo 256. For example, a 70-byte payload gives a length byte of 70 with only
    // 62 bytes copied.
    Bytes report(64, 0);
    report[0] = code;
    report[1] = static_cast<unsigned char>(payload.size());
    for (size_t i = 0; i < payload.size() && i < 62; ++i)
        report[2 + i] = payload[i];
    return report;
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

CSerialHidMgr::DevicePort FakeDevice::port()
{
    CSerialHidMgr::DevicePort p;
    // The flag is ignored and start always answers 1; each call only adds to the count.
    p.start = [this](bool) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_starts;
        return 1;
    };
    p.stop = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stops;
    };
    // The bytes are copied with a timestamp at call time and waiters are woken, so waitFor sees
    // every write. The answer is whatever setWriteResult last stored, and the write is recorded
    // whatever that answer is.
    p.write = [this](int id, unsigned char* data, int length) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.push_back({id, Bytes(data, data + length), Clock::now()});
        m_changed.notify_all();
        return m_writeResult;
    };
    // The lock directory is always reported as present. lock records (id, retries) and returns the
    // configured result.
    p.lockDirExists = [] { return true; };
    p.lock = [this](int id, int retries) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_locks.emplace_back(id, retries);
        return m_lockResult;
    };
    p.unlock = [this](int id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unlocks.push_back(id);
    };
    return p;
}

void FakeDevice::setLockResult(CSerialHidMgr::LockResult result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lockResult = result;
}

std::vector<std::pair<int, int>> FakeDevice::locks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locks;
}

std::vector<int> FakeDevice::unlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unlocks;
}

std::vector<Written> FakeDevice::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<Written> FakeDevice::writesTo(int id) const
{
    // Filters a snapshot taken by writes(), so writes that arrive during the loop are not
    // included.
    std::vector<Written> out;
    for (const Written& w : writes())
        if (w.id == id)
            out.push_back(w);
    return out;
}

bool FakeDevice::waitFor(const std::function<bool(const std::vector<Written>&)>& pred,
                         std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs with m_mutex held against the live list. It must not call a locking
    // accessor of this object, because std::mutex is not recursive.
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_writes); });
}

bool FakeDevice::waitForCode(int id, int code, int count, std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&](const std::vector<Written>& writes) {
            // Counts matching writes over the whole history, not only new ones. For example, count
            // 2 for code 21 is met once two code-21 frames were ever written to id, even if one
            // came before the wait began.
            int seen = 0;
            for (const Written& w : writes)
                seen += (w.id == id && w.code() == code) ? 1 : 0;
            return seen >= count;
        },
        timeout);
}

void FakeDevice::setWriteResult(CSerialHidMgr::WriteResult result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeResult = result;
}

int FakeDevice::starts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_starts;
}

int FakeDevice::stops() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stops;
}

Harness::Harness(FakeDevice& device)
    : m_device(device)
{
    // Hands the transport the fake's recording port at construction, before any other call is made
    // on the harness.
    setDevicePort(device.port());
}

Harness::~Harness()
{
    // Stops the transport while the derived members still exist, because the overridden hooks
    // write to them.
    StopListen();
}

void Harness::receive(int id, const Bytes& report)
{
    // The callback takes a mutable pointer, so the const report is copied first.
    Bytes copy = report;
    CSerialHidMgr::cbReadComplete(id, copy.data(), static_cast<int>(copy.size()));
}

int Harness::attach(int id, int payloadMax, const std::string& version, int kind)
{
    // Ready indexes are counted before connecting, so a reader that was ready earlier does not
    // satisfy the wait below.
    const size_t before = ready().size();
    CSerialHidMgr::cbConnect(1, id, payloadMax);
    // Returns -1 if code 21 is not written to this reader within the default ten seconds.
    if (!m_device.waitForCode(id, 21))
        return -1;
    // The payload is the version text followed by one kind byte. For example, "2.2.9" with kind 1
    // gives six bytes and a length byte of 6, sent as code 53.
    Bytes payload = textBytes(version);
    payload.push_back(static_cast<unsigned char>(kind));
    receive(id, frame(53, payload));
    if (!waitUntil([&] { return ready().size() > before; }))
        return -1;
    // The newest ready index belongs to this reader only if no other reader became ready in
    // between.
    return ready().back();
}

bool Harness::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The harness mutex is released while pred runs, so pred may call ready() and other locking
    // accessors. pred is checked again on each notification from a recorder.
    return m_changed.wait_for(lock, timeout, [&] {
        lock.unlock();
        const bool ok = pred();
        lock.lock();
        return ok;
    });
}

bool Harness::waitReady(int index, std::chrono::milliseconds timeout)
{
    return waitUntil([&] {
        for (int i : ready())
            if (i == index)
                return true;
        return false;
    }, timeout);
}

bool Harness::waitRemoved(int index, std::chrono::milliseconds timeout)
{
    // Removed and freed: the input thread finished the batch that held the removal.
    std::unique_lock<std::mutex> lock(m_mutex);
    // A removal counts only once m_idleCount has passed the value saved by onDeviceRemoved, which
    // means a later OnInputIdle has run. For example, a removal at idle count 5 needs count 6.
    return m_changed.wait_for(lock, timeout, [&] {
        for (int i : m_removed)
            if (i == index)
                return m_idleCount > m_removedAtIdle;
        return false;
    });
}

std::vector<int> Harness::ready() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ready;
}

std::vector<int> Harness::removed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_removed;
}

std::vector<std::string> Harness::textMessages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

void Harness::onDeviceReady(int index)
{
    // onReady runs before the lock is taken, so it may call harness accessors. Waiters see the
    // index only after the hook returns.
    if (onReady)
        onReady(index);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready.push_back(index);
    m_changed.notify_all();
}

void Harness::onDeviceRemoved(int index)
{
    // The channel is told first, outside m_mutex. Then the idle count is saved for waitRemoved.
    channel.readerRemoved(index);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_removed.push_back(index);
    m_removedAtIdle = m_idleCount;
    m_changed.notify_all();
}

void Harness::CheckResponse(int index)
{
    if (collectText)
        channel.collect(index);
}

CSerialHidMgr::LockResult Harness::lockFirmwareUpgradeLock(int reader)
{
    lastLocked = reader;
    // lastLocked is written even when the lock is refused.
    return lockResult ? LockResult::Taken : refusal.load();
}

void Harness::OnTextMessage(unsigned char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text is read as a null-terminated C string and copied.
    m_text.emplace_back(reinterpret_cast<const char*>(text));
    m_changed.notify_all();
}

void Harness::onReaderTrouble(int noAccess, int silent, int held)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each call replaces the previous counts, and waitTrouble compares only against the latest
    // set.
    m_trouble = {noAccess, silent, held};
    m_changed.notify_all();
}

std::array<int, 3> Harness::trouble() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trouble;
}

bool Harness::waitTrouble(const std::array<int, 3>& counts, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_trouble == counts; });
}

Clock::time_point Harness::OnInputIdle()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count is raised and waiters woken before the time-out handling, so waitRemoved can
        // observe that a batch has finished.
        ++m_idleCount;
        m_changed.notify_all();
    }
    if (holdReplyTimeOut)
        return Clock::time_point::max();
    return channel.expire(Clock::now());
}

namespace {
// Shared by every harness in the process, because the static callback has no object to hold them.
std::mutex g_replyMutex;
std::condition_variable g_replyChanged;
std::vector<Reply> g_replies;
} // namespace

std::function<void(const Reply&)> ReplyLog::hook;

void ReplyLog::callback(int index, int status, unsigned char* text)
{
    Reply reply{index, status, reinterpret_cast<const char*>(text)};
    // hook runs before the reply is stored and outside the lock, so it may call replies() but will
    // not see its own reply yet.
    if (hook)
        hook(reply);
    std::lock_guard<std::mutex> lock(g_replyMutex);
    g_replies.push_back(reply);
    g_replyChanged.notify_all();
}

std::vector<Reply> ReplyLog::replies()
{
    std::lock_guard<std::mutex> lock(g_replyMutex);
    return g_replies;
}

bool ReplyLog::waitCount(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(g_replyMutex);
    // Waits for a total of at least count replies since the last clear, not for count new ones.
    return g_replyChanged.wait_for(lock, timeout, [&] { return g_replies.size() >= count; });
}

void ReplyLog::clear()
{
    std::lock_guard<std::mutex> lock(g_replyMutex);
    g_replies.clear();
}

} // namespace framingtest
