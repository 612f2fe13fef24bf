#include "CSerialHidMgr.h"

#include "HexDisplay.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using namespace std::chrono_literals;
using ryn::transport::ByteReader;
using ryn::transport::EventType;
using ryn::transport::RingBuffer;
using ryn::transport::TransportEvent;
namespace brisel = ryn::transport::brisel;

namespace {

// The transport the device layer's callbacks reach.
std::atomic<CSerialHidMgr*> s_transport{nullptr};

constexpr int kUnlimitedCredits = 5;
constexpr int kMaxCreditWaits = 30;
constexpr auto kCreditWait = 10000ms;
constexpr auto kAttachStep = 500ms;
constexpr auto kInputWake = 1000ms;
// A reader whose lock another program held at attach is offered again at this pace.
constexpr auto kHeldReaderPace = 5000ms;

// Text up to the first NUL, at most maxChars characters.
std::string boundedText(const ByteReader& bytes, std::size_t maxChars)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && text.size() < maxChars; ++i) {
        const auto c = bytes.u8(i);
        if (!c || *c == 0)
            break;
        text.push_back(static_cast<char>(*c));
    }
    return text;
}

// The wall clock as a plain count: a time zone lookup per chunk costs more than
// the rest of the chunk's host work.
int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Local time text of a last-message record; empty when there was none.
QString localTimeText(int64_t msSinceEpoch)
{
    if (msSinceEpoch == 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// "SerHid FWUpdateLib" followed by text: the shape of the transport's own lines.
std::string serHid(const char* text, const char* prefix = "SerHid ")
{
    return std::string(prefix) + getLibraryName() + text;
}

} // namespace

const char* getLibraryName()
{
    return "FWUpdateLib";
}

CSerialHidMgr::CSerialHidMgr()
    : m_port(defaultDevicePort())
{
}

CSerialHidMgr::~CSerialHidMgr()
{
    // A derived class that listened has stopped already (StopListen calls virtual
    // operations); here only the threads are ended, without calling anyone.
    if (m_inputThread.joinable()) {
        if (m_port.stop)
            m_port.stop();
        stopInputThread();
    }
    CSerialHidMgr* self = this;
    s_transport.compare_exchange_strong(self, nullptr);
}

void CSerialHidMgr::setDevicePort(DevicePort port)
{
    m_port = std::move(port);
}

// ---------------------------------------------------------------------------
// Start and stop

void CSerialHidMgr::Listen()
{
    if (m_inputThread.joinable()) {
        QLOG_WARN() << "Already listening";
        return;
    }
    m_queue.clear();
    m_heldReaders.clear();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = false;
    }
    m_running = true;
    s_transport = this;
    m_inputThread = std::thread(&CSerialHidMgr::inputThreadProc, this);

    QLOG_DEBUG() << "Starting up the ZIV interface";
    const bool useResourceLocks = m_port.lockDirExists && m_port.lockDirExists();
    if (!useResourceLocks) {
        QLOG_WARN() << "No lock directory, running without file based resource locks";
    }
    if (!m_port.start || m_port.start(useResourceLocks) != 1) {
        QLOG_ERROR() << "Unable to initialize HID interface";
    }
}

void CSerialHidMgr::StopListen()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true; // blocked senders give up
    }
    m_windowChanged.notify_all();
    sendCloseToAll();
    if (m_port.stop)
        m_port.stop();
    stopInputThread();
    removeAllReaders();
    m_queue.clear();
    m_heldReaders.clear();
    QLOG_DEBUG() << "Shutting down all things HID";
}

void CSerialHidMgr::sendCloseToAll()
{
    for (int index = 0; index < kMaxDevices; ++index) {
        Target target;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const Entry& e = m_entries[static_cast<size_t>(index)];
            if (!e.used)
                continue;
            target = {index, e.generation, e.handle, e.payloadMax, e.channel};
        }
        const unsigned char channel = static_cast<unsigned char>(target.channel);
        brisel::Frame frame;
        const int size = brisel::encode(brisel::kClose, target.channel, &channel, 1, frame);
        recordSent(brisel::kClose, frame.data(), size);
        // A reader whose lock this process does not hold refuses the write: it has
        // nothing of ours to close.
        if (!m_port.write || !m_port.write(target.handle, frame.data(), size)) {
            QLOG_DEBUG() << "Close not sent to reader" << index;
        }
    }
}

// After the input thread ended: removal callbacks run on the caller's thread.
void CSerialHidMgr::removeAllReaders()
{
    for (int index = 0; index < kMaxDevices; ++index) {
        bool used;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            used = m_entries[static_cast<size_t>(index)].used;
        }
        if (used)
            removeReader(index);
    }
}

void CSerialHidMgr::stopInputThread()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        m_stopping = true;
    }
    m_queue.wake();
    m_windowChanged.notify_all();
    if (!m_inputThread.joinable())
        return;
    if (m_inputThread.get_id() == std::this_thread::get_id()) {
        QLOG_ERROR() << "StopListen called on the input thread; not waiting for it";
        m_inputThread.detach();
        return;
    }
    m_inputThread.join();
}

// ---------------------------------------------------------------------------
// Reader table

int CSerialHidMgr::resolveLocked(int index) const
{
    if (index < 0 || index >= kMaxDevices)
        return -1;
    if (index == 0 && !m_entries[0].used) {
        for (int i = 1; i < kMaxDevices; ++i)
            if (m_entries[static_cast<size_t>(i)].used)
                return i;
        return -1;
    }
    return m_entries[static_cast<size_t>(index)].used ? index : -1;
}

int CSerialHidMgr::ResolveIndex(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return resolveLocked(index);
}

bool CSerialHidMgr::pin(int index, Target& target)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    if (resolved < 0)
        return false;
    const Entry& e = m_entries[static_cast<size_t>(resolved)];
    target = {resolved, e.generation, e.handle, e.payloadMax, e.channel};
    return true;
}

bool CSerialHidMgr::stillServed(const Target& target) const
{
    const Entry& e = m_entries[static_cast<size_t>(target.index)];
    return !m_stopping && e.used && e.generation == target.generation;
}

int CSerialHidMgr::findFreeLocked() const
{
    for (int i = 0; i < kMaxDevices; ++i)
        if (!m_entries[static_cast<size_t>(i)].used)
            return i;
    return -1;
}

int CSerialHidMgr::findByHandle(int id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (int i = 0; i < kMaxDevices; ++i) {
        const Entry& e = m_entries[static_cast<size_t>(i)];
        if (e.used && e.handle == id)
            return i;
    }
    return -1;
}

int CSerialHidMgr::TranslateDeviceIdToTableIndex(int id)
{
    const int index = findByHandle(id);
    if (index < 0) {
        QLOG_ERROR() << "TranslateDeviceIdToTableIndex: error no device found";
    }
    return index;
}

int CSerialHidMgr::GetDeviceHandle(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    return resolved < 0 ? -1 : m_entries[static_cast<size_t>(resolved)].handle;
}

int CSerialHidMgr::GetPayloadMax(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    return resolved < 0 ? 0 : m_entries[static_cast<size_t>(resolved)].payloadMax;
}

bool CSerialHidMgr::GetReader(int index, int& handle, int& payloadMax)
{
    Target target;
    if (!pin(index, target))
        return false;
    handle = target.handle;
    payloadMax = target.payloadMax;
    return true;
}

std::optional<std::string> CSerialHidMgr::GetDeviceString(int index, int kind)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    if (resolved < 0)
        return std::nullopt;
    if (kind != 1)
        return std::string("FEATURE UNIMPLEMENTED");
    return m_entries[static_cast<size_t>(resolved)].version;
}

std::optional<std::string> CSerialHidMgr::GetSerialNumber(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    if (resolved < 0)
        return std::nullopt;
    return m_entries[static_cast<size_t>(resolved)].serial;
}

std::optional<CSerialHidMgr::EntryState> CSerialHidMgr::entryState(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    if (resolved < 0)
        return std::nullopt;
    const Entry& e = m_entries[static_cast<size_t>(resolved)];
    EntryState s;
    s.index = resolved;
    s.handle = e.handle;
    s.payloadMax = e.payloadMax;
    s.channel = e.channel;
    s.credits = e.credits;
    s.creditMax = e.creditMax;
    s.windowOpen = e.windowOpen;
    s.readerKind = e.readerKind;
    s.bytesAvailable = e.ring ? e.ring->available() : 0;
    s.versionKnown = e.versionKnown;
    return s;
}

int CSerialHidMgr::AddSerHidDevice(int arg)
{
    const int index = claimEntry(arg);
    if (index < 0)
        return -1;
    if (!lockFirmwareUpgradeLock(index)) {
        freeEntry(index);
        QLOG_WARN() << "Reader lock of device" << (arg & 0xffff) << "held by another program; offering the reader again every"
                    << std::chrono::duration_cast<std::chrono::seconds>(kHeldReaderPace).count() << "s";
        m_heldReaders.push_back({arg, 1, std::chrono::steady_clock::now() + ryn::scaled(kHeldReaderPace)});
        return -1;
    }
    startAttach(index);
    return index;
}

int CSerialHidMgr::claimEntry(int arg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int index = findFreeLocked();
    if (index < 0) {
        QLOG_ERROR() << serHid(": AddSerHidDevice - no free entry, device").c_str() << (arg & 0xffff)
                     << "not served";
        return -1;
    }
    Entry& e = m_entries[static_cast<size_t>(index)];
    try {
        e.ring = std::make_unique<RingBuffer>();
    } catch (const std::bad_alloc&) {
        QLOG_ERROR() << serHid(" AddSerHidDevice - Failed to allocate serBuff", "SerHid").c_str();
        return -1;
    }
    e.used = true;
    ++e.generation;
    e.handle = arg & 0xffff;
    e.payloadMax = arg >> 16;
    e.channel = 0;
    e.credits = 1;
    e.creditMax = 0;
    e.windowOpen = false;
    e.versionKnown = false;
    e.version.clear();
    e.serial = kDefaultSerial;
    e.readerKind = 0;
    return index;
}

void CSerialHidMgr::startAttach(int index)
{
    SendBriselMessage(index, brisel::kPing, nullptr, 0);
    QLOG_DEBUG() << "Delay before sending version request";
    if (!sleepUnlessStopping(ryn::scaled(kAttachStep)))
        return;
    SendBriselMessage(index, brisel::kVersionRequest, nullptr, 0);
    if (!sleepUnlessStopping(ryn::scaled(kAttachStep)))
        return;
    SendBriselMessage(index, brisel::kAfterVersion, nullptr, 0);
}

// One attempt, without waiting, per held reader that is due: the input thread
// never blocks on another program's lock. Returns when the next one is due.
std::chrono::steady_clock::time_point CSerialHidMgr::offerHeldReaders()
{
    auto next = std::chrono::steady_clock::time_point::max();
    for (size_t i = 0; i < m_heldReaders.size() && m_running;) {
        HeldReader& held = m_heldReaders[i];
        const auto now = std::chrono::steady_clock::now();
        if (held.due > now) {
            next = std::min(next, held.due);
            ++i;
            continue;
        }
        const int id = held.arg & 0xffff;
        ++held.attempts;
        QLOG_INFO() << "Trying the reader lock of device" << id << "again, attempt" << held.attempts;
        const int index = claimEntry(held.arg);
        if (index >= 0 && tryFirmwareUpgradeLock(index)) {
            m_heldReaders.erase(m_heldReaders.begin() + static_cast<std::ptrdiff_t>(i));
            QLOG_INFO() << "Reader lock of device" << id << "is free; serving the reader";
            startAttach(index);
            continue;
        }
        if (index >= 0)
            freeEntry(index);
        held.due = now + ryn::scaled(kHeldReaderPace);
        next = std::min(next, held.due);
        ++i;
    }
    return next;
}

bool CSerialHidMgr::tryFirmwareUpgradeLock(int index)
{
    return lockFirmwareUpgradeLock(index);
}

void CSerialHidMgr::freeEntry(int index)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry& e = m_entries[static_cast<size_t>(index)];
        e.used = false;
        ++e.generation;
        e.ring.reset();
        e.windowOpen = false;
        e.credits = 0;
    }
    m_windowChanged.notify_all(); // senders waiting on this reader give up
}

void CSerialHidMgr::removeReader(int index)
{
    onDeviceRemoved(index);
    freeEntry(index);
}

bool CSerialHidMgr::sleepUnlessStopping(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return !m_windowChanged.wait_for(lock, duration, [this] { return m_stopping || !m_running.load(); });
}

// ---------------------------------------------------------------------------
// Sending

int CSerialHidMgr::SendBriselMessage(int index, unsigned char code, const unsigned char* payload, int length)
{
    Target target;
    if (!pin(index, target))
        return 0;
    return sendPinned(target, code, payload, length);
}

int CSerialHidMgr::sendPinned(Target target, unsigned char code, const unsigned char* payload, int length)
{
    if (length > target.payloadMax) {
        QLOG_ERROR() << "Attempt to send message" << length << "larger than payload max" << target.payloadMax;
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock); // the channel may have changed since pinning
        const Entry& e = m_entries[static_cast<size_t>(target.index)];
        if (!e.used || e.generation != target.generation)
            return 0;
        target.channel = e.channel;
    }
    brisel::Frame frame;
    const int size = brisel::encode(code, target.channel, payload, length, frame);
    if (size == 0) {
        QLOG_ERROR() << "SendBriselMessage: bad payload length" << length;
        return 0;
    }
    if (brisel::isWindowed(code) && !acquireCredit(target))
        return 0;
    return writeFrame(target.handle, code, frame, size) ? length : 0;
}

bool CSerialHidMgr::SendToHandle(int handle, unsigned char code, const unsigned char* payload, int length)
{
    brisel::Frame frame;
    const int size = brisel::encode(code, 0, payload, length, frame);
    if (size == 0) {
        QLOG_ERROR() << "SendToHandle: bad payload length" << length;
        return false;
    }
    return writeFrame(handle, code, frame, size);
}

bool CSerialHidMgr::acquireCredit(const Target& target)
{
    std::unique_lock<std::mutex> lock(m_lock);
    Entry& e = m_entries[static_cast<size_t>(target.index)];
    for (int timedOut = 0;;) {
        if (!stillServed(target))
            return false;
        if (e.credits >= kUnlimitedCredits)
            return true; // no flow control
        if (e.windowOpen) {
            if (--e.credits <= 0) {
                e.credits = 0;
                e.windowOpen = false;
            }
            return true;
        }
        if (timedOut == kMaxCreditWaits) {
            QLOG_ERROR() << serHid(": sendBriselMessage: Max Ping Retries - giving up").c_str();
            return false;
        }
        const bool changed = m_windowChanged.wait_for(lock, ryn::scaled(kCreditWait), [&] {
            return !stillServed(target) || e.windowOpen || e.credits >= kUnlimitedCredits;
        });
        if (!changed) {
            ++timedOut;
            lock.unlock();
            sendPing(target);
            lock.lock();
        }
    }
}

void CSerialHidMgr::sendPing(const Target& target)
{
    brisel::Frame frame;
    brisel::encode(brisel::kPing, 0, nullptr, 0, frame);
    if (m_port.write)
        m_port.write(target.handle, frame.data(), target.payloadMax + 2);
}

bool CSerialHidMgr::writeFrame(int handle, unsigned char code, brisel::Frame& frame, int size)
{
    recordSent(code, frame.data(), size);
    if (!m_port.write || !m_port.write(handle, frame.data(), size)) {
        QLOG_ERROR() << "Error sending report cmd:" << code;
        logLastMessages();
        return false;
    }
    return true;
}

int CSerialHidMgr::Write(const unsigned char* data, int length, int deviceIndex)
{
    // One reader for the whole text, even if index 0 comes to stand for another.
    Target target;
    if (!data || !pin(deviceIndex, target))
        return 0;
    int total = 0;
    while (total < length) {
        const int piece = length - total < target.payloadMax ? length - total : target.payloadMax;
        const int sent = sendPinned(target, brisel::kText, data + total, piece);
        total += sent;
        if (sent < piece)
            break;
    }
    return total;
}

// ---------------------------------------------------------------------------
// Receiving

void CSerialHidMgr::dispatchFrame(int id, unsigned char* data, int length)
{
    if (!brisel::decode(data, length)) {
        logBadMessage(data, length);
        return;
    }
    const int index = findByHandle(id);
    if (index < 0) {
        QLOG_ERROR() << "Unknown device id" << id;
        return;
    }
    // A private copy: nothing downstream writes into the device layer's buffer.
    unsigned char frame[brisel::kFrameSize + 1] = {};
    const int size = length < brisel::kFrameSize ? length : brisel::kFrameSize;
    std::memcpy(frame, data, static_cast<size_t>(size));
    recordReceived(frame, size);
    OnReadBriselMessage(index, frame, size);
}

void CSerialHidMgr::OnReadBriselMessage(int index, unsigned char* frame, int length)
{
    const auto view = brisel::decode(frame, length);
    if (!view) {
        logBadMessage(frame, length);
        return;
    }
    switch (view->code) {
    case brisel::kTextMessage: handleTextMessage(view->payload); return;
    case brisel::kSerialNumber: handleSerialNumber(index, view->payload); return;
    case brisel::kIgnored11:
    case brisel::kIgnored12: return;
    case brisel::kText: handleText(index, view->payload); return;
    case brisel::kCreditGrant: handleCreditGrant(index, view->payload); return;
    case brisel::kSetChannel: handleSetChannel(index, view->payload); return;
    case brisel::kWindowSize: handleWindowSize(index, view->payload); return;
    case brisel::kVersionReply: handleVersionReply(index, view->payload); return;
    default: logBadMessage(frame, length); return;
    }
}

void CSerialHidMgr::logBadMessage(const unsigned char* frame, int length)
{
    QLOG_ERROR() << "SerialHidLib: Bad Msg:" << brisel::badMessageText(frame, length).c_str();
}

void CSerialHidMgr::handleTextMessage(const ByteReader& payload)
{
    unsigned char text[brisel::kMaxPayload + 1] = {};
    payload.copy(0, payload.size(), text); // payload <= 62 bytes after the frame check
    OnTextMessage(text);
}

void CSerialHidMgr::handleSerialNumber(int index, const ByteReader& payload)
{
    const std::string serial = boundedText(payload, 31);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry& e = m_entries[static_cast<size_t>(index)];
        if (!e.used)
            return;
        e.serial = serial;
    }
    QLOG_DEBUG() << ("Received serial [" + serial + "]").c_str();
}

void CSerialHidMgr::handleVersionReply(int index, const ByteReader& payload)
{
    const auto kindByte = payload.empty() ? std::nullopt : payload.u8(payload.size() - 1);
    const int kind = (kindByte && *kindByte >= 1 && *kindByte <= 4) ? *kindByte : 2;
    const ByteReader text = payload.empty() ? payload : *payload.sub(0, payload.size() - 1);
    const std::string version = boundedText(text, 63);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry& e = m_entries[static_cast<size_t>(index)];
        if (!e.used)
            return;
        e.readerKind = kind;
        if (e.versionKnown)
            return; // only the first reply counts
        e.versionKnown = true;
        e.version = version;
    }
    QLOG_DEBUG() << ("Received version [" + version + "]").c_str();
    SendBriselMessage(index, brisel::kOpen, nullptr, 0);
    QueueEvent(static_cast<int>(EventType::Ready), index);
}

void CSerialHidMgr::handleText(int index, const ByteReader& payload)
{
    bool overrun;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry& e = m_entries[static_cast<size_t>(index)];
        if (!e.used || !e.ring)
            return;
        overrun = e.ring->append(payload.data(), static_cast<int>(payload.size()));
    }
    if (overrun) {
        QLOG_ERROR() << serHid(" : SER_BUFF OVERRUN").c_str();
    }
    QueueEvent(static_cast<int>(EventType::Data), index);
}

void CSerialHidMgr::handleCreditGrant(int index, const ByteReader& payload)
{
    const auto increment = payload.u8(0);
    if (!increment) {
        QLOG_ERROR() << "SerialHidLib: Bad Msg: credit grant without payload";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry& e = m_entries[static_cast<size_t>(index)];
        if (!e.used)
            return;
        e.credits += *increment;
        if (e.credits > e.creditMax)
            e.credits = e.creditMax;
        e.windowOpen = true;
    }
    m_windowChanged.notify_all();
}

void CSerialHidMgr::handleWindowSize(int index, const ByteReader& payload)
{
    const auto size = payload.u8(0);
    if (!size) {
        QLOG_ERROR() << "SerialHidLib: Bad Msg: window size without payload";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry& e = m_entries[static_cast<size_t>(index)];
        if (!e.used)
            return;
        e.credits = *size;
        e.creditMax = *size;
        e.windowOpen = *size > 0;
    }
    m_windowChanged.notify_all();
}

void CSerialHidMgr::handleSetChannel(int index, const ByteReader& payload)
{
    const auto channel = payload.u8(0);
    if (!channel || *channel == 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    Entry& e = m_entries[static_cast<size_t>(index)];
    if (e.used)
        e.channel = *channel;
}

int CSerialHidMgr::Read(unsigned char* buffer, int max, int index)
{
    bool trashed = false;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int resolved = resolveLocked(index);
        if (resolved < 0 || !buffer || max <= 0)
            return 0;
        Entry& e = m_entries[static_cast<size_t>(resolved)];
        if (!e.ring)
            return 0;
        count = e.ring->read(buffer, max, &trashed);
    }
    if (trashed) {
        QLOG_ERROR() << serHid(": ERROR bytesAvailable has been trashed").c_str();
    }
    return count;
}

int CSerialHidMgr::BytesAvailable(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    if (resolved < 0)
        return 0;
    const Entry& e = m_entries[static_cast<size_t>(resolved)];
    return e.ring ? e.ring->available() : 0;
}

// ---------------------------------------------------------------------------
// Diagnostics

void CSerialHidMgr::recordSent(unsigned char code, const unsigned char* frame, int size)
{
    std::lock_guard<std::mutex> lock(m_diagLock);
    m_lastSent.bytes.assign(frame, frame + size);
    m_lastSent.code = code;
    m_lastSent.msSinceEpoch = wallClockMs();
    m_direction = 1;
}

void CSerialHidMgr::recordReceived(const unsigned char* frame, int size)
{
    std::lock_guard<std::mutex> lock(m_diagLock);
    m_lastReceived.bytes.assign(frame, frame + size);
    m_lastReceived.code = frame[0] & 0x3f;
    m_lastReceived.msSinceEpoch = wallClockMs();
    m_direction = 2;
}

void CSerialHidMgr::logLastMessages()
{
    LastMessage in, out;
    int direction;
    {
        std::lock_guard<std::mutex> lock(m_diagLock);
        in = m_lastReceived;
        out = m_lastSent;
        direction = m_direction;
    }
    QLOG_ERROR() << qPrintable(QStringLiteral("Last in %1 @ %2").arg(in.code).arg(localTimeText(in.msSinceEpoch)));
    QLOG_ERROR() << qPrintable(QStringLiteral("Last out %1 @ %2").arg(out.code).arg(localTimeText(out.msSinceEpoch)));
    QLOG_ERROR() << qPrintable(QStringLiteral("Direction %1").arg(direction));
    if (in.bytes.empty()) {
        QLOG_ERROR() << "Nothing received";
    }
    else
        hexdisplay("Last received", in.bytes.data(), static_cast<int>(in.bytes.size()), 0);
    if (out.bytes.empty()) {
        QLOG_ERROR() << "Nothing sent";
    }
    else
        hexdisplay("Last Sent", out.bytes.data(), static_cast<int>(out.bytes.size()), 0);
}

// ---------------------------------------------------------------------------
// Input thread

void CSerialHidMgr::QueueEvent(int type, int argument)
{
    m_queue.push({static_cast<EventType>(type), argument});
}

void CSerialHidMgr::WakeInputThread()
{
    m_queue.wake();
}

std::chrono::steady_clock::time_point CSerialHidMgr::OnInputIdle()
{
    return std::chrono::steady_clock::time_point::max();
}

void CSerialHidMgr::inputThreadProc()
{
    QLOG_DEBUG() << "Input Thread starting";
    while (m_running) {
        for (const TransportEvent& event : m_queue.take()) {
            if (!m_running)
                break;
            handleEvent(event);
        }
        if (!m_running)
            break;
        const auto held = offerHeldReaders();
        const auto next = std::min(OnInputIdle(), held);
        const auto wake = std::chrono::steady_clock::now() + ryn::scaled(kInputWake);
        m_queue.waitUntil(next < wake ? next : wake);
    }
    QLOG_DEBUG() << "Input Thread exiting";
}

void CSerialHidMgr::handleEvent(const TransportEvent& event)
{
    switch (event.type) {
    case EventType::Connect:
        AddSerHidDevice(event.argument);
        return;
    case EventType::Ready:
        if (ResolveIndex(event.argument) == event.argument) {
            QLOG_DEBUG() << "Let state machine know new device";
            onDeviceReady(event.argument);
        }
        return;
    case EventType::Gone:
        handleGone(event.argument);
        return;
    case EventType::Data:
        if (ResolveIndex(event.argument) == event.argument && BytesAvailable(event.argument) > 0)
            CheckResponse(event.argument);
        return;
    }
}

void CSerialHidMgr::handleGone(int deviceId)
{
    const int index = findByHandle(deviceId);
    if (index >= 0) {
        removeReader(index);
        return;
    }
    const auto held = std::find_if(m_heldReaders.begin(), m_heldReaders.end(),
                                   [deviceId](const HeldReader& r) { return (r.arg & 0xffff) == deviceId; });
    if (held != m_heldReaders.end()) {
        m_heldReaders.erase(held);
        QLOG_INFO() << "Device" << deviceId << "left while another program held its lock";
        return;
    }
    QLOG_ERROR() << "Unknown device id" << deviceId;
}

// ---------------------------------------------------------------------------
// Device-layer callbacks

void CSerialHidMgr::cbConnect(int sessionType, int id, int payloadLength)
{
    CSerialHidMgr* self = s_transport.load();
    if (!self)
        return;
    if (payloadLength < 1 || payloadLength > brisel::kMaxPayload || id < 0 || id > 0xffff) {
        QLOG_ERROR() << "invalid payload length" << payloadLength;
        return;
    }
    self->QueueEvent(static_cast<int>(EventType::Connect), (payloadLength << 16) + id);
}

void CSerialHidMgr::cbDisconnect(int id)
{
    // Translated on the input thread, after any connect still queued for it.
    if (CSerialHidMgr* self = s_transport.load())
        self->QueueEvent(static_cast<int>(EventType::Gone), id);
}

void CSerialHidMgr::cbReadComplete(int id, unsigned char* data, int length)
{
    if (CSerialHidMgr* self = s_transport.load())
        self->dispatchFrame(id, data, length);
}

void CSerialHidMgr::cbError(int id, int code)
{
    CSerialHidMgr* self = s_transport.load();
    if (self && self->findByHandle(id) >= 0) {
        QLOG_ERROR() << "HID Error device id" << id << ", error" << code;
    }
    else {
        QLOG_ERROR() << "Unknown device id" << id;
    }
}

void CSerialHidMgr::cbWriteComplete(int, int, unsigned char*)
{
}

void CSerialHidMgr::zivLogCallback(int level, const char* module, const char* function,
                                   const char* format, va_list arguments)
{
    static const int levels[] = {QsLogging::DebugLevel, QsLogging::InfoLevel, QsLogging::WarnLevel,
                                 QsLogging::ErrorLevel};
    if (level < 0 || level > 3 || QsLogging::LogManager::instance().level() > levels[level])
        return;
    char line[1024];
    int used = std::snprintf(line, sizeof line, "%s:%s - ", module ? module : "", function ? function : "");
    if (used < 0)
        used = 0;
    if (used < static_cast<int>(sizeof line) - 1 && format)
        std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, arguments);
    size_t end = std::strlen(line);
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r'))
        line[--end] = '\0';
    switch (level) {
    case 0: QLOG_DEBUG() << line; break;
    case 1: QLOG_INFO() << line; break;
    case 2: QLOG_WARN() << line; break;
    default: QLOG_ERROR() << line; break;
    }
}
