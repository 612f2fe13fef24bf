// The reader table: index resolution and pinning, the getters, attach (with the
// readers whose lock was not taken) and removal.

#include "CSerialHidMgr.h"
#include "CSerialHidMgrShared.h"

#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <algorithm>
#include <new>

using namespace std::chrono_literals;
using ryn::transport::RingBuffer;
using ryn::transport::detail::serHid;
namespace brisel = ryn::transport::brisel;

namespace {

constexpr auto kAttachStep = 500ms;
// A reader whose lock another program held at attach is offered again at this pace.
constexpr auto kHeldReaderPace = 5000ms;

const char* lockFailureText(ryn::transport::LockResult result)
{
    switch (result) {
    case ryn::transport::LockResult::Held: return "held by another program";
    case ryn::transport::LockResult::Gone: return "not taken, the reader left";
    case ryn::transport::LockResult::Stopped: return "not taken, the wait was ended by the stop";
    default: return "could not be taken";
    }
}

} // namespace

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

int CSerialHidMgr::GetEntryHandle(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (index < 0 || index >= kMaxDevices || !m_entries[static_cast<size_t>(index)].used)
        return -1;
    return m_entries[static_cast<size_t>(index)].handle;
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

std::optional<std::string> CSerialHidMgr::GetLockName(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int resolved = resolveLocked(index);
    if (resolved < 0)
        return std::nullopt;
    return m_entries[static_cast<size_t>(resolved)].lockName;
}

std::vector<std::string> CSerialHidMgr::HeldLockNames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_heldLockNames;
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
    const std::string lockName = deviceLockName(arg & 0xffff);
    const int index = claimEntry(arg, lockName);
    if (index < 0)
        return -1;
    const LockResult locked = lockFirmwareUpgradeLock(index);
    if (locked != LockResult::Taken) {
        freeEntry(index);
        leaveUnserved(arg, lockName, locked);
        return -1;
    }
    startAttach(index);
    return index;
}

// The rule for a lock not taken, at attach and at every offer of a held reader:
// only a reader whose lock another program holds is offered again, until it is
// served or leaves. Any other cause is said once and the reader is left alone
// until its detach, which is then no unknown reader.
void CSerialHidMgr::leaveUnserved(int arg, const std::string& lockName, LockResult result)
{
    const int id = arg & 0xffff;
    const QString line =
        QStringLiteral("Reader lock of device %1 %2").arg(id).arg(QLatin1String(lockFailureText(result)));
    if (result == LockResult::Held) {
        QLOG_WARN() << qUtf8Printable(
            line + QStringLiteral("; offering the reader again every %1 s")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(kHeldReaderPace).count()));
        m_heldReaders.push_back({arg, lockName, 1, std::chrono::steady_clock::now() + ryn::scaled(kHeldReaderPace)});
        reportReaderTrouble();
        return;
    }
    if (result == LockResult::Failed)
        QLOG_WARN() << qUtf8Printable(line);
    else
        QLOG_INFO() << qUtf8Printable(line); // it left, or the program stops
    m_unservedReaders.push_back(id);
}

std::string CSerialHidMgr::deviceLockName(int id)
{
    return m_port.lockName ? m_port.lockName(id) : std::string();
}

int CSerialHidMgr::claimEntry(int arg, const std::string& lockName)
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
    e.lockName = lockName;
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
        const int arg = held.arg;
        const std::string lockName = held.lockName;
        ++held.attempts;
        QLOG_INFO() << "Trying the reader lock of device" << (arg & 0xffff) << "again, attempt" << held.attempts;
        const int index = claimEntry(arg, lockName);
        // Without a free entry the reader waits for the next offer, as when held.
        const LockResult result = index >= 0 ? tryFirmwareUpgradeLock(index) : LockResult::Held;
        if (result == LockResult::Taken) {
            dropHeldReader(i);
            QLOG_INFO() << "Reader lock of device" << (arg & 0xffff) << "is free; serving the reader";
            startAttach(index);
            continue;
        }
        if (index >= 0)
            freeEntry(index);
        if (result != LockResult::Held) {
            dropHeldReader(i);
            leaveUnserved(arg, lockName, result);
            continue;
        }
        held.due = now + ryn::scaled(kHeldReaderPace);
        next = std::min(next, held.due);
        ++i;
    }
    return next;
}

void CSerialHidMgr::dropHeldReader(size_t position)
{
    m_heldReaders.erase(m_heldReaders.begin() + static_cast<std::ptrdiff_t>(position));
    reportReaderTrouble();
}

void CSerialHidMgr::reportReaderTrouble()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_heldLockNames.clear();
        for (const HeldReader& held : m_heldReaders)
            m_heldLockNames.push_back(held.lockName);
    }
    onReaderTrouble(m_readersWithoutAccess, m_silentReaders, static_cast<int>(m_heldReaders.size()));
}

CSerialHidMgr::LockResult CSerialHidMgr::tryFirmwareUpgradeLock(int index)
{
    return lockFirmwareUpgradeLock(index);
}

CSerialHidMgr::LockResult CSerialHidMgr::lockHandle(int handle, int retries)
{
    return m_port.lock ? m_port.lock(handle, retries) : LockResult::Taken;
}

void CSerialHidMgr::unlockHandle(int handle)
{
    if (m_port.unlock)
        m_port.unlock(handle);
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
