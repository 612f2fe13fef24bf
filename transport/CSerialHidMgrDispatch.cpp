// Receiving: the frame check, dispatch by code to the handlers that update the
// reader's entry, and reading of the receive ring.

#include "CSerialHidMgr.h"
#include "CSerialHidMgrShared.h"

#include "base/QsLog.h"

#include <cstring>

using ryn::transport::ByteReader;
using ryn::transport::EventType;
using ryn::transport::detail::serHid;
namespace brisel = ryn::transport::brisel;

namespace {

// Text up to the first NUL, at most maxChars characters.
std::string boundedText(const ByteReader& bytes, std::size_t maxChars)
{
    // Stops at the end of the payload, at a NUL byte or at maxChars. u8 gives an empty optional
    // when the index is out of range.
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && text.size() < maxChars; ++i) {
        const auto c = bytes.u8(i);
        if (!c || *c == 0)
            break;
        text.push_back(static_cast<char>(*c));
    }
    return text;
}

} // namespace

void CSerialHidMgr::dispatchFrame(int id, unsigned char* data, int length)
{
    // Frames that fail the check are logged and dropped before the reader lookup.
    if (!brisel::decode(data, length)) {
        logBadMessage(data, length);
        return;
    }
    // The device layer's id is its handle, and it is mapped here to the reader id.
    const int reader = findByHandle(id);
    if (reader < 0) {
        QLOG_ERROR() << "Unknown device id" << id;
        return;
    }
    // A private copy: nothing downstream writes into the device layer's buffer.
    unsigned char frame[brisel::kFrameSize + 1] = {};
    // The copy holds at most kFrameSize bytes in a buffer one byte longer and zero-filled, so its
    // last byte is always zero.
    const int size = length < brisel::kFrameSize ? length : brisel::kFrameSize;
    std::memcpy(frame, data, static_cast<size_t>(size));
    // Only frames that passed the check are kept as the last received message.
    recordReceived(frame, size);
    OnReadBriselMessage(reader, frame, size);
}

void CSerialHidMgr::OnReadBriselMessage(int reader, unsigned char* frame, int length)
{
    // The check runs again on the private copy, so the payload views point into the copy and not
    // into the device buffer.
    const auto view = brisel::decode(frame, length);
    if (!view) {
        logBadMessage(frame, length);
        return;
    }
    switch (view->code) {
    case brisel::kTextMessage: handleTextMessage(view->payload); return;
    case brisel::kSerialNumber: handleSerialNumber(reader, view->payload); return;
    // These two codes are accepted and dropped without being logged as bad messages.
    case brisel::kIgnoredFromReaderFirst:
    case brisel::kIgnoredFromReaderLast: return;
    case brisel::kText: handleText(reader, view->payload); return;
    case brisel::kCreditGrant: handleCreditGrant(reader, view->payload); return;
    case brisel::kSetChannel: handleSetChannel(reader, view->payload); return;
    case brisel::kWindowSize: handleWindowSize(reader, view->payload); return;
    case brisel::kVersionReply: handleVersionReply(reader, view->payload); return;
    default: logBadMessage(frame, length); return;
    }
}

void CSerialHidMgr::logBadMessage(const unsigned char* frame, int length)
{
    QLOG_ERROR() << "SerialHidLib: Bad Msg:" << brisel::badMessageText(frame, length).c_str();
}

void CSerialHidMgr::handleTextMessage(const ByteReader& payload)
{
    // The buffer is one byte longer than the largest payload and zero-filled, so the copied text
    // always ends in a NUL for OnTextMessage.
    unsigned char text[brisel::kMaxPayload + 1] = {};
    payload.copy(0, payload.size(), text); // payload <= 62 bytes after the frame check
    OnTextMessage(text);
}

void CSerialHidMgr::handleSerialNumber(int reader, const ByteReader& payload)
{
    // At most 31 characters. Until a reply arrives the entry keeps the kDefaultSerial set at claim
    // time.
    const std::string serial = boundedText(payload, 31);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry* e = entryLocked(reader);
        if (!e)
            return;
        e->serial = serial;
    }
    QLOG_DEBUG() << ("Received serial [" + serial + "]").c_str();
}

void CSerialHidMgr::handleVersionReply(int reader, const ByteReader& payload)
{
    // The last payload byte gives the reader kind. Values 1 to 4 are kept, and anything else, or
    // an empty payload, becomes 2. Example: the text "1.2.3" followed by byte 7 gives kind 2 and
    // version "1.2.3".
    const auto kindByte = payload.empty() ? std::nullopt : payload.u8(payload.size() - 1);
    const int kind = (kindByte && *kindByte >= 1 && *kindByte <= 4) ? *kindByte : 2;
    const ByteReader text = payload.empty() ? payload : *payload.sub(0, payload.size() - 1);
    const std::string version = boundedText(text, 63);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry* e = entryLocked(reader);
        if (!e)
            return;
        // The kind is updated on every reply, but the version is stored only once per plug.
        e->readerKind = kind;
        if (e->versionKnown)
            return; // only the first reply counts
        e->versionKnown = true;
        e->version = version;
    }
    QLOG_DEBUG() << ("Received version [" + version + "]").c_str();
    // Sent outside m_lock because SendBriselMessage takes the lock in pin. The Ready event is
    // queued only after the first version reply.
    SendBriselMessage(reader, brisel::kOpen, nullptr, 0);
    QueueEvent(static_cast<int>(EventType::Ready), reader);
}

void CSerialHidMgr::handleText(int reader, const ByteReader& payload)
{
    bool overrun;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry* e = entryLocked(reader);
        if (!e || !e->ring)
            return;
        // append reports an overrun. A Data event is queued even then, so the bytes held in the
        // ring are still handed on.
        overrun = e->ring->append(payload.data(), static_cast<int>(payload.size()));
    }
    if (overrun) {
        QLOG_ERROR() << serHid(" : SER_BUFF OVERRUN").c_str();
    }
    QueueEvent(static_cast<int>(EventType::Data), reader);
}

void CSerialHidMgr::handleCreditGrant(int reader, const ByteReader& payload)
{
    // The first payload byte is added to the credits, capped at creditMax. Example: credits 1,
    // creditMax 4 and a grant of 5 give 4. Before any window size, creditMax is 0, so credits end
    // at 0 with the window open, which lets one windowed send through.
    const auto increment = payload.u8(0);
    if (!increment) {
        QLOG_ERROR() << "SerialHidLib: Bad Msg: credit grant without payload";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry* e = entryLocked(reader);
        if (!e)
            return;
        e->credits += *increment;
        if (e->credits > e->creditMax)
            e->credits = e->creditMax;
        e->windowOpen = true;
    }
    // Notified after m_lock is released. This wakes every sender waiting in acquireCredit, and
    // each one checks its own reader again.
    m_windowChanged.notify_all();
}

void CSerialHidMgr::handleWindowSize(int reader, const ByteReader& payload)
{
    // Sets both the count and the maximum. A size of 0 closes the window, so windowed sends wait.
    // A size of kUnlimitedCredits or more turns off flow control for this reader.
    const auto size = payload.u8(0);
    if (!size) {
        QLOG_ERROR() << "SerialHidLib: Bad Msg: window size without payload";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry* e = entryLocked(reader);
        if (!e)
            return;
        e->credits = *size;
        e->creditMax = *size;
        e->windowOpen = *size > 0;
    }
    m_windowChanged.notify_all();
}

void CSerialHidMgr::handleSetChannel(int reader, const ByteReader& payload)
{
    const auto channel = payload.u8(0);
    // Channel 0 is ignored, and the reader keeps its current channel.
    if (!channel || *channel == 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (Entry* e = entryLocked(reader))
        e->channel = *channel;
}

// Reads from the reader's ring under m_lock. An unknown reader, a null buffer or a max of 0 or
// less returns 0 bytes.
int CSerialHidMgr::Read(unsigned char* buffer, int max, int reader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Entry* e = entryLocked(reader);
    if (!e || !buffer || max <= 0)
        return 0;
    return e->ring ? e->ring->read(buffer, max) : 0;
}

int CSerialHidMgr::BytesAvailable(int reader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Entry* e = entryLocked(reader);
    return e && e->ring ? e->ring->available() : 0;
}
