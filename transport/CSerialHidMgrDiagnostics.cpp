// Diagnostics: the last frame sent and the last received, logged when a write fails.

#include "CSerialHidMgr.h"

#include "HexDisplay.h"
#include "base/QsLog.h"

#include <QDateTime>

namespace {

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

} // namespace

void CSerialHidMgr::recordSent(unsigned char code, const unsigned char* frame, int size)
{
    std::lock_guard<std::mutex> lock(m_diagLock);
    m_lastSent.bytes.assign(frame, frame + size);
    m_lastSent.code = code;
    m_lastSent.msSinceEpoch = wallClockMs();
    m_lastDirection = LastDirection::Sent;
}

void CSerialHidMgr::recordReceived(const unsigned char* frame, int size)
{
    std::lock_guard<std::mutex> lock(m_diagLock);
    m_lastReceived.bytes.assign(frame, frame + size);
    m_lastReceived.code = frame[0] & 0x3f;
    m_lastReceived.msSinceEpoch = wallClockMs();
    m_lastDirection = LastDirection::Received;
}

void CSerialHidMgr::logLastMessages()
{
    LastMessage in, out;
    LastDirection direction;
    {
        std::lock_guard<std::mutex> lock(m_diagLock);
        in = m_lastReceived;
        out = m_lastSent;
        direction = m_lastDirection;
    }
    QLOG_ERROR() << qPrintable(QStringLiteral("Last in %1 @ %2").arg(in.code).arg(localTimeText(in.msSinceEpoch)));
    QLOG_ERROR() << qPrintable(QStringLiteral("Last out %1 @ %2").arg(out.code).arg(localTimeText(out.msSinceEpoch)));
    QLOG_ERROR() << qPrintable(QStringLiteral("Direction %1").arg(static_cast<int>(direction)));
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
