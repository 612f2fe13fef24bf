#pragma once

// The framed message transport: one framed message per report's 64 data bytes,
// a table of up to 12 readers with their receive rings and credit windows, and
// the input thread that turns device-layer events into calls of the virtual
// operations below.
//
// Threads: the device layer's event thread calls cbConnect/cbDisconnect (they only
// queue events); its I/O thread calls cbReadComplete, hence OnReadBriselMessage;
// the input thread runs AddSerHidDevice and every virtual operation but
// OnReadBriselMessage; senders (command sender, download workers) call
// SendBriselMessage, Write, Read and the getters.
// Locks: m_lock guards the reader table (every entry field, the rings, credits),
// the held readers' lock names as last reported and the stopping flag; m_diagLock
// guards the two last-message records. Neither is held while the device layer is
// called or a virtual operation runs.
//
// Readers are addressed above this layer by reader id, which names one plug: the
// table entry it holds (id % kMaxDevices) and how many plugs that entry served
// before it (id / kMaxDevices). An id is never given twice in a run, so an id of
// a reader that left names no reader at all: every operation that takes one fails
// for it (a send as Gone) and nothing reaches the reader that holds its entry now.
// The check is made under m_lock where the id is turned into the reader's device-
// layer id, which the device layer never gives twice either.
//
// A received frame is checked (2 + length byte <= bytes delivered, length byte
// <= 62) where it arrives, before OnReadBriselMessage sees it, so every override
// may trust frame[1] and the payload behind it; the last-received record is also
// kept there, before dispatch. Each stage that reads
// the frame checks it again: the flash layer's override, then this class's
// OnReadBriselMessage, decode it afresh (three decodes per frame in all).
//
// The implementation is cut by concern: CSerialHidMgr.cpp (start and stop),
// CSerialHidMgrReaders/Credit/Dispatch/Diagnostics/Input.cpp, and ZivPort.cpp
// (the device layer's entry points and the static callbacks below).

#include "BriselFrame.h"
#include "EventQueue.h"
#include "ReaderLock.h"
#include "RingBuffer.h"
#include "WriteResult.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The name used inside transport log lines.
const char* getLibraryName();

class CSerialHidMgr
{
public:
    static constexpr int kMaxDevices = 12;
    static constexpr const char* kDefaultSerial = "12345678";
    using LockResult = ryn::transport::LockResult;
    using WriteResult = ryn::transport::WriteResult;

    // The device-layer calls of the transport, replaceable for tests. The default
    // port calls the device access layer's C entry points.
    struct DevicePort
    {
        // Sets the log sink, disables the advisory check, enables the session
        // types and starts the layer with the static callbacks below; returns the
        // start result (1 = success).
        std::function<int(bool useResourceLocks)> start;
        std::function<void()> stop;
        // Gone when the reader has left (the device layer knows at the write).
        std::function<WriteResult(int id, unsigned char* data, int length)> write;
        std::function<bool()> lockDirExists;
        // The reader's lock (its lock file): retries 0 makes one attempt, n > 0 up
        // to n more a second apart (time scale applies). Without a lock function
        // there is nothing to lock: every take succeeds.
        std::function<LockResult(int id, int retries)> lock;
        std::function<void(int id)> unlock;
        // The name of the reader's lock file (empty when unknown): the one identity
        // of a reader whose lock another program holds.
        std::function<std::string(int id)> lockName;
        // At its disconnect: the reader was closed after a failed read or write but
        // stays on the bus (it stopped taking reports; it did not leave). Without
        // this function every disconnect is a leaving.
        std::function<bool(int id)> stillPlugged;
    };
    static DevicePort defaultDevicePort();

    CSerialHidMgr();
    virtual ~CSerialHidMgr();
    CSerialHidMgr(const CSerialHidMgr&) = delete;
    CSerialHidMgr& operator=(const CSerialHidMgr&) = delete;

    // Call before Listen.
    void setDevicePort(DevicePort port);

    // Starts the input thread and the device layer; this object becomes the one
    // the static callbacks reach.
    void Listen();
    // Sends close (code 2) to every reader, stops the device layer, ends the input
    // thread (joined fully), removes every reader and wakes blocked senders with a
    // failure. Listen may be called again afterwards.
    void StopListen();

    // Input thread, event 0: arg = (payload max << 16) + device id. The new reader's
    // id, or -1 (table full, no memory, or the reader's lock could not be taken).
    int AddSerHidDevice(int arg);

    // The number of payload bytes sent (length), or 0 when nothing was sent.
    // Codes 27, 32, 33 wait for send credit (at most 30 waits of 10 s, a ping
    // after each); codes 2, 32, 33 carry the entry's channel.
    int SendBriselMessage(int reader, unsigned char code, const unsigned char* payload, int length);

    // A frame straight to a reader addressed by device-layer id, no credit window
    // (the flash requests); Gone when its reader has left.
    WriteResult SendToHandle(int handle, unsigned char code, const unsigned char* payload, int length);

    // Receive dispatch of a checked frame by code (I/O thread); decodes it again.
    virtual void OnReadBriselMessage(int reader, unsigned char* frame, int length);

    // Moves at most max bytes out of the reader's receive ring.
    int Read(unsigned char* buffer, int max, int reader);
    int BytesAvailable(int reader);
    // Text as code-32 frames of at most the payload maximum; the bytes sent.
    // *outcome, when given: Sent when all of them went out, else why not (Gone
    // when the reader has left, also when no reader has that id).
    int Write(const unsigned char* data, int length, int reader, WriteResult* outcome = nullptr);

    void QueueEvent(int type, int argument);
    // Ends the input thread's current wait (a derived class has a new deadline).
    void WakeInputThread();

    // True while the reader with this id is in the table.
    bool IsAttached(int reader);
    // The table entry of the reader with this device-layer id, else -1 (logged).
    int TranslateDeviceIdToTableIndex(int id);

    // Copies taken under the lock; -1 / nothing for a reader that is not attached.
    // The reader's device-layer id.
    int GetDeviceHandle(int reader);
    // Handle and payload maximum of one reader, read together.
    bool GetReader(int reader, int& handle, int& payloadMax);
    // kind 1: the version text; any other kind "FEATURE UNIMPLEMENTED".
    std::optional<std::string> GetDeviceString(int reader, int kind);
    std::optional<std::string> GetSerialNumber(int reader);
    // The name of the reader's lock file, as the device layer gave it at attach
    // (empty when it had none).
    std::optional<std::string> GetLockName(int reader);
    // The lock names of the readers whose lock another program holds (the held
    // list as onReaderTrouble last counted it); any thread.
    std::vector<std::string> HeldLockNames();

    // A snapshot of one reader's entry, for diagnostics and tests.
    struct EntryState
    {
        int index = -1; // the table entry
        int handle = 0;
        int payloadMax = 0;
        int channel = 0;
        int credits = 0;
        int creditMax = 0;
        bool windowOpen = false;
        int readerKind = 0;
        int bytesAvailable = 0;
        bool versionKnown = false;
    };
    std::optional<EntryState> entryState(int reader);

    void logLastMessages();

    // Virtual operations (called on the input thread unless noted), by reader id.
    virtual void onDeviceReady(int reader) = 0;
    virtual void onDeviceRemoved(int reader) = 0;
    virtual void CheckResponse(int reader) = 0;
    // Takes the device-layer lock of the reader within a bounded wait, and says
    // why when it could not. At attach a reader whose lock another program holds
    // is offered again every 5 s (time scale applies) through
    // tryFirmwareUpgradeLock until it is served, leaves, or its lock gives another
    // answer; one refused for any other cause, at attach or at an offer, is logged
    // once and left alone.
    virtual LockResult lockFirmwareUpgradeLock(int reader) = 0;
    // One attempt at the reader's lock, without waiting (input thread). By default
    // lockFirmwareUpgradeLock, for transports whose lock never waits.
    virtual LockResult tryFirmwareUpgradeLock(int reader);
    virtual void unlockFirmwareUpgradeLock(int reader) = 0;
    // Code 3 text, terminated inside a private copy (I/O thread).
    virtual void OnTextMessage(unsigned char* text) = 0;
    // Readers on the bus that cannot be used: nodes this user may not open and
    // readers that never answered (the device layer's counts), and readers whose
    // lock another program holds (the held list). Called whenever one of the
    // counts changes. By default ignored.
    virtual void onReaderTrouble(int noAccess, int silent, int held);

    // Host callbacks given to the device layer.
    static void cbConnect(int sessionType, int id, int payloadLength);
    static void cbDisconnect(int id);
    static void cbReadComplete(int id, unsigned char* data, int length);
    static void cbError(int id, int code);
    static void cbWriteComplete(int id, int status, unsigned char* data);
    static void cbReaderTrouble(int noAccess, int silent);
    static void zivLogCallback(int level, const char* module, const char* function,
                               const char* format, va_list arguments);

protected:
    // Called by the input thread on every wake-up, after the queued events; returns
    // when it next needs to be called (the default: no need).
    virtual std::chrono::steady_clock::time_point OnInputIdle();

    // Sleeps on the input thread; false when the transport stopped meanwhile.
    bool sleepUnlessStopping(std::chrono::milliseconds duration);

    // At a reader's removal, by device-layer id: it stopped taking reports but
    // stays on the bus (the device layer closed it), so it did not leave.
    bool deviceStillPlugged(int handle);

    // The reader's lock through the device port, by device-layer id.
    LockResult lockHandle(int handle, int retries);
    void unlockHandle(int handle);

private:
    struct Entry
    {
        int readerId = -1; // of the plug served; -1 while the entry is free
        int plugs = 0;     // plugs this entry has served, the one served included
        int handle = 0;
        int payloadMax = 0;
        int channel = 0;
        std::unique_ptr<ryn::transport::RingBuffer> ring;
        int credits = 0;
        int creditMax = 0;
        bool windowOpen = false;
        bool versionKnown = false;
        std::string version;
        std::string serial;
        std::string lockName;
        int readerKind = 0;
    };
    // What a sender pinned when it looked its reader up.
    struct Target
    {
        int readerId = -1;
        int handle = 0;
        int payloadMax = 0;
        int channel = 0;
    };
    struct LastMessage
    {
        std::vector<unsigned char> bytes;
        int code = -1;
        // Wall-clock milliseconds since the epoch, 0 before the first message. A
        // plain count on the per-chunk path; local time text only when logged.
        int64_t msSinceEpoch = 0;
    };
    // Which way the last frame went; the log shows the number.
    enum class LastDirection { None = 0, Sent = 1, Received = 2 };

    // The entry of the reader with this id, or null when it is not attached (m_lock held).
    Entry* entryLocked(int reader);
    const Entry* entryLocked(int reader) const;
    // One text field of a reader's entry, copied under the lock; nothing once it left.
    std::optional<std::string> entryText(int reader, std::string Entry::*field);
    bool pin(int reader, Target& target);
    bool stillServed(const Target& target) const;
    WriteResult sendPinned(Target target, unsigned char code, const unsigned char* payload, int length);
    // Why a pinned reader is no longer served: the transport stops, or it left
    // (m_lock held).
    WriteResult unservedWriteResult() const;
    WriteResult acquireCredit(const Target& target);
    void sendPing(const Target& target);
    WriteResult writeFrame(int handle, unsigned char code, ryn::transport::brisel::Frame& frame, int size);
    void recordSent(unsigned char code, const unsigned char* frame, int size);
    void recordReceived(const unsigned char* frame, int size);
    int findFreeLocked() const;
    // Takes a free entry for device `arg`; the new reader's id, or -1.
    int claimEntry(int arg, const std::string& lockName);
    std::string deviceLockName(int id);
    void startAttach(int reader);
    void leaveUnserved(int arg, const std::string& lockName, LockResult result);
    std::chrono::steady_clock::time_point offerHeldReaders();
    void dropHeldReader(size_t position);
    void reportReaderTrouble();
    void freeEntry(int reader);
    void removeReader(int reader);
    void sendCloseToAll();
    void removeAllReaders();

    void dispatchFrame(int id, unsigned char* data, int length);
    void handleVersionReply(int reader, const ryn::transport::ByteReader& payload);
    void handleSerialNumber(int reader, const ryn::transport::ByteReader& payload);
    void handleText(int reader, const ryn::transport::ByteReader& payload);
    void handleTextMessage(const ryn::transport::ByteReader& payload);
    void handleCreditGrant(int reader, const ryn::transport::ByteReader& payload);
    void handleWindowSize(int reader, const ryn::transport::ByteReader& payload);
    void handleSetChannel(int reader, const ryn::transport::ByteReader& payload);
    void logBadMessage(const unsigned char* frame, int length);

    void inputThreadProc();
    void stopInputThread();
    void handleEvent(const ryn::transport::TransportEvent& event);
    void handleGone(int deviceId);
    // The id of the reader with this device-layer id, or -1.
    int findByHandle(int id);

    DevicePort m_port;

    mutable std::mutex m_lock;
    std::condition_variable m_windowChanged; // credits, removal or stop (with m_lock)
    std::array<Entry, kMaxDevices> m_entries;
    bool m_stopping = false;

    std::mutex m_diagLock;
    LastMessage m_lastReceived;
    LastMessage m_lastSent;
    LastDirection m_lastDirection = LastDirection::None;

    // Readers whose lock another program held at attach, with the attempts made
    // and when the next is due. Input thread only (and Listen/StopListen while it
    // does not run).
    struct HeldReader
    {
        int arg = 0;
        std::string lockName;
        int attempts = 0;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<HeldReader> m_heldReaders;
    // The held list's lock names as last reported, for other threads (m_lock).
    std::vector<std::string> m_heldLockNames;
    // Device-layer ids of the readers left alone for any other cause (gone,
    // failed, stopped), at attach or at an offer, until they leave. Input thread
    // only, as above.
    std::vector<int> m_unservedReaders;
    // The device layer's last counts of readers it cannot use. Input thread only,
    // as above.
    int m_readersWithoutAccess = 0;
    int m_silentReaders = 0;

    ryn::transport::EventQueue m_queue;
    std::atomic<bool> m_running{false};
    std::thread m_inputThread;
};
