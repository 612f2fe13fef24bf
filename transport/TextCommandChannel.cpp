/*
 * Runs one text command at a time to a reader and hands the answer to the caller's callback. The
 * callback, target reader, deadline, collected text and sequence number are all under m_mutex.
 * send registers the command and writes it; the input thread calls collect for arriving bytes and
 * expire for the deadline; readerRemoved drops a pending command silently. Callbacks run only
 * after the lock is released, from Delivery copies taken under it.
 */
#include "TextCommandChannel.h"

#include "CSerialHidMgr.h"
#include "base/QsLog.h"
#include "TextReply.h"
#include "base/TimeScale.h"

#include <cstdio>
#include <cstring>
#include <vector>

using Clock = std::chrono::steady_clock;

int TextCommandChannel::send(const char* text, CommandResponseCallback callback, int reader)
{
    if (!text) {
        QLOG_DEBUG() << "sendCommand: No command to send";
        return kRefused;
    }
    // The sequence number lets the code tell, after the write (done without the lock), whether
    // this command was answered, expired or removed meanwhile.
    std::uint64_t sequence;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_callback) {
            QLOG_ERROR() << "sendCommand: Command execution is already in progress ...";
            return kRefused;
        }
        // Bytes that came while no command was pending belong to no answer; drop
        // them now rather than when the input thread gets to them.
        dropStale(reader);
        // Stored before the first frame leaves, so no answer byte is missed.
        m_callback = callback;
        m_target = reader;
        // The deadline stays at max during the write, so expire cannot time the command out before
        // it is fully sent.
        m_deadline = Clock::time_point::max();
        m_response.clear();
        sequence = ++m_sequence;
    }

    const int length = static_cast<int>(std::strlen(text));
    CSerialHidMgr::WriteResult outcome = CSerialHidMgr::WriteResult::Sent;
    const int sent = m_transport.Write(reinterpret_cast<const unsigned char*>(text), length, reader, &outcome);

    std::lock_guard<std::mutex> lock(m_mutex);
    const bool stillOurs = m_sequence == sequence && m_callback;
    // On a short write the callback is never called. The pending command is cleared only if it is
    // still this one. The result is kReaderGone when the transport says Gone, otherwise kRefused.
    if (sent < length) {
        if (outcome == CSerialHidMgr::WriteResult::Gone) {
            QLOG_ERROR() << "sendCommand: Error, only sent" << sent << "of" << length << "bytes (reader" << reader
                         << "has gone)";
        } else {
            QLOG_ERROR() << "sendCommand: Error, only sent" << sent << "of" << length << "bytes";
        }
        if (stillOurs)
            clearLocked();
        return outcome == CSerialHidMgr::WriteResult::Gone ? kReaderGone : kRefused;
    }
    if (stillOurs) {
        // The reply timeout counts from the end of the write.
        m_deadline = Clock::now() + ryn::scaled(kReplyTimeout);
        m_transport.WakeInputThread();
    }
    return kSent;
}

void TextCommandChannel::collect(int reader)
{
    unsigned char chunk[kReadChunk + 1];
    for (;;) {
        std::vector<Delivery> deliveries;
        {
            // Read under the lock: bytes taken out of the ring before a new command
            // registered are stale and must not be judged as its answer.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Loops until the ring is empty, when Read returns 0 or less.
            const int count = m_transport.Read(chunk, kReadChunk, reader);
            if (count <= 0)
                return;
            // These bytes are already out of the ring, so with no pending command for this reader
            // they are lost.
            if (!m_callback || m_target != reader)
                continue; // nobody waits for these bytes
            // Overflow delivers status 2 and keeps the command pending, so one command's callback
            // can be called more than once.
            if (m_response.size() + static_cast<size_t>(count) > kMaxResponse) {
                // Overflow: hand over what came so far, keep the command pending
                // and start the next collection with the bytes just read.
                deliveries.push_back({m_callback, reader, 2, m_response});
                m_response.clear();
            }
            m_response.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(count));
            const auto verdict = ryn::transport::judgeReply(m_response);
            if (verdict.complete) {
                if (verdict.failed) {
                    char detail[128];
                    std::snprintf(detail, sizeof detail, "%d [%s]", static_cast<int>(m_response.size()),
                                  m_response.c_str());
                    QLOG_ERROR() << "CheckResponse found CMD Fail:" << detail;
                }
                // Only the first textLength bytes that judgeReply reports are passed on.
                deliveries.push_back({m_callback, reader, verdict.status, m_response.substr(0, verdict.textLength)});
                clearLocked();
            }
        }
        // Callbacks run after the lock is released, so a callback may call send, which takes
        // m_mutex, without deadlocking.
        for (Delivery& delivery : deliveries)
            deliver(delivery);
    }
}

void TextCommandChannel::readerRemoved(int reader)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The callback is not called here.
    if (m_callback && m_target == reader)
        clearLocked();
}

Clock::time_point TextCommandChannel::expire(Clock::time_point now)
{
    Delivery delivery;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns the pending deadline, so the caller knows when to check again, or max when
        // nothing is pending.
        if (!m_callback || now < m_deadline)
            return m_callback ? m_deadline : Clock::time_point::max();
        QLOG_ERROR() << "sendCommand: no answer from reader" << m_target << "within"
                     << ryn::scaled(kReplyTimeout).count() << "ms";
        // A timeout delivers status 0 with whatever text has come so far.
        delivery = {m_callback, m_target, 0, m_response};
        clearLocked();
    }
    deliver(delivery);
    return Clock::time_point::max();
}

bool TextCommandChannel::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callback != nullptr;
}

void TextCommandChannel::dropStale(int reader)
{
    unsigned char chunk[kReadChunk];
    // Called with m_mutex held, from send.
    while (m_transport.Read(chunk, kReadChunk, reader) > 0) {
    }
}

void TextCommandChannel::clearLocked()
{
    m_callback = nullptr;
    m_target = -1;
    m_deadline = Clock::time_point::max();
    m_response.clear();
}

void TextCommandChannel::deliver(Delivery& delivery)
{
    if (!delivery.callback)
        return;
    // A terminating zero is appended so the callback receives a C string.
    std::vector<unsigned char> text(delivery.text.begin(), delivery.text.end());
    text.push_back(0);
    delivery.callback(delivery.reader, delivery.status, text.data());
}
