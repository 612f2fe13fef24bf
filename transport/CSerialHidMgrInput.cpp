// The input thread: queued device-layer events become attach, ready, removal and
// data calls; between events it offers held readers and runs the idle work.

#include "CSerialHidMgr.h"

#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <algorithm>

using namespace std::chrono_literals;
using ryn::transport::EventType;
using ryn::transport::TransportEvent;

namespace {

// The longest the input thread sleeps between passes, before scaling, even when nothing is due.
constexpr auto kInputWake = 1000ms;

} // namespace

void CSerialHidMgr::QueueEvent(int type, int argument)
{
    // The event type arrives as an int. What the argument means depends on the type.
    m_queue.push({static_cast<EventType>(type), argument});
}

void CSerialHidMgr::WakeInputThread()
{
    m_queue.wake();
}

// This returns no deadline, so only the held-reader offers and kInputWake limit the wait.
std::chrono::steady_clock::time_point CSerialHidMgr::OnInputIdle()
{
    return std::chrono::steady_clock::time_point::max();
}

void CSerialHidMgr::inputThreadProc()
{
    QLOG_DEBUG() << "Input Thread starting";
    // m_running is checked before each event, so a stop ends the loop after the current event.
    while (m_running) {
        for (const TransportEvent& event : m_queue.take()) {
            if (!m_running)
                break;
            handleEvent(event);
        }
        if (!m_running)
            break;
        // Waits until the earliest of the idle deadline, the next held-reader offer and now plus
        // kInputWake. Example: an offer due in 300 ms with a 1000 ms wake gives a 300 ms wait.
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
        // The argument carries the handle in its low 16 bits and the payload max in the high bits.
        // Attach runs on this thread, so no other event is handled during its two pauses.
        AddSerHidDevice(event.argument);
        return;
    case EventType::Ready:
        // Checked again because the reader may have been removed between the version reply and
        // this event.
        if (IsAttached(event.argument)) {
            QLOG_DEBUG() << "Let state machine know new device";
            onDeviceReady(event.argument);
        }
        return;
    case EventType::Gone:
        handleGone(event.argument);
        return;
    case EventType::Data:
        if (BytesAvailable(event.argument) > 0)
            CheckResponse(event.argument);
        return;
    case EventType::Trouble:
        // The argument packs two counts. Example: 0x00020001 means 2 readers without access and 1
        // silent reader.
        m_readersWithoutAccess = event.argument >> 16;
        m_silentReaders = event.argument & 0xffff;
        reportReaderTrouble();
        return;
    }
}

void CSerialHidMgr::onReaderTrouble(int, int, int)
{
}

void CSerialHidMgr::handleGone(int deviceId)
{
    // Searches the attached readers first, then the held readers by the low 16 bits of their arg,
    // then the readers left unserved. Only an id found in none of these is logged as unknown.
    const int reader = findByHandle(deviceId);
    if (reader >= 0) {
        removeReader(reader);
        return;
    }
    const auto held = std::find_if(m_heldReaders.begin(), m_heldReaders.end(),
                                   [deviceId](const HeldReader& r) { return (r.arg & 0xffff) == deviceId; });
    if (held != m_heldReaders.end()) {
        QLOG_INFO() << "Device" << deviceId << "left while another program held its lock";
        dropHeldReader(static_cast<size_t>(held - m_heldReaders.begin()));
        return;
    }
    const auto unserved = std::find(m_unservedReaders.begin(), m_unservedReaders.end(), deviceId);
    if (unserved != m_unservedReaders.end()) {
        m_unservedReaders.erase(unserved);
        QLOG_DEBUG() << "Device" << deviceId << "left; it was never served";
        return;
    }
    QLOG_ERROR() << "Unknown device id" << deviceId;
}
