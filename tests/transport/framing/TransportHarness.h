#pragma once

// A CSerialHidMgr over a fake device port: frames written by the transport are
// recorded, frames from "readers" are fed through the real device-layer callbacks.
// Waits block on condition variables with a deadline; nothing sleeps blindly.

#include "CSerialHidMgr.h"
#include "TextCommandChannel.h"

#include "LogCapture.h"

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framingtest {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// A 64-byte report holding one frame.
Bytes frame(unsigned char code, const Bytes& payload = {});
Bytes textBytes(const std::string& text);

struct Written
{
    int id;
    Bytes bytes;
    Clock::time_point time;
    int code() const { return bytes.empty() ? -1 : (bytes[0] & 63); }
    int channel() const { return bytes.empty() ? 0 : (bytes[0] >> 6); }
};

class FakeDevice
{
public:
    CSerialHidMgr::DevicePort port();

    std::vector<Written> writes() const;
    std::vector<Written> writesTo(int id) const;
    // Waits until pred holds over the writes so far.
    bool waitFor(const std::function<bool(const std::vector<Written>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForCode(int id, int code, int count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // What the port's writes answer (Sent until set); they are recorded either way.
    void setWriteResult(CSerialHidMgr::WriteResult result);
    int starts() const;
    int stops() const;
    // What the port's lock reports (Taken until set); the (id, retries) of every
    // lock asked for and the ids unlocked.
    void setLockResult(CSerialHidMgr::LockResult result);
    std::vector<std::pair<int, int>> locks() const;
    std::vector<int> unlocks() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Written> m_writes;
    CSerialHidMgr::WriteResult m_writeResult = CSerialHidMgr::WriteResult::Sent;
    int m_starts = 0;
    int m_stops = 0;
    CSerialHidMgr::LockResult m_lockResult = CSerialHidMgr::LockResult::Taken;
    std::vector<std::pair<int, int>> m_locks;
    std::vector<int> m_unlocks;
};

using ryn::test::LogCapture;

// The transport under test: records what its virtual operations saw and runs a
// text command channel as the facade does.
class Harness : public CSerialHidMgr
{
public:
    explicit Harness(FakeDevice& device);
    ~Harness() override;

    // Feeds a report from reader `id` through the device layer's read callback.
    static void receive(int id, const Bytes& report);
    // Connects reader `id`, waits for its attach sequence and gives it a version.
    int attach(int id, int payloadMax = 62, const std::string& version = "2.2.9", int kind = 1);

    bool waitReady(int index, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitRemoved(int index, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<int> ready() const;
    std::vector<int> removed() const;
    std::vector<std::string> textMessages() const;
    // The last counts given to onReaderTrouble: without access, silent, held.
    std::array<int, 3> trouble() const;
    bool waitTrouble(const std::array<int, 3>& counts,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::atomic<bool> lockResult{true};
    std::atomic<LockResult> refusal{LockResult::Held}; // the answer while lockResult is false
    std::atomic<int> lastLocked{-1}; // the reader id of the last lock asked for
    std::atomic<bool> collectText{true}; // CheckResponse drains the ring
    // The channel's reply time-out is not checked while set: a test that answers
    // does so in its own time, however long a loaded machine takes.
    std::atomic<bool> holdReplyTimeOut{false};
    std::function<void(int)> onReady; // runs inside onDeviceReady
    TextCommandChannel channel{*this};

    void onDeviceReady(int index) override;
    void onDeviceRemoved(int index) override;
    void CheckResponse(int index) override;
    LockResult lockFirmwareUpgradeLock(int index) override;
    void unlockFirmwareUpgradeLock(int) override {}
    void OnTextMessage(unsigned char* text) override;
    void onReaderTrouble(int noAccess, int silent, int held) override;

protected:
    Clock::time_point OnInputIdle() override;

private:
    FakeDevice& m_device;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<int> m_ready;
    std::vector<int> m_removed;
    std::vector<std::string> m_text;
    std::array<int, 3> m_trouble{};
    long m_idleCount = 0;      // input-thread loops finished
    long m_removedAtIdle = -1; // m_idleCount when the last removal began
};

// Records command callbacks (plain function pointer) for the text channel tests.
struct Reply
{
    int index;
    int status;
    std::string text;
};
class ReplyLog
{
public:
    static void callback(int index, int status, unsigned char* text);
    static std::vector<Reply> replies();
    static bool waitCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    static void clear();
    static std::function<void(const Reply&)> hook; // runs inside the callback
};

} // namespace framingtest
