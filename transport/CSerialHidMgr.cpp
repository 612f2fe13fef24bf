// Start and stop of the framed message transport. The reader table, sending,
// receiving, diagnostics and the input thread live in the CSerialHidMgr*.cpp
// files beside this one; the device layer's callbacks in ZivPort.cpp.

#include "CSerialHidMgr.h"
#include "CSerialHidMgrShared.h"

#include "base/QsLog.h"

using ryn::transport::detail::clearCallbackTarget;
using ryn::transport::detail::setCallbackTarget;
namespace brisel = ryn::transport::brisel;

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
    clearCallbackTarget(this);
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
    m_unservedReaders.clear();
    m_readersWithoutAccess = 0;
    m_silentReaders = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = false;
        m_heldLockNames.clear();
    }
    m_running = true;
    setCallbackTarget(this);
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
    m_unservedReaders.clear();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_heldLockNames.clear();
    }
    QLOG_DEBUG() << "Shutting down all things HID";
}

void CSerialHidMgr::sendCloseToAll()
{
    for (int index = 0; index < kMaxDevices; ++index) {
        Target target;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const Entry& e = m_entries[static_cast<size_t>(index)];
            if (e.readerId < 0)
                continue;
            target = {e.readerId, e.handle, e.payloadMax, e.channel};
        }
        const unsigned char channel = static_cast<unsigned char>(target.channel);
        brisel::Frame frame;
        const int size = brisel::encode(brisel::kClose, target.channel, &channel, 1, frame);
        recordSent(brisel::kClose, frame.data(), size);
        // A reader whose lock this process does not hold refuses the write: it has
        // nothing of ours to close.
        if (!m_port.write || m_port.write(target.handle, frame.data(), size) != WriteResult::Sent) {
            QLOG_DEBUG() << "Close not sent to reader" << index;
        }
    }
}

// After the input thread ended: removal callbacks run on the caller's thread.
void CSerialHidMgr::removeAllReaders()
{
    for (int index = 0; index < kMaxDevices; ++index) {
        int reader;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            reader = m_entries[static_cast<size_t>(index)].readerId;
        }
        if (reader >= 0)
            removeReader(reader);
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
