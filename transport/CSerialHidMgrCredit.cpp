// Sending: frames to a pinned reader, the credit window of the windowed codes,
// and text written as a run of text frames.

#include "CSerialHidMgr.h"
#include "CSerialHidMgrShared.h"

#include "base/QsLog.h"
#include "base/TimeScale.h"

using namespace std::chrono_literals;
using ryn::transport::detail::serHid;
namespace brisel = ryn::transport::brisel;

namespace {

// acquireCredit treats a credit count at or above this as no flow control, so sends pass without
// taking a credit. claimEntry starts each reader at 1 credit, and only a window size message can
// raise the count this high.
constexpr int kUnlimitedCredits = 5;
// A sender waits at most this many times for a credit. Each wait that times out is followed by a
// ping. Before scaling that is at most 30 × 10 s = 300 s, and then the send fails.
constexpr int kMaxCreditWaits = 30;
constexpr auto kCreditWait = 10000ms;

} // namespace

// Returns length when the frame was written and 0 otherwise. An unattached reader returns 0
// without any logging.
int CSerialHidMgr::SendBriselMessage(int reader, unsigned char code, const unsigned char* payload, int length)
{
    Target target;
    // pin takes a snapshot of the handle, payload max and channel under m_lock, so the write
    // itself runs without the lock.
    if (!pin(reader, target))
        return 0;
    return sendPinned(target, code, payload, length) == WriteResult::Sent ? length : 0;
}

CSerialHidMgr::WriteResult CSerialHidMgr::sendPinned(Target target, unsigned char code, const unsigned char* payload,
                                                     int length)
{
    // Checked against the pinned payloadMax before any lock is taken. An oversized message never
    // reaches the encoder.
    if (length > target.payloadMax) {
        QLOG_ERROR() << "Attempt to send message" << length << "larger than payload max" << target.payloadMax;
        return WriteResult::Failed;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock); // the channel may have changed since pinning
        const Entry* e = entryLocked(target.readerId);
        // The entry was freed after pinning. The result is Gone, or Failed while the manager is
        // stopping.
        if (!e)
            return unservedWriteResult();
        // handleSetChannel can change the channel at any time, so the frame uses the value current
        // at send time.
        target.channel = e->channel;
    }
    brisel::Frame frame;
    const int size = brisel::encode(code, target.channel, payload, length, frame);
    if (size == 0) {
        QLOG_ERROR() << "SendBriselMessage: bad payload length" << length;
        return WriteResult::Failed;
    }
    // A credit is taken only after encoding has succeeded, so a bad payload length never uses up a
    // credit.
    if (brisel::isWindowed(code)) {
        const WriteResult credit = acquireCredit(target);
        if (credit != WriteResult::Sent)
            return credit;
    }
    return writeFrame(target.handle, code, frame, size);
}

// Called with m_lock held.
CSerialHidMgr::WriteResult CSerialHidMgr::unservedWriteResult() const
{
    // While stopping, a reader that is no longer served reports Failed instead of Gone.
    return m_stopping ? WriteResult::Failed : WriteResult::Gone;
}

CSerialHidMgr::WriteResult CSerialHidMgr::SendToHandle(int handle, unsigned char code, const unsigned char* payload,
                                                       int length)
{
    brisel::Frame frame;
    // Writes straight to a device handle on channel 0, with no reader entry, no credit and no
    // payload max check here.
    const int size = brisel::encode(code, 0, payload, length, frame);
    if (size == 0) {
        QLOG_ERROR() << "SendToHandle: bad payload length" << length;
        return WriteResult::Failed;
    }
    return writeFrame(handle, code, frame, size);
}

// Sent: one credit taken (or none needed).
CSerialHidMgr::WriteResult CSerialHidMgr::acquireCredit(const Target& target)
{
    // The slot is found from the pinned id. stillServed checks the id on every pass, so if the
    // slot is freed or reused by a new plug, the sender stops with unservedWriteResult.
    std::unique_lock<std::mutex> lock(m_lock);
    Entry& e = m_entries[static_cast<size_t>(target.readerId % kMaxDevices)];
    for (int timedOut = 0;;) {
        if (!stillServed(target))
            return unservedWriteResult();
        if (e.credits >= kUnlimitedCredits)
            return WriteResult::Sent; // no flow control
        if (e.windowOpen) {
            // Example: credits 2 with the window open gives credits 1 and Sent. The next send
            // gives 0, closes the window and is still Sent. Later sends wait for a credit grant.
            if (--e.credits <= 0) {
                e.credits = 0;
                e.windowOpen = false;
            }
            return WriteResult::Sent;
        }
        // Checked before waiting, so after the 30th timed-out wait the send fails without a
        // further ping.
        if (timedOut == kMaxCreditWaits) {
            QLOG_ERROR() << serHid(": sendBriselMessage: Max Ping Retries - giving up").c_str();
            return WriteResult::Failed;
        }
        // wait_for returns the predicate's value. It is false only when the timeout passes with
        // the reader still served, the window closed and credits below the unlimited level.
        const bool changed = m_windowChanged.wait_for(lock, ryn::scaled(kCreditWait), [&] {
            return !stillServed(target) || e.windowOpen || e.credits >= kUnlimitedCredits;
        });
        if (!changed) {
            ++timedOut;
            // m_lock is released around the ping, so the dispatch handlers can take it and grant a
            // credit in the meantime.
            lock.unlock();
            sendPing(target);
            lock.lock();
        }
    }
}

void CSerialHidMgr::sendPing(const Target& target)
{
    brisel::Frame frame;
    // The ping goes out on channel 0. It writes payloadMax + 2 bytes of the frame whatever size
    // encode reports. It skips writeFrame, so it is neither recorded for diagnostics nor checked
    // for errors.
    brisel::encode(brisel::kPing, 0, nullptr, 0, frame);
    if (m_port.write)
        m_port.write(target.handle, frame.data(), target.payloadMax + 2);
}

CSerialHidMgr::WriteResult CSerialHidMgr::writeFrame(int handle, unsigned char code, brisel::Frame& frame, int size)
{
    // Recorded before the write, so logLastMessages shows the frame that was attempted even when
    // the write fails.
    recordSent(code, frame.data(), size);
    // With no write function configured, every send reports Failed.
    const WriteResult result = m_port.write ? m_port.write(handle, frame.data(), size) : WriteResult::Failed;
    if (result == WriteResult::Gone) {
        QLOG_ERROR() << "Error sending report cmd:" << code << "(the reader has gone)";
    } else if (result != WriteResult::Sent) {
        QLOG_ERROR() << "Error sending report cmd:" << code;
    }
    if (result != WriteResult::Sent)
        logLastMessages();
    return result;
}

// Splits the text into kText frames of at most payloadMax bytes. Example: 150 bytes with
// payloadMax 62 go out as 62, 62 and 26. Returns the bytes sent before the first failure, and
// outcome gets the last result. Null data gives Failed and an unattached reader gives Gone, both
// with 0 bytes sent.
int CSerialHidMgr::Write(const unsigned char* data, int length, int reader, WriteResult* outcome)
{
    Target target;
    WriteResult result = WriteResult::Sent;
    int total = 0;
    if (!data) {
        result = WriteResult::Failed;
    } else if (!pin(reader, target)) {
        result = WriteResult::Gone;
    }
    while (result == WriteResult::Sent && total < length) {
        const int piece = length - total < target.payloadMax ? length - total : target.payloadMax;
        result = sendPinned(target, brisel::kText, data + total, piece);
        if (result == WriteResult::Sent)
            total += piece;
    }
    if (outcome)
        *outcome = result;
    return total;
}
